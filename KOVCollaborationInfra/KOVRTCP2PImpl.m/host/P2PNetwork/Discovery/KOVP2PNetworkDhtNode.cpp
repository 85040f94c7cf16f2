#include "Discovery/KOVP2PNetworkDhtNode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>
#include <opendht.h>
#include <opendht/network_utils.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "Discovery/KOVP2PNetworkPresenceRecord.h"
#include "KOVRTCTrace.h"
#include "KOVText.h"

const char kKOVP2PDhtKeyPrefix[] = "kovrtc presence 1\n";
const char kKOVP2PDhtInboxPrefix[] = "kovrtc inbox 1\n";

namespace {

dht::InfoHash KeyOf(const std::string& name) {
  return dht::InfoHash::get(std::string(kKOVP2PDhtKeyPrefix) + name);
}

dht::InfoHash InboxOf(const std::string& fingerprint) {
  return dht::InfoHash::get(std::string(kKOVP2PDhtInboxPrefix) + fingerprint);
}

// Inbox messages are stored for others only up to their bound; what they say is for their
// recipient alone to judge.
dht::ValueType InboxType() {
  return dht::ValueType(
      kKOVP2PDhtInboxType, "kovrtc sealed message",
      std::chrono::duration_cast<dht::duration>(kKOVP2PDhtInboxLifetime),
      [](dht::InfoHash, std::shared_ptr<dht::Value>& value, const dht::InfoHash&,
         const dht::SockAddr&) { return value && value->data.size() <= kKOVP2PDhtInboxMaxBytes; });
}

// Listens under `key` for values of `type`, handing those of each answer to `handler`
// together, with whether they expired. The runner's token.
std::future<size_t> ListenFor(dht::DhtRunner& runner, const dht::InfoHash& key, uint16_t type,
                              KOVP2PDhtNode::RecordHandler handler) {
  return runner.listen(
      key,
      [handler](const std::vector<std::shared_ptr<dht::Value>>& values, bool expired) {
        std::vector<KOVP2PDhtNode::Value> handed;
        for (const auto& value : values) {
          if (value) handed.push_back({value->data, value->id});
        }
        if (!handed.empty()) handler(handed, expired);
        return true;
      },
      dht::Value::TypeFilter(type));
}

// Stored for others only when it is a valid record of the user whose key it is put under, so
// that no node of ours keeps junk or another user's record under a name once its publisher
// has gone. (A publisher keeps what it puts in its own store unchecked, and serves it while
// it lives: watchers judge every record they get, whoever serves it.)
bool StoreOnlyValidRecords(dht::InfoHash key, std::shared_ptr<dht::Value>& value,
                           const dht::InfoHash&, const dht::SockAddr&) {
  if (!value || value->data.size() > kKOVP2PPresenceMaxRecordBytes) return false;
  KOVP2PPresenceRecord record;
  return KOVP2POpenPresenceRecord(value->data.data(), value->data.size(), record).ok() &&
         KeyOf(record.userName) == key;
}

dht::ValueType RecordType(std::chrono::milliseconds lifetime) {
  return dht::ValueType(kKOVP2PDhtRecordType, "kovrtc presence record",
                        std::chrono::duration_cast<dht::duration>(lifetime), StoreOnlyValidRecords);
}

// The socket address of an IP literal, or false.
bool BindAddress(const std::string& host, uint16_t port, dht::DhtRunner::Config& config) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    config.bind4 = dht::SockAddr(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    return true;
  }
  if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    config.bind6 = dht::SockAddr(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
    // Every interface means both families: IPv4 on a socket of its own beside.
    if (IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr)) {
      v4.sin_family = AF_INET;
      v4.sin_port = htons(port);
      config.bind4 = dht::SockAddr(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    }
    return true;
  }
  return false;
}

