#include "NetworkPeers.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "KOVRTCClientP2PImpl.h"
#include "KOVRTCEventMessage.h"
#include "KOVRTCP2PExports.h"
#include "KOVRTCParam.h"
#include "KOVSysPreferenceRepository.h"

namespace {
const char kModuleRole[] = "module";
const char kTlsRole[] = "tls";
constexpr int kSession = 7;
// Bounds both waits of the start-up: the parent's for a line from the child, and the TLS server's
// for its one client.
constexpr auto kDeadline = std::chrono::seconds(20);

KOVUnicodeString Text(const char* utf8) { return Unicode(utf8); }

// The text parameter `position` of an event, or empty.
KOVUnicodeString TextParam(const KOVRTCEventMessage& message, unsigned position) {
  // A position the event lacks gives a null parameter, which becomes empty text here.
  const KOVRTCParam* param = message.GetParam(position);
  return param ? param->GetTSString() : KOVUnicodeString();
}

// A networked core for `user`, with its files under `directory`, listening on a free port
// of 127.0.0.1 and dialing `peers`.
KOVP2PNetworkConfig CoreConfig(const std::string& user, const std::string& directory,
                               const std::vector<std::string>& peers) {
  KOVP2PNetworkConfig config;
  config.userName = user;
  config.storageDirectory = directory;
  config.listenHost = "127.0.0.1";
  config.listenPort = 0;
  config.peers = peers;
  // The core's own default unless KOVRTC_BENCH_BUSY_POLL_US says otherwise (both ends read
  // it: the far end inherits the environment).
  if (const char* busyPoll = std::getenv("KOVRTC_BENCH_BUSY_POLL_US")) {
    // Text that is not a number reads as 0 microseconds, not as the core's default.
    config.busyPoll = std::chrono::microseconds(std::atoi(busyPoll));
  }
  return config;
}

// A client of the module behind its interface adapter, as a host holds one: `client` and
// `host` each get one reference.
void MakeClient(KOVRTCClientP2PImpl*& client, KOVIRTCClientEx*& host) {
  int session = kSession;
  client = static_cast<KOVRTCClientP2PImpl*>(fctKOVSysTSCreateKOVRTCClientP2PImpl(&session));
  host = client ? KOVSysTSCreateKOVIRTCClientExKOVRTCClientP2PImpl(client) : nullptr;
  if (!client || !host) throw std::runtime_error("the module made no client");
}

// TLS 1.3 with this identity's certificate, asking the other side for one, as the core's
// context does (a self-signed certificate is accepted: the steady state is what is timed).
void SetUpTls(asio::ssl::context& tls, const std::string& directory, const std::string& name) {
  KOVP2PIdentity identity;
  if (FAILED(identity.LoadOrCreate(directory, name))) throw std::runtime_error("no identity");
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
  SSL_CTX_set_options(tls.native_handle(), SSL_OP_NO_TICKET);
  tls.use_certificate(asio::buffer(identity.CertificatePem()), asio::ssl::context::pem);
  tls.use_private_key(asio::buffer(identity.PrivateKeyPem()), asio::ssl::context::pem);
  // The second flag counts on the server's side only: there a client that shows no certificate
  // fails the handshake.
  tls.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
  tls.set_verify_callback([](bool, asio::ssl::verify_context&) { return true; });
}

// The timeout of 0 makes this a test, not a wait. A closed pipe is reported as POLLHUP, which poll
// returns although only POLLIN was asked for.
bool InputClosed() {
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  return ::poll(&input, 1, 0) > 0;  // the parent never writes: readable means closed
}

// --- bob: the module over a networked core, answering alice from inside the events.

int RunBob(const std::string& directory, const std::string& alice) {
  KOVSysPreferenceRepository::SetStorageDirectory(directory + "/prefs");
  KOVP2PNetworkCore core(CoreConfig("bob", directory + "/net", {alice}));
  core.InstallAsLocalPeer();
  KOVRTCClientP2PImpl* client = nullptr;
  KOVIRTCClientEx* host = nullptr;
  MakeClient(client, host);
  const KOVUnicodeString aliceName = Text("alice"), none, ack = Text("ack");
  // Set only when the send succeeded, so a greeting that failed is tried again at the next status
  // event.
  bool greeted = false;
  const int subscription = KOVRTCEventMsgDispatcher::AddSubscriber([&](KOVRTCEventMessage* m) {
    const char* name = m->GetName();
    if (std::strcmp(name, "InstantMessageReceived") == 0) {
      // Echoes the text, parameter 3 of the event, which is the same position ModuleLink reads its
      // answers from.
      host->SendMessage(aliceName, none, none, TextParam(*m, 3));
    } else if (std::strcmp(name, "SplittedDataReceived") == 0) {
      host->SendMessage(aliceName, none, none, ack);
    } else if (std::strcmp(name, "UserStatusChanged") == 0 && !greeted) {
      // alice is connected on this side: say so, which tells her both sides are.
      greeted = SUCCEEDED(host->SendMessage(aliceName, none, none, Text("ready")));
    }
  });
  KOVListValKOVUnicodeString watched;
  watched.Append(aliceName);
  host->AddUsersInWatchList(watched, watched, Text("alice"));
  // A failed login skips the loop but not the clean-up below, and becomes exit status 1.
  int status = host->Login(Text("bob"), none, none) < 0 ? 1 : 0;
  while (status == 0 && !InputClosed()) {
    // Standard input is polled beside the core so that the parent's closing it wakes the loop at
    // once instead of after the second's timeout.
    pollfd fds[2] = {{core.WakeFd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    ::poll(fds, 2, 1000);
    core.DeliverPending();
    core.TakeNotices();
  }
  KOVRTCEventMsgDispatcher::RemoveSubscriber(subscription);
  host->Release();
  client->Release();
  return status;
}

// --- The bare TLS server: echoes pings, acknowledges data, takes messages.

bool WaitReadable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  const int ready = ::poll(fds, 2, static_cast<int>(std::chrono::milliseconds(kDeadline).count()));
  // False on a timeout, a poll error or a closed input, even if fd became readable at the same
  // moment.
  return ready > 0 && (fds[0].revents & POLLIN) && !(fds[1].revents & (POLLIN | POLLHUP));
}

int RunTlsServer(const std::string& directory) {
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls);
  SetUpTls(tls, directory, "server");
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::printf("%u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  if (!WaitReadable(acceptor.native_handle())) return 1;
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
  acceptor.accept(stream.next_layer());
  stream.next_layer().set_option(asio::ip::tcp::no_delay(true));
  stream.handshake(asio::ssl::stream_base::server);
  std::array<uint8_t, 5> header;
  std::vector<uint8_t> body;
  asio::error_code error;
  while (true) {
    asio::read(stream, asio::buffer(header), error);
    if (error) break;  // the benchmark closed its end
    const uint32_t length = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 |
                            uint32_t(header[2]) << 8 | header[3];
    body.resize(length);
    asio::read(stream, asio::buffer(body), error);
    if (error) break;
    if (header[4] == TlsLink::kMessage) continue;  // taken, not answered
    if (header[4] == TlsLink::kPing) {
      const std::array<asio::const_buffer, 2> echo = {asio::buffer(header), asio::buffer(body)};
      asio::write(stream, echo, error);
    } else {
      const std::array<uint8_t, 5> ack = {0, 0, 0, 0, static_cast<uint8_t>(TlsLink::kAck)};
      asio::write(stream, asio::buffer(ack), error);
    }
    if (error) break;
  }
  return 0;
}
}  // namespace

int RunFarEndIfAsked(int argc, char** argv) {
  const char* role = std::getenv(kFarEndRoleVariable);
  if (!role) return -1;
  try {
    if (std::strcmp(role, kModuleRole) == 0 && argc == 3) return RunBob(argv[1], argv[2]);
    if (std::strcmp(role, kTlsRole) == 0 && argc == 2) return RunTlsServer(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "network benchmark's %s end: %s\n", role, e.what());
    return 1;
  }
  std::fprintf(stderr, "network benchmark: unknown role %s\n", role);
  return 2;
}

// --- ModuleLink

ModuleLink::ModuleLink() {
  KOVSysPreferenceRepository::SetStorageDirectory(directory_.Path() + "/alice-prefs");
  core_ = std::make_unique<KOVP2PNetworkCore>(
      CoreConfig("alice", directory_.Path() + "/alice-net", {}));
  core_->InstallAsLocalPeer();
  MakeClient(client_, host_);
  // Every instant message counts, bob's "ready" included, so answers_ is already above zero when
  // the constructor ends. Compare it with an earlier value to wait for a new answer.
  subscription_ = KOVRTCEventMsgDispatcher::AddSubscriber([this](KOVRTCEventMessage* m) {
    if (std::strcmp(m->GetName(), "InstantMessageReceived") != 0) return;
    lastAnswer_ = TextParam(*m, 3);
    ++answers_;
  });
  const KOVUnicodeString none;
  if (host_->Login(Text("alice"), none, none) < 0 || !core_->IsUp()) {
    throw std::runtime_error("alice cannot log in");
  }
  // Bob starts last because his arguments carry the port that alice's core was given when it came
  // up.
  bob_ = std::make_unique<FarEnd>(
      kModuleRole, std::vector<std::string>{directory_.Path() + "/bob",
                                            "127.0.0.1:" + std::to_string(core_->BoundPort())});
  if (!WaitUntil([&] { return answers_ > 0 && lastAnswer_ == Text("ready"); })) {
    throw std::runtime_error("bob never connected");
  }
}

ModuleLink::~ModuleLink() {
  // Bob ends first, while alice's core still stands. The subscriber holds `this` and goes before
  // the members it writes to; the core goes last, after the client that ran over it.
  bob_.reset();
  KOVRTCEventMsgDispatcher::RemoveSubscriber(subscription_);
  host_->Release();
  client_->Release();
  core_.reset();
}

pid_t ModuleLink::BobPid() const { return bob_->Pid(); }

// Alice's events arrive only while this pumps the core. The condition is tested before the first
// wait, and the deadline only between polls of up to 100 ms, so the ten seconds can be overrun a
// little.
bool ModuleLink::WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd fd = {core_->WakeFd(), POLLIN, 0};
    ::poll(&fd, 1, 100);
    core_->DeliverPending();
    core_->TakeNotices();
  }
  return true;
}

