/*
 * Opens a crowd of client connections on one io_context thread and counts what happens to them.
 * Public calls post their work to that thread, so the links and the plain counters need no lock;
 * the counts read from outside are atomics. OpenWaiting turns waiting connections into Links, and
 * each Link goes through connect, TLS handshake and, for Peers, the hello and welcome exchange,
 * before its heartbeat timer runs beside a read loop. A Link reports through Settle once it is
 * ready, refused or over, which lets the next one start. Pending handlers hold a shared_ptr to
 * their Link, so it outlives its removal from the list.
 */
#include "tests/Swarm.h"

#include <algorithm>
#include <array>
#include <deque>
#include <random>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "Peers/KOVP2PReadBuffer.h"
#include "Protocol/KOVP2PNetworkFrames.h"
#include "Transport/KOVP2PTcpStream.h"
#include "Transport/KOVP2PTls.h"

namespace kovnet_test {

// All or nothing: one failure discards the identities already gathered, so a caller need only test
// for empty.
std::vector<SwarmIdentity> MakeSwarmIdentities(const std::string& directory,
                                               const std::string& prefix, size_t count) {
  std::vector<SwarmIdentity> identities;
  for (size_t i = 0; i < count; ++i) {
    KOVP2PIdentity identity;
    const std::string name = prefix + std::to_string(i);
    if (FAILED(identity.LoadOrCreate(directory, name))) return {};
    identities.push_back(
        {name, identity.CertificatePem(), identity.PrivateKeyPem(), identity.Fingerprint()});
  }
  return identities;
}

// One connection of the swarm, on the swarm's thread.
struct Swarm::Link : std::enable_shared_from_this<Link> {
  // OpenWaiting raises nextIdentity_ after Add, so the first link with an identity is seeded with
  // 17 and the second with 7936. Fixed seeds make the heartbeat phases differ between such links
  // yet repeat from run to run.
  Link(Swarm& owner, const SwarmIdentity* id, asio::ssl::context* context)
      : swarm(owner),
        identity(id),
        tls(context),
        socket(owner.io_),
        beat(owner.io_),
        pause(owner.io_),
        random(static_cast<unsigned>(owner.nextIdentity_ * 7919 + 17)) {}

  void Connect() {
    auto self = shared_from_this();
    socket.async_connect({asio::ip::make_address("127.0.0.1"), swarm.options_.port},
                         [self](const asio::error_code& error) { self->OnConnected(error); });
  }

  void OnConnected(const asio::error_code& error) {
    // Stop may have run while the connect was pending; its handler still arrives and must not
    // count or go on.
    if (stopped) return;
    if (error) {
      // Nobody listens, or the backlog is full: try again a little later when reopening.
      ++swarm.ended_;
      Ended(std::chrono::milliseconds(10));
      return;
    }
    ++swarm.connected_;
    if (!tls) {
      auto self = shared_from_this();
      // Nothing is sent here; the pending read is what notices the other side closing.
      socket.async_read_some(asio::buffer(silent), [self](const asio::error_code& e, size_t) {
        if (e) self->Lost();
      });
      return;
    }
    // From here the stream owns the TCP socket, which is why Stop closes both: whichever still
    // holds the connection.
    stream = std::make_unique<KOVP2PTlsStream>(
        KOVP2PStreamLayer(std::make_unique<KOVP2PTcpStream>(std::move(socket))), *tls);
    auto self = shared_from_this();
    stream->async_handshake(asio::ssl::stream_base::client,
                            [self](const asio::error_code& e) { self->OnHandshake(e); });
  }

  void OnHandshake(const asio::error_code& error) {
    if (stopped) return;
    std::string name;
    const char* problem = nullptr;
    // Besides checking the other side, this supplies hubFingerprint, which the choice of the
    // deciding side below rests on.
    if (error || !KOVP2PTlsPeerIdentity(*stream, hubFingerprint, name, problem)) {
      Lost();
      return;
    }
    if (swarm.options_.mode == Mode::BareTls) {
      Ready();
    } else {
      // The side with the smaller fingerprint string decides, so both ends reach the same answer
      // without asking. The decider answers a hello with a welcome and is ready once the welcome
      // comes back; the other side waits for the welcome and echoes it.
      deciding = identity->fingerprint < hubFingerprint;
      KOVP2PFrame hello;
      hello.kind = KOVP2PFrameKind::Hello;
      hello.protocolVersion = kKOVP2PProtocolVersion;
      hello.instance = random();
      hello.name = identity->name;
      Send(hello);
    }
    Read();
  }