// The UDP sockets of a client node, with the client flag ("s": true) added to every message
// sent. A message is a msgpack map of a few entries, so its header is one byte (0x80 + the
// count); anything else goes out as it is.
//
// Ours rather than the library's UdpSocket with a flag added on the way: that socket closes
// its descriptors on its own thread as it stops, after an atomic flag that a sanitizer does
// not see, while the runner's thread may still be sending. Here the receiving thread only
// reads, and the descriptors are closed by the destructor once it has ended; a send holds
// the lock while it uses them, and none uses them after stop.
class ClientNodeSocket final : public dht::net::DatagramSocket {
 public:
  // Binds each address given (an empty one: that family is off). Throws, as the library's
  // socket does, when a bind fails; nothing is left open then.
  ClientNodeSocket(const dht::SockAddr& bind4, const dht::SockAddr& bind6) {
    try {
      if (bind4) s4_ = Bind(bind4, bound4_);
      if (bind6) s6_ = Bind(bind6, bound6_);
      if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe");
      receiver_ = std::thread([this] { Receive(); });
    } catch (...) {
      CloseAll();
      throw;
    }
  }
  ~ClientNodeSocket() override {
    stop();
    if (receiver_.joinable()) receiver_.join();
    CloseAll();
  }

  int sendTo(const dht::SockAddr& to, const uint8_t* data, size_t size, bool replied) override {
    std::vector<uint8_t> flagged;
    if (size > 0 && data[0] >= 0x80 && data[0] < 0x8f) {
      flagged.assign(data, data + size);
      flagged[0] += 1;
      flagged.insert(flagged.end(), {0xa1, 's', 0xc3});
      data = flagged.data();
      size = flagged.size();
    }
    int flags = MSG_NOSIGNAL;
    if (replied) flags |= MSG_CONFIRM;
    std::lock_guard<std::mutex> lock(sending_);
    const int fd = to.getFamily() == AF_INET6 ? s6_ : to.getFamily() == AF_INET ? s4_ : -1;
    if (stopped_) return EBADF;
    if (fd < 0) return EAFNOSUPPORT;
    return ::sendto(fd, data, size, flags, to.get(), to.getLength()) < 0 ? errno : 0;
  }
  bool hasIPv4() const override { return s4_ >= 0; }
  bool hasIPv6() const override { return s6_ >= 0; }
  const dht::SockAddr& getBoundRef(sa_family_t family) const override {
    return family == AF_INET6 ? bound6_ : bound4_;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(sending_);
    if (stopped_) return;
    stopped_ = true;
    const char wake = 0;
    if (::write(wake_[1], &wake, 1) < 0) {
      // The pipe is empty and ours: a write fails only when nothing can be written at all,
      // and the receiver's poll then ends on its own error.
    }
  }

