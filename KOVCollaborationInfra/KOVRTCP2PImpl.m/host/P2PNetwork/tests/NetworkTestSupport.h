// Shared pieces of the networked core's tests: a core with its own storage directory and a
// recorder of what it publishes, waiting on the cores' wake-up descriptors with a deadline,
// and a scripted peer that speaks the protocol by hand (or speaks it wrongly).
#pragma once
#include <gtest/gtest.h>
#include <poll.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "KOVP2PNetworkCore.h"
#include "NetworkTestFiles.h"
#include "Protocol/KOVP2PNetworkFrames.h"
#include "Transport/KOVP2PMemoryTransport.h"
#include "Transport/KOVP2PTcpStream.h"
#include "Transport/KOVP2PTls.h"
#include "tests/P2PCoreTestSupport.h"

namespace kovnet_test {

using Clock = std::chrono::steady_clock;
using kovp2p_test::kBirth;
using kovp2p_test::kClose;
using kovp2p_test::kDeath;
using kovp2p_test::kMessage;
using kovp2p_test::kSession;
using kovp2p_test::kStatus;
using kovp2p_test::NotificationRecorder;
using kovp2p_test::Seen;
using std::chrono::milliseconds;

// Short redial settings so that returns happen within a test; generous limits on the time to
// agree and on silence, so that a connection that works is never ended by them. A sanitizer
// build on a busy machine (the suite runs many such tests at once) can keep a test thread or
// a network thread from running for seconds: a connection not agreed within 2 s, or a peer
// that falls silent for 2 s, is then no fault of the peer, yet one side ends it after the
// other has published the birth. The tests of those limits set short ones of their own, on
// a core that sees no connection that must succeed, or with redials that make up for a
// lost one.
inline KOVP2PNetworkConfig QuickConfig(const std::string& name, const std::string& storage) {
  KOVP2PNetworkConfig config;
  config.userName = name;
  config.storageDirectory = storage;
  config.listenHost = "127.0.0.1";
  config.listenPort = 0;
  config.heartbeatInterval = milliseconds(500);
  config.heartbeatMisses = 40;
  config.handshakeTimeout = milliseconds(30000);
  config.redialInitialDelay = milliseconds(50);
  config.redialMaximumDelay = milliseconds(400);
  config.stopGrace = milliseconds(500);
  return config;
}

// One core under test: its storage, the core, and a recorder subscribed to its notifier. It
// listens and dials over TCP on 127.0.0.1, or over `transport` when given one (an in-memory
// network, whose listeners answer any host at their port).
struct NetPeer {
  explicit NetPeer(const std::string& name,
                   const std::function<void(KOVP2PNetworkConfig&)>& adjust = nullptr,
                   std::shared_ptr<KOVP2PTransport> transport = nullptr)
      : config(QuickConfig(name, storage.path())) {
    if (adjust) adjust(config);
    core = std::make_unique<KOVP2PNetworkCore>(config, nullptr, std::move(transport));
    recorder = std::make_unique<NotificationRecorder>(core->Notifier());
  }
  ~NetPeer() {
    recorder.reset();  // unsubscribes before the core and its notifier go
    core.reset();
  }
  // A new core on the same storage, as the user's next process would start (over TCP).
  void Restart() {
    recorder.reset();
    core = std::make_unique<KOVP2PNetworkCore>(config);
    recorder = std::make_unique<NotificationRecorder>(core->Notifier());
    notices.clear();
    reports.clear();
  }
  KOVIP2PPeer* peer() const { return core->LocalPeer(); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(core->BoundPort()); }
  KOVP2PNetworkAddress AddressValue() const { return {"127.0.0.1", core->BoundPort()}; }