  void Ready() {
    ++swarm.ready_;
    ready = true;
    Settle();
    const auto interval = swarm.options_.heartbeat;
    // The interval is a divisor, so it must not be zero. With 2000 ms the first beat falls 0 to
    // 1999 ms from now.
    beat.expires_after(std::chrono::milliseconds(random() % interval.count()));
    Beat();
  }

  void Beat() {
    auto self = shared_from_this();
    beat.async_wait([self](const asio::error_code& error) {
      if (error || self->stopped) return;
      KOVP2PFrame heartbeat;
      heartbeat.kind = KOVP2PFrameKind::Heartbeat;
      self->Send(heartbeat);
      // Counted from the previous expiry rather than from now, so handler delays do not add up: a
      // first beat at 300 ms is followed by 2300 and 4300.
      self->beat.expires_at(self->beat.expiry() + self->swarm.options_.heartbeat);
      self->Beat();
    });
  }

  void Read() {
    auto self = shared_from_this();
    stream->async_read_some(buffer.Room(0), [self](const asio::error_code& error, size_t n) {
      if (self->stopped) return;
      if (error) {
        self->Lost();
        return;
      }
      self->buffer.Filled(n);
      self->Decode();
      if (!self->stopped) self->Read();
    });
  }

  void Decode() {
    size_t at = 0;
    // One read may bring several frames or only part of one. Whole frames are passed on and
    // dropped together after the loop, and an incomplete tail stays in the buffer for the next
    // read.
    while (true) {
      KOVP2PFrame frame;
      const KOVP2PDecodeResult result = KOVP2PDecodeFrame(
          buffer.Data() + at, buffer.Size() - at, kKOVP2PDefaultMaxFrameBodyBytes, frame);
      if (result.status != KOVP2PDecodeStatus::Frame) break;
      at += result.consumed;
      OnFrame(frame);
    }
    buffer.Consume(at);
  }

  void OnFrame(const KOVP2PFrame& frame) {
    KOVP2PFrame welcome;
    welcome.kind = KOVP2PFrameKind::Welcome;
    switch (frame.kind) {
      case KOVP2PFrameKind::Heartbeat:
        return;
      case KOVP2PFrameKind::Goodbye:
        // Only gives up the place on the way; the link stays open until the other side closes it,
        // and Lost then counts it as ended as well.
        ++swarm.refused_;
        Settle();
        return;
      case KOVP2PFrameKind::Hello:
        if (deciding) Send(welcome);
        return;
      case KOVP2PFrameKind::Welcome:
        // A welcome after the agreement is not answered again, but counted below as a received
        // frame.
        if (ready) break;
        if (!deciding) Send(welcome);
        Ready();
        return;
      default:
        break;
    }
    ++swarm.received_;
    swarm.lastReceived_ = Clock::now().time_since_epoch().count();
  }

  void Send(const KOVP2PFrame& frame) {
    std::vector<uint8_t> bytes;
    KOVP2PEncodeFrame(frame, bytes);
    writes.push_back(std::move(bytes));
    // Only one write may be in progress on the TLS stream. A frame queued behind another is
    // started by WriteNext's handler, and the front stays queued until written because asio reads
    // straight from its bytes.
    if (writes.size() == 1) WriteNext();
  }

  void WriteNext() {
    auto self = shared_from_this();
    asio::async_write(*stream, asio::buffer(writes.front()),
                      [self](const asio::error_code& error, size_t) {
                        if (self->stopped) return;
                        if (error) {
                          self->Lost();
                          return;
                        }
                        self->writes.pop_front();
                        if (!self->writes.empty()) self->WriteNext();
                      });
  }

  // The other side ended it, or it failed.
  void Lost() {
    // A failing connection can fail its read and its write; only the first to arrive counts.
    if (stopped) return;
    ++swarm.ended_;
    Ended(std::chrono::milliseconds(0));
  }

  // It is over; a new one takes its place after `wait` when the swarm reopens.
  void Ended(std::chrono::milliseconds wait) {
    // Stopping comes first, so the link has settled before its successor is added. Even a wait of
    // zero goes through the timer, so Replace runs in a later handler and not inside the one that
    // failed.
    Stop();
    if (!swarm.options_.reopen || swarm.stopping_) return;
    auto self = shared_from_this();
    pause.expires_after(wait);
    pause.async_wait([self](const asio::error_code&) {
      if (!self->swarm.stopping_) self->swarm.Replace(self);
    });
  }