 private:
  // A UDP socket bound to `address` (IPv6 only, for an IPv6 one: the IPv4 socket is the
  // other), and where it is bound in `bound`. Throws when it cannot.
  static int Bind(const dht::SockAddr& address, dht::SockAddr& bound) {
    const int fd = ::socket(address.getFamily(), SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int yes = 1;
    if (fd < 0 ||
        (address.getFamily() == AF_INET6 &&
         ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes) != 0) ||
        ::bind(fd, address.get(), address.getLength()) != 0) {
      const std::string why = std::strerror(errno);
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("cannot bind " + address.toString() + ": " + why);
    }
    sockaddr_storage got{};
    socklen_t length = sizeof got;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &length);
    bound = dht::SockAddr(got, length);
    return fd;
  }
  // The receiving thread: datagrams from either socket, handed to the runner in batches of
  // one, until stop writes to the pipe.
  void Receive() {
    std::vector<uint8_t> buffer(64 * 1024);
    pollfd watched[3] = {{wake_[0], POLLIN, 0}, {s4_, POLLIN, 0}, {s6_, POLLIN, 0}};
    while (true) {
      if (::poll(watched, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[0].revents) return;
      for (int i = 1; i < 3; ++i) {
        if (watched[i].fd < 0 || !(watched[i].revents & POLLIN)) continue;
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(watched[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &length);
        if (got <= 0) continue;
        dht::net::PacketList packets = getNewPacket();
        dht::net::ReceivedPacket& packet = packets.front();
        packet.data.assign(buffer.data(), buffer.data() + got);
        packet.from = dht::SockAddr(from, length);
        packet.received = dht::clock::now();
        onReceived(std::move(packets));
      }
    }
  }
  void CloseAll() {
    for (int* fd : {&s4_, &s6_, &wake_[0], &wake_[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  int s4_ = -1;
  int s6_ = -1;
  int wake_[2] = {-1, -1};
  dht::SockAddr bound4_;
  dht::SockAddr bound6_;
  std::thread receiver_;
  std::mutex sending_;
  bool stopped_ = false;  // guarded by sending_
};

// What the runner starts with: for a client node, its sockets (which bind, and throw as the
// library's own would when they cannot).
dht::DhtRunner::Context ContextFor(const KOVP2PDhtNodeConfig& config,
                                   const dht::DhtRunner::Config& runConfig) {
  dht::DhtRunner::Context context;
  if (config.client) {
    context.sock = std::make_unique<ClientNodeSocket>(runConfig.bind4, runConfig.bind6);
  }
  return context;
}

}  // namespace

struct KOVP2PDhtNode::State {
  mutable std::mutex mutex;
  std::unique_ptr<dht::DhtRunner> runner;
  std::string bindHost;
  sa_family_t family = AF_INET;
  struct Listening {
    dht::InfoHash key;
    std::shared_future<size_t> token;
  };
  std::map<uint64_t, Listening> listening;
  uint64_t nextToken = 0;
};

KOVP2PDhtNode::KOVP2PDhtNode() : state_(std::make_unique<State>()) {}

KOVP2PDhtNode::~KOVP2PDhtNode() { Stop(); }

HRESULT KOVP2PDhtNode::Start(const KOVP2PDhtNodeConfig& config) {
  if (IsRunning()) return S_OK;
  dht::DhtRunner::Config runConfig;
  runConfig.dht_config.node_config.network = config.networkId;
  runConfig.threaded = true;
  runConfig.peer_discovery = false;  // never look for nodes on the LAN
  runConfig.peer_publish = false;    // nor announce this one there
  const std::string where =
      KOVEscapedForTrace(config.bindHost) + ":" + std::to_string(config.bindPort);
  if (!BindAddress(config.bindHost, config.bindPort, runConfig)) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dht: cannot bind to %s: not an IP address",
                       where.c_str());
    return E_FAIL;
  }
  if (config.recordLifetime < kKOVP2PDhtMinimumRecordLifetime) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dht: a record lifetime of %lld ms is under %lld ms",
                       static_cast<long long>(config.recordLifetime.count()),
                       static_cast<long long>(kKOVP2PDhtMinimumRecordLifetime.count()));
    return E_FAIL;
  }
  std::vector<KOVP2PNetworkAddress> bootstrap;
  for (const std::string& text : config.bootstrap) {
    KOVP2PNetworkAddress address;
    if (!KOVP2PParseAddress(text, address) || address.host.empty() || address.port == 0) {
      KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dht: bootstrap address \"%s\" is not HOST:PORT",
                         KOVEscapedForTrace(text).c_str());
      return E_FAIL;
    }
    bootstrap.push_back(address);
  }
  auto runner = std::make_unique<dht::DhtRunner>();
  try {
    runner->run(runConfig, ContextFor(config, runConfig));
    // Before any other node can reach this one, so that no record is stored under the
    // library's default type.
    runner->registerType(RecordType(config.recordLifetime));
    runner->registerType(InboxType());
    for (const KOVP2PNetworkAddress& address : bootstrap) {
      runner->bootstrap(address.host, std::to_string(address.port));
    }
  } catch (const std::exception& e) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dht: cannot run a node on %s: %s", where.c_str(),
                       e.what());
    runner->join();
    return E_FAIL;
  }
  const sa_family_t family = runConfig.bind6 ? AF_INET6 : AF_INET;
  if (runner->getBoundPort(family) == 0) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dht: cannot bind to %s", where.c_str());
    runner->join();
    return E_FAIL;
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->runner = std::move(runner);
  state_->bindHost = config.bindHost;
  state_->family = family;
  return S_OK;
}

void KOVP2PDhtNode::Stop() {
  std::unique_ptr<dht::DhtRunner> runner;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    runner.swap(state_->runner);
    state_->listening.clear();
  }
  // Outside the lock: a handler running now may still call in.
  if (runner) runner->join();
}

bool KOVP2PDhtNode::IsRunning() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->runner != nullptr;
}