  // How many notifications of `className` naming `name` were published.
  int Count(const std::string& className, const std::string& name) const {
    int n = 0;
    for (const Seen& s : recorder->seen) n += s.className == className && s.name == name;
    return n;
  }
  // What was published about `name`, as "Class" strings, in order.
  std::vector<std::string> About(const std::string& name) const {
    std::vector<std::string> classes;
    for (const Seen& s : recorder->seen) {
      if (s.hasName && s.name == name) classes.push_back(s.className);
    }
    return classes;
  }
  // The way the connection with `name` went, as this core told it ("direct IPv4", ...);
  // "none" before it told.
  std::string PathTo(const std::string& name) const {
    for (const KOVP2PNetworkNotice& notice : reports) {
      if (notice.kind == KOVP2PNetworkNotice::Kind::Connected && notice.name == name) {
        return notice.path + " " + notice.family;
      }
    }
    return "none";
  }
  bool IsPresent(const std::string& name) const {
    int status = 0;
    KOVUnicodeString description;
    return core->LocalPeer()->GetPeerStatus(KOVUnicodeString(name.c_str()), status, description) ==
           S_OK;
  }

  TempDir storage;
  KOVP2PNetworkConfig config;
  std::unique_ptr<KOVP2PNetworkCore> core;
  std::unique_ptr<NotificationRecorder> recorder;
  std::vector<KOVP2PNetworkNotice> notices;  // the refusals among the core's notices
  std::vector<KOVP2PNetworkNotice> reports;  // the others: where it listens, what sources say
};

// Delivers for every peer until `done` holds or the deadline passes, sleeping on their
// wake-up descriptors in between (never a fixed sleep). True when `done` held.
inline bool WaitFor(const std::vector<NetPeer*>& peers, const std::function<bool()>& done,
                    milliseconds timeout = milliseconds(30000)) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    for (NetPeer* p : peers) {
      p->core->DeliverPending();
      for (auto& notice : p->core->TakeNotices()) {
        (notice.IsRefusal() ? p->notices : p->reports).push_back(notice);
      }
    }
    if (done()) return true;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    std::vector<pollfd> fds;
    for (NetPeer* p : peers) fds.push_back({p->core->WakeFd(), POLLIN, 0});
    // Conditions that no notification announces (a connection count) are looked at again
    // at least every 20 ms.
    ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left.count(), 20)));
  }
}

// Delivers what each peer has queued now, once.
inline void DeliverOnce(const std::vector<NetPeer*>& peers) {
  WaitFor(peers, [] { return true; });
}

// Brings `peer` up; the test fails at once when it cannot listen.
inline void Up(NetPeer& peer) { ASSERT_EQ(S_OK, peer.peer()->Initialize()); }

inline KOVUnicodeString U(const std::string& utf8) {
  KOVUnicodeString s;
  s.BuildFromUTF8(utf8.data(), static_cast<int>(utf8.size()));
  return s;
}

// A peer written by hand on its own io_context, driven by the test thread with deadlines:
// connects over TCP or an in-memory network, runs TLS (with or without a certificate) or not,
// sends frames or raw bytes, reads frames. It speaks protocol version 1 as the first peers
// did (its TLS offers no application protocol), or version 2.
class ScriptedPeer {
 public:
  enum class Read { Frame, Closed, TimedOut, Malformed };