// --- TlsLink

TlsLink::TlsLink() : tls_(asio::ssl::context::tls) {
  // The server prints its port after setting up its own identity, so the client's SetUpTls in the
  // same directory starts only once that is done.
  server_ = std::make_unique<FarEnd>(kTlsRole, std::vector<std::string>{directory_.Path()});
  const std::string port = server_->ReadLine();
  if (port.empty()) throw std::runtime_error("the TLS server did not start");
  SetUpTls(tls_, directory_.Path(), "client");
  stream_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(io_, tls_);
  stream_->next_layer().connect(
      {asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(std::stoi(port))});
  stream_->next_layer().set_option(asio::ip::tcp::no_delay(true));
  stream_->handshake(asio::ssl::stream_base::client);
}

pid_t TlsLink::ServerPid() const { return server_->Pid(); }

TlsLink::~TlsLink() {
  asio::error_code ignored;
  // Closing the socket fails the server's pending read, which ends its loop; the reset then waits
  // for a process that is already leaving.
  stream_->next_layer().close(ignored);
  server_.reset();
}

// Throws on a failed write, unlike Read, which reports failure by its result.
void TlsLink::Write(char kind, const std::vector<uint8_t>& body) {
  const uint32_t length = static_cast<uint32_t>(body.size());
  const std::array<uint8_t, 5> header = {
      static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
      static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), static_cast<uint8_t>(kind)};
  const std::array<asio::const_buffer, 2> record = {asio::buffer(header), asio::buffer(body)};
  asio::write(*stream_, record);
}