KOVP2PNetworkAddress KOVP2PDhtNode::BoundAddress() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  KOVP2PNetworkAddress address;
  if (state_->runner) {
    address.host = state_->bindHost;
    address.port = state_->runner->getBoundPort(state_->family);
  }
  return address;
}

size_t KOVP2PDhtNode::KnownNodes() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->runner) return 0;
  return state_->runner->getNodesStats(state_->family).getKnownNodes();
}

std::vector<std::vector<uint8_t>> KOVP2PDhtNode::StoredValues() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::vector<uint8_t>> stored;
  if (!state_->runner) return stored;
  for (const dht::ValuesExport& key : state_->runner->exportValues()) stored.push_back(key.second);
  return stored;
}

void KOVP2PDhtNode::Publish(const std::string& name, uint64_t valueId, std::vector<uint8_t> record,
                            std::function<void(bool)> announced) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->runner || valueId == dht::Value::INVALID_ID) return;
  auto value = std::make_shared<dht::Value>(kKOVP2PDhtRecordType, std::move(record), valueId);
  dht::DoneCallbackSimple done;
  if (announced) done = [announced = std::move(announced)](bool ok) { announced(ok); };
  state_->runner->put(KeyOf(name), value, std::move(done), dht::time_point::max(), true);
}

void KOVP2PDhtNode::Withdraw(const std::string& name, uint64_t valueId) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->runner) state_->runner->cancelPut(KeyOf(name), valueId);
}

uint64_t KOVP2PDhtNode::Listen(const std::string& name, RecordHandler handler) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->runner) return 0;
  const dht::InfoHash key = KeyOf(name);
  auto token = ListenFor(*state_->runner, key, kKOVP2PDhtRecordType, std::move(handler));
  const uint64_t id = ++state_->nextToken;
  state_->listening[id] = State::Listening{key, token.share()};
  return id;
}

void KOVP2PDhtNode::PostToInbox(const std::string& fingerprint, std::vector<uint8_t> sealed) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->runner || sealed.size() > kKOVP2PDhtInboxMaxBytes) return;
  auto value = std::make_shared<dht::Value>(kKOVP2PDhtInboxType, std::move(sealed));
  state_->runner->put(InboxOf(fingerprint), value, dht::DoneCallbackSimple{}, dht::time_point::max(),
                      false);
}

uint64_t KOVP2PDhtNode::ListenToInbox(
    const std::string& fingerprint, std::function<void(const std::vector<uint8_t>&)> handler) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->runner) return 0;
  const dht::InfoHash key = InboxOf(fingerprint);
  auto token = ListenFor(*state_->runner, key, kKOVP2PDhtInboxType,
                         [handler](const std::vector<Value>& values, bool expired) {
                           if (expired) return;
                           for (const Value& value : values) handler(value.bytes);
                         });
  const uint64_t id = ++state_->nextToken;
  state_->listening[id] = State::Listening{key, token.share()};
  return id;
}

void KOVP2PDhtNode::CancelListen(uint64_t token) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto found = state_->listening.find(token);
  if (found == state_->listening.end()) return;
  if (state_->runner) state_->runner->cancelListen(found->second.key, found->second.token);
  state_->listening.erase(found);
}

std::vector<std::vector<uint8_t>> KOVP2PDhtNode::Get(const std::string& name,
                                                     std::chrono::milliseconds timeout) {
  // Shared with the callbacks, which may run after a Get that timed out has returned.
  struct Result {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::set<uint64_t> ids;
    std::vector<std::vector<uint8_t>> values;
  };
  auto result = std::make_shared<Result>();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->runner) return {};
    state_->runner->get(
        KeyOf(name),
        [result](const std::vector<std::shared_ptr<dht::Value>>& values) {
          std::lock_guard<std::mutex> lock(result->mutex);
          for (const auto& value : values) {
            if (value && result->ids.insert(value->id).second) {
              result->values.push_back(value->data);
            }
          }
          return true;
        },
        [result](bool) {
          std::lock_guard<std::mutex> lock(result->mutex);
          result->finished = true;
          result->done.notify_all();
        },
        dht::Value::TypeFilter(kKOVP2PDhtRecordType));
  }
  std::unique_lock<std::mutex> lock(result->mutex);
  result->done.wait_for(lock, timeout, [&] { return result->finished; });
  return result->values;
}