  // `name` empty: no identity, the TLS client presents no certificate. The identity lives
  // in `storage` when given (so that several scripted peers share one), else in a
  // directory of its own; kept InMemory, in no file at all (for a name too large for one).
  // `version` 2: its TLS offers version 2's application protocol, and its frames say 2 (a
  // core then speaks 2 with it).
  enum class Kept { InAFile, InMemory };
  explicit ScriptedPeer(const std::string& name = std::string(),
                        const std::string& storage = std::string(),
                        uint16_t version = kKOVP2PProtocolVersion, Kept kept = Kept::InAFile)
      : name_(name), tls_(asio::ssl::context::tls), version_(version) {
    SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_3_VERSION);
    tls_.set_verify_mode(asio::ssl::verify_none);
    if (version >= 2) {
      const unsigned char offer[] = "\x08kovp2p/2";
      EXPECT_EQ(0, SSL_CTX_set_alpn_protos(tls_.native_handle(), offer, sizeof offer - 1));
    }
    if (!name.empty()) {
      EXPECT_EQ(S_OK,
                kept == Kept::InMemory
                    ? identity_.CreateInMemory(name)
                    : identity_.LoadOrCreate(storage.empty() ? storage_.path() : storage, name));
      tls_.use_certificate(asio::buffer(identity_.CertificatePem()), asio::ssl::context::pem);
      tls_.use_private_key(asio::buffer(identity_.PrivateKeyPem()), asio::ssl::context::pem);
    }
  }
  const std::string& Fingerprint() const { return identity_.Fingerprint(); }
  const std::string& Name() const { return name_; }

  // A byte stream to the core at `port`, without TLS yet.
  bool ConnectTcp(uint16_t port) {
    asio::ip::tcp::socket socket(io_);
    asio::error_code error = asio::error::would_block;
    socket.async_connect({asio::ip::make_address("127.0.0.1"), port},
                         [&](const asio::error_code& e) { error = e; });
    Run([&] { return error != asio::error::would_block; });
    if (error) return false;
    Use(std::make_unique<KOVP2PTcpStream>(std::move(socket)));
    return true;
  }
  bool ConnectMemory(KOVP2PMemoryNetwork& network, uint16_t port) {
    auto dialer = network.MakeDialer(io_.get_executor());
    std::unique_ptr<KOVP2PByteStream> stream;
    bool done = false;
    dialer->Dial({"memory", port}, Clock::now(),
                 [&](const asio::error_code&, std::unique_ptr<KOVP2PByteStream> dialed) {
                   stream = std::move(dialed);
                   done = true;
                 });
    Run([&] { return done; });
    if (!stream) return false;
    Use(std::move(stream));
    return true;
  }
  // Then a TLS handshake as the client.
  bool ConnectTls(uint16_t port) { return ConnectTcp(port) && Handshake(); }
  bool ConnectTlsMemory(KOVP2PMemoryNetwork& network, uint16_t port) {
    return ConnectMemory(network, port) && Handshake();
  }
  bool Handshake() {
    asio::error_code error = asio::error::would_block;
    stream_->async_handshake(asio::ssl::stream_base::client,
                             [&](const asio::error_code& e) { error = e; });
    Run([&] { return error != asio::error::would_block; });
    secured_ = !error;
    return secured_;
  }
  // Bytes as they are: inside TLS once it runs, else on the stream itself. False when they
  // are not all written within `timeout` (a peer that stopped reading): the write then stays
  // under way, and this peer can only be read from or dropped.
  bool SendRaw(const std::vector<uint8_t>& bytes, milliseconds timeout = milliseconds(20000)) {
    writing_.push_back(std::make_shared<std::vector<uint8_t>>(bytes));  // kept while under way
    auto error = std::make_shared<asio::error_code>(asio::error::would_block);
    auto done = [error](const asio::error_code& e, size_t) { *error = e; };
    if (secured_) {
      asio::async_write(*stream_, asio::buffer(*writing_.back()), done);
    } else {
      asio::async_write(stream_->next_layer(), asio::buffer(*writing_.back()), done);
    }
    return Run([&] { return *error != asio::error::would_block; }, Clock::now() + timeout) &&
           !*error;
  }
  // `frame` in this peer's version.
  void Send(KOVP2PFrame frame) {
    frame.version = static_cast<uint8_t>(version_);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(KOVP2PEncodeFrame(frame, bytes));
    SendRaw(bytes);
  }
  // A text message numbered `sequence` (which only version 2 carries).
  void SendText(uint64_t sequence, const std::string& text) {
    KOVP2PFrame message;
    message.kind = KOVP2PFrameKind::Message;
    message.sequence = sequence;
    message.messageKind = '0';
    message.payload.assign(text.begin(), text.end());
    Send(message);
  }
  void SendAcknowledgement(uint64_t sequence) {
    KOVP2PFrame acknowledgement;
    acknowledgement.kind = KOVP2PFrameKind::Acknowledge;
    acknowledgement.sequence = sequence;
    Send(acknowledgement);
  }
  // The frames of `kind` read until `count` of them came (heartbeats and others skipped), or
  // fewer when the other end closes or `timeout` passes.
  std::vector<KOVP2PFrame> ReadFrames(KOVP2PFrameKind kind, size_t count,
                                      milliseconds timeout = milliseconds(20000)) {
    std::vector<KOVP2PFrame> frames;
    const auto deadline = Clock::now() + timeout;
    KOVP2PFrame frame;
    while (frames.size() < count && Clock::now() < deadline &&
           ReadFrame(frame, std::chrono::duration_cast<milliseconds>(deadline - Clock::now())) ==
               Read::Frame) {
      if (frame.kind == kind) frames.push_back(frame);
      seen_.push_back(frame);
    }
    return frames;
  }
  // Every frame ReadFrames read, of any kind, in order.
  const std::vector<KOVP2PFrame>& Seen() const { return seen_; }
  // The next frame, or why there is none within `timeout`.
  Read ReadFrame(KOVP2PFrame& frame, milliseconds timeout = milliseconds(20000)) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      KOVP2PDecodeResult result =
          KOVP2PDecodeFrame(buffer_.data(), buffer_.size(), kKOVP2PDefaultMaxFrameBodyBytes, frame);
      if (result.status == KOVP2PDecodeStatus::Frame) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + result.consumed);
        return Read::Frame;
      }
      if (result.status == KOVP2PDecodeStatus::Malformed) return Read::Malformed;
      if (closed_) return Read::Closed;
      if (Clock::now() >= deadline) return Read::TimedOut;
      ReadSome(deadline);
    }
  }
  // True when the other end closes within `timeout` (frames before that are skipped).
  bool WaitClosed(milliseconds timeout = milliseconds(20000)) {
    const auto deadline = Clock::now() + timeout;
    while (!closed_ && Clock::now() < deadline) ReadSome(deadline);
    return closed_;
  }
  // The frame kinds read until the other end closes or `timeout` passes.
  std::vector<KOVP2PFrameKind> KindsUntilClosed(milliseconds timeout = milliseconds(20000)) {
    std::vector<KOVP2PFrameKind> kinds;
    const auto deadline = Clock::now() + timeout;
    KOVP2PFrame frame;
    while (Clock::now() < deadline) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (ReadFrame(frame, left) != Read::Frame) break;
      kinds.push_back(frame.kind);
    }
    return kinds;
  }

  // Sends a hello as `helloName` and completes the agreement with the core at the other end:
  // when this side decides, it welcomes the core and awaits the core's answering welcome;
  // otherwise it awaits the core's welcome and answers it. True once agreed; false on a
  // goodbye (its reason is then GoodbyeReason()), a close or silence.
  // This side's welcome tells `welcomeStatus` / `welcomeDescription` when given
  // (welcomeStatus >= 0), else the hello's status.
  bool Introduce(const std::string& helloName, int status = 0,
                 const std::string& description = std::string(), int welcomeStatus = -1,
                 const std::string& welcomeDescription = std::string()) {
    KOVP2PFrame hello;
    hello.kind = KOVP2PFrameKind::Hello;
    hello.protocolVersion = version_;
    hello.instance = instance_;
    hello.name = helloName;
    hello.status = status;
    hello.description = description;
    Send(hello);
    KOVP2PFrame theirs;
    do {
      if (ReadFrame(theirs) != Read::Frame) return false;
    } while (theirs.kind != KOVP2PFrameKind::Hello);
    theirHello_ = theirs;
    EXPECT_FALSE(coreFingerprint_.empty()) << "SetCoreFingerprint first";
    KOVP2PFrame welcome;
    welcome.kind = KOVP2PFrameKind::Welcome;
    welcome.status = welcomeStatus >= 0 ? welcomeStatus : status;
    welcome.description = welcomeStatus >= 0 ? welcomeDescription : description;
    const bool deciding = identity_.Fingerprint() < coreFingerprint_;
    if (deciding) Send(welcome);
    KOVP2PFrame next;
    while (ReadFrame(next) == Read::Frame) {
      if (next.kind == KOVP2PFrameKind::Welcome) {
        if (deciding) return true;
        if (holdAnswer_) {
          heldAnswer_ = welcome;  // AnswerWelcome sends it
          return true;
        }
        Send(welcome);
        return true;
      }
      if (next.kind == KOVP2PFrameKind::Goodbye) {
        goodbye_ = next.reason;
        goodbyeText_ = next.text;
        return false;
      }
    }
    return false;
  }
  // The reason of the goodbye the other end sent (read now if Introduce did not see it), or
  // -1 when it closed or fell silent without one.
  int GoodbyeReason() {
    KOVP2PFrame frame;
    while (goodbye_ < 0 && ReadFrame(frame) == Read::Frame) {
      if (frame.kind == KOVP2PFrameKind::Goodbye) {
        goodbye_ = frame.reason;
        goodbyeText_ = frame.text;
      }
    }
    return goodbye_;
  }
  // What that goodbye said (version 2), once GoodbyeReason has seen it.
  const std::string& GoodbyeText() const { return goodbyeText_; }
  // Set before Introduce: the fingerprint of the core at the other end, to know who decides.
  void SetCoreFingerprint(const std::string& fingerprint) { coreFingerprint_ = fingerprint; }
  // The run its hellos tell (42 unless set): another value is this peer restarted.
  void SetInstance(uint64_t instance) { instance_ = instance; }
  // From now on Introduce, when the other end decides, returns once it is welcomed without
  // answering: the connection stays welcomed, not agreed, until AnswerWelcome.
  void HoldAnswer() { holdAnswer_ = true; }
  void AnswerWelcome() { Send(heldAnswer_); }
  // The hello the other end sent, once Introduce has read it.
  const KOVP2PFrame& TheirHello() const { return theirHello_; }

 private:
  void Use(std::unique_ptr<KOVP2PByteStream> stream) {
    stream_ = std::make_unique<KOVP2PTlsStream>(KOVP2PStreamLayer(std::move(stream)), tls_);
  }
  // Waits for bytes until `deadline`. A read not done by then stays under way and is waited
  // for by the next call: the stream cannot take a read back.
  void ReadSome(Clock::time_point deadline) {
    if (!reading_) {
      reading_ = true;
      auto done = [this](const asio::error_code& e, size_t n) {
        reading_ = false;
        if (e) {
          closed_ = true;
          return;
        }
        buffer_.insert(buffer_.end(), chunk_.begin(), chunk_.begin() + static_cast<long>(n));
      };
      if (secured_) {
        stream_->async_read_some(asio::buffer(chunk_), done);
      } else {
        stream_->next_layer().async_read_some(asio::buffer(chunk_), done);
      }
    }
    Run([&] { return !reading_; }, deadline);
  }
  bool Run(const std::function<bool()>& done,
           Clock::time_point deadline = Clock::now() + milliseconds(20000)) {
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      io_.restart();
      io_.run_one_for(milliseconds(20));
    }
    return true;
  }

  // The io_context first, so that it goes last: what is still under way is dropped with it.
  asio::io_context io_;
  std::string name_;
  TempDir storage_;
  KOVP2PIdentity identity_;
  asio::ssl::context tls_;
  std::unique_ptr<KOVP2PTlsStream> stream_;
  bool secured_ = false;
  bool reading_ = false;
  std::vector<std::shared_ptr<std::vector<uint8_t>>> writing_;
  std::vector<uint8_t> chunk_ = std::vector<uint8_t>(65536);
  std::vector<uint8_t> buffer_;
  bool closed_ = false;
  std::string coreFingerprint_;
  uint64_t instance_ = 42;
  int goodbye_ = -1;
  std::string goodbyeText_;
  uint16_t version_;
  bool holdAnswer_ = false;
  KOVP2PFrame heldAnswer_;
  KOVP2PFrame theirHello_;
  std::vector<KOVP2PFrame> seen_;
};

}  // namespace kovnet_test