  // No longer on its way, once.
  void Settle() {
    // Add counted this link once, so it may be taken off only once; a second time would wrap the
    // unsigned onTheWay_.
    if (settled) return;
    settled = true;
    swarm.Settled();
  }

  void Stop() {
    Settle();
    // Closing makes pending operations finish with an error. Their handlers see this flag and
    // return, so a deliberate stop is neither counted as ended nor reopened.
    stopped = true;
    beat.cancel();
    asio::error_code ignored;
    socket.close(ignored);
    if (stream) stream->next_layer().stream().Close();
  }

  Swarm& swarm;
  const SwarmIdentity* identity;  // null for a silent connection
  asio::ssl::context* tls;        // the identity's, null for a silent connection
  asio::ip::tcp::socket socket;   // until TLS takes it
  std::unique_ptr<KOVP2PTlsStream> stream;
  asio::steady_timer beat;
  asio::steady_timer pause;
  std::minstd_rand random;
  std::array<uint8_t, 1> silent{};
  KOVP2PReadBuffer buffer;
  std::deque<std::vector<uint8_t>> writes;
  std::string hubFingerprint;
  bool deciding = false;
  bool ready = false;
  bool settled = false;
  bool stopped = false;
};

Swarm::Swarm(Options options)
    : options_(std::move(options)), work_(asio::make_work_guard(io_)) {
  // Contexts keep the order of the identities, as OpenWaiting uses one index for both. Links hold
  // plain pointers into the two, so neither may change once the thread starts.
  for (const SwarmIdentity& identity : options_.identities) {
    auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls);
    std::string key = identity.privateKeyPem;
    KOVP2PSetUpTls(*tls, identity.certificatePem, key);
    contexts_.push_back(std::move(tls));
  }
  thread_ = std::thread([this] { io_.run(); });
}

Swarm::~Swarm() {
  asio::post(io_, [this] {
    // Set before the links stop, so that settling them opens nothing new and a pending reopen
    // timer does nothing.
    stopping_ = true;
    for (const auto& link : links_) link->Stop();
    links_.clear();
    // Lets run() return once the cancelled handlers have drained; the join then ensures that none
    // touches the swarm after it is gone.
    work_.reset();
  });
  thread_.join();
}

void Swarm::Open(size_t count) {
  asio::post(io_, [this, count] {
    waiting_ += count;
    OpenWaiting();
  });
}

void Swarm::OpenWaiting() {
  // With underWay 2 and Open(5), two links start and three wait; each that settles lets one more
  // begin. Once the identities are used up, the rest of the count runs down without opening
  // anything.
  while (waiting_ > 0 && !stopping_ && (options_.underWay == 0 || onTheWay_ < options_.underWay)) {
    --waiting_;
    if (options_.mode == Mode::Silent) {
      Add(nullptr, nullptr);
    } else if (nextIdentity_ < options_.identities.size()) {
      Add(&options_.identities[nextIdentity_], contexts_[nextIdentity_].get());
      ++nextIdentity_;
    }
  }
}

void Swarm::Settled() {
  --onTheWay_;
  // Posted rather than called, so links_ does not grow from inside the Link method that is still
  // settling.
  if (!stopping_) asio::post(io_, [this] { OpenWaiting(); });
}

void Swarm::Add(const SwarmIdentity* identity, asio::ssl::context* tls) {
  ++onTheWay_;
  auto link = std::make_shared<Link>(*this, identity, tls);
  links_.push_back(link);
  link->Connect();
}

void Swarm::Replace(const std::shared_ptr<Link>& link) {
  // The caller's shared_ptr keeps the old link alive past the erase. Its identity and context are
  // used again, so the newcomer has the same name and takes no fresh identity.
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  Add(link->identity, link->tls);
}

void Swarm::CloseOne() {
  asio::post(io_, [this] {
    for (const auto& link : links_) {
      // A link closed here stays in links_, so the stopped check makes the next call pick another.
      if (link->ready && !link->stopped) {
        link->Stop();
        return;
      }
    }
  });
}

Swarm::Clock::time_point Swarm::LastReceived() const {
  // Before any such frame this is the clock's epoch, not a recent time.
  return Clock::time_point(Clock::duration(lastReceived_.load()));
}

}  // namespace kovnet_test