void TlsLink::WriteMany(char kind, const std::vector<uint8_t>& body, int count) {
  const uint32_t length = static_cast<uint32_t>(body.size());
  const std::array<uint8_t, 5> header = {
      static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
      static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), static_cast<uint8_t>(kind)};
  std::vector<uint8_t> records;
  records.reserve(static_cast<size_t>(kRecordsPerWrite) * (header.size() + body.size()));
  while (count > 0) {
    const int slice = std::min(count, kRecordsPerWrite);
    records.clear();
    for (int i = 0; i < slice; ++i) {
      records.insert(records.end(), header.begin(), header.end());
      records.insert(records.end(), body.begin(), body.end());
    }
    asio::write(*stream_, asio::buffer(records));
    count -= slice;
  }
}

// Returns the record's kind, or 0 if the connection ended or failed. The body is resized to the
// length received, so a caller's vector reused across calls keeps its capacity.
char TlsLink::Read(std::vector<uint8_t>& body) {
  std::array<uint8_t, 5> header;
  asio::error_code error;
  asio::read(*stream_, asio::buffer(header), error);
  if (error) return 0;
  const uint32_t length =
      uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
  body.resize(length);
  asio::read(*stream_, asio::buffer(body), error);
  return error ? 0 : static_cast<char>(header[4]);
}
