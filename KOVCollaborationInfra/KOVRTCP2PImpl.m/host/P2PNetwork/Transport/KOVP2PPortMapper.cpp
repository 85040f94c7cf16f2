#include "Transport/KOVP2PPortMapper.h"

#include <arpa/inet.h>
#include <sys/select.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#define ENABLE_STRNATPMPERR
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <natpmp.h>

#include "KOVRTCTrace.h"
#include "Transport/KOVP2PAddressKind.h"

namespace {

constexpr std::chrono::seconds kRetryAfterFailure{60};
constexpr const char* kDescription = "KOVRTCP2P";

// What one router said to one request.
struct Answer {
  enum Kind { kGranted, kNoAnswer, kRefused } kind = kNoAnswer;
  KOVP2PPortMapping mapping;
  std::string why;
};

Answer NoAnswer(std::string why) { return {Answer::kNoAnswer, {}, std::move(why)}; }
Answer Refused(std::string why) { return {Answer::kRefused, {}, std::move(why)}; }

}  // namespace

namespace {
const struct {
  const char* name;
  KOVP2PPortMappingMode mode;
} kModes[] = {{"auto", KOVP2PPortMappingMode::kAuto},
              {"natpmp", KOVP2PPortMappingMode::kNatPmp},
              {"upnp", KOVP2PPortMappingMode::kUpnp},
              {"off", KOVP2PPortMappingMode::kOff}};
}  // namespace

bool KOVP2PParsePortMappingMode(const std::string& text, KOVP2PPortMappingMode& mode) {
  for (const auto& entry : kModes) {
    if (text == entry.name) {
      mode = entry.mode;
      return true;
    }
  }
  return false;
}

const char* KOVP2PPortMappingModeName(KOVP2PPortMappingMode mode) {
  for (const auto& entry : kModes) {
    if (mode == entry.mode) return entry.name;
  }
  return "?";
}

bool KOVP2PNeedsPortMapping(const std::string& address) {
  const KOVP2PAddressKind kind = KOVP2PClassifyAddress(address);
  return address == "::" || kind == KOVP2PAddressKind::kPrivate4 || kind == KOVP2PAddressKind::kAny4;
}

// One way of asking a router. Map() asks for (or renews) the mapping; Unmap() removes it.
// Both block for a bounded time.
class KOVP2PPortMapper::Router {
 public:
  virtual ~Router() = default;
  virtual Answer Map(const Options& options) = 0;
  virtual void Unmap(const KOVP2PPortMapping& mapping) = 0;
};

class KOVP2PPortMapper::NatPmpRouter : public Router {
 public:
  ~NatPmpRouter() override {
    if (open_) closenatpmp(&natpmp_);
  }

  Answer Map(const Options& options) override {
    if (!Open()) return NoAnswer("NAT-PMP: no default gateway");
    natpmpresp_t response{};
    int r = Exchange([&] { return sendpublicaddressrequest(&natpmp_); }, response);
    if (r != 0) return Verdict(r);
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &response.pnu.publicaddress.addr, address, sizeof address);
    r = Exchange(
        [&] {
          return sendnewportmappingrequest(&natpmp_, NATPMP_PROTOCOL_TCP, options.port,
                                           options.port,
                                           static_cast<uint32_t>(options.lifetime.count()));
        },
        response);
    if (r != 0) return Verdict(r);
    Answer granted{Answer::kGranted, {}, {}};
    granted.mapping.publicAddress = address;
    granted.mapping.publicPort = response.pnu.newportmapping.mappedpublicport;
    granted.mapping.privatePort = response.pnu.newportmapping.privateport;
    granted.mapping.via = "natpmp";
    granted.mapping.lifetime = std::chrono::seconds(response.pnu.newportmapping.lifetime);
    return granted;
  }

  void Unmap(const KOVP2PPortMapping& mapping) override {
    natpmpresp_t response{};
    int r = Exchange(
        [&] {
          return sendnewportmappingrequest(&natpmp_, NATPMP_PROTOCOL_TCP, mapping.privatePort,
                                           0, 0);
        },
        response);
    if (r != 0) {
      KOVRTCTrace::Trace(1, 2, "KOVP2PNetwork: mapping: NAT-PMP did not confirm the removal: %s",
                         strnatpmperr(r));
    }
  }

 private:
  bool Open() {
    if (!open_) open_ = initnatpmp(&natpmp_, 0, 0) == 0;
    return open_;
  }

  // Sends a request and waits for its answer, at most kNatPmpWait (the library would go on
  // retrying for a minute). 0, or the library's error (NATPMP_TRYAGAIN: no answer in time).
  template <typename Send>
  int Exchange(Send send, natpmpresp_t& response) {
    if (send() < 0) return NATPMP_ERR_SENDERR;
    auto deadline = std::chrono::steady_clock::now() + kNatPmpWait;
    for (;;) {
      int r = readnatpmpresponseorretry(&natpmp_, &response);
      if (r != NATPMP_TRYAGAIN) return r;
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return NATPMP_TRYAGAIN;
      timeval retry{};
      getnatpmprequesttimeout(&natpmp_, &retry);
      auto retry_us = std::chrono::microseconds(retry.tv_sec * 1000000LL + retry.tv_usec);
      auto wait = std::min<std::chrono::microseconds>(
          retry_us, std::chrono::duration_cast<std::chrono::microseconds>(left));
      timeval tv{static_cast<time_t>(wait.count() / 1000000),
                 static_cast<suseconds_t>(wait.count() % 1000000)};
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(natpmp_.s, &fds);
      select(natpmp_.s + 1, &fds, nullptr, nullptr, &tv);
    }
  }

  // A failed exchange: no answer (nothing listens, or silence), or a refusal by the router.
  static Answer Verdict(int r) {
    switch (r) {
      case NATPMP_TRYAGAIN:
        return NoAnswer("NAT-PMP: no answer");
      case NATPMP_ERR_RECVFROM:
      case NATPMP_ERR_NOGATEWAYSUPPORT:
      case NATPMP_ERR_SENDERR:
      case NATPMP_ERR_WRONGPACKETSOURCE:
        return NoAnswer(std::string("NAT-PMP: ") + strnatpmperr(r));
      default:
        return Refused(std::string("NAT-PMP: ") + strnatpmperr(r));
    }
  }

  natpmp_t natpmp_{};
  bool open_ = false;
};

class KOVP2PPortMapper::UpnpRouter : public Router {
 public:
  ~UpnpRouter() override {
    if (found_) FreeUPNPUrls(&urls_);
  }

  Answer Map(const Options& options) override {
    if (!found_ && !Discover()) return NoAnswer("UPnP: no Internet Gateway Device answered");
    const std::string client =
        KOVP2PClassifyAddress(options.listenAddress) == KOVP2PAddressKind::kPrivate4
            ? options.listenAddress
            : std::string(lanAddress_);
    char external[40] = "";
    int r = UPNP_GetExternalIPAddress(urls_.controlURL, data_.first.servicetype, external);
    if (r != UPNPCOMMAND_SUCCESS) return Refused(Error("GetExternalIPAddress", r));
    const std::string port = std::to_string(options.port);
    const std::string lease = std::to_string(options.lifetime.count());
    r = UPNP_AddPortMapping(urls_.controlURL, data_.first.servicetype, port.c_str(),
                            port.c_str(), client.c_str(), kDescription, "TCP", nullptr,
                            lease.c_str());
    if (r != UPNPCOMMAND_SUCCESS) return Refused(Error("AddPortMapping", r));
    Answer granted{Answer::kGranted, {}, {}};
    granted.mapping.publicAddress = external;
    granted.mapping.publicPort = options.port;
    granted.mapping.privatePort = options.port;
    granted.mapping.via = "upnp";
    granted.mapping.lifetime = options.lifetime;
    return granted;
  }

  void Unmap(const KOVP2PPortMapping& mapping) override {
    const std::string port = std::to_string(mapping.publicPort);
    int r = UPNP_DeletePortMapping(urls_.controlURL, data_.first.servicetype, port.c_str(),
                                   "TCP", nullptr);
    if (r != UPNPCOMMAND_SUCCESS) {
      KOVRTCTrace::Trace(1, 2, "KOVP2PNetwork: mapping: %s", Error("DeletePortMapping", r).c_str());
    }
  }

 private:
  bool Discover() {
    int error = 0;
    UPNPDev* devices = upnpDiscover(kUpnpDiscoveryMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY,
                                    0, 2, &error);
    if (devices == nullptr) return false;
    int r = UPNP_GetValidIGD(devices, &urls_, &data_, lanAddress_, sizeof lanAddress_);
    freeUPNPDevlist(devices);
    if (r != 0 && r != 1) FreeUPNPUrls(&urls_);
    found_ = r == 1;
    return found_;
  }

  static std::string Error(const char* action, int code) {
    const char* text = strupnperror(code);
    return std::string("UPnP ") + action + ": " + std::to_string(code) +
           (text != nullptr ? std::string(" ") + text : std::string());
  }

  UPNPUrls urls_{};
  IGDdatas data_{};
  char lanAddress_[64] = "";
  bool found_ = false;
};

KOVP2PPortMapper::KOVP2PPortMapper(Report report) : report_(std::move(report)) {}

KOVP2PPortMapper::~KOVP2PPortMapper() { Stop(); }

bool KOVP2PPortMapper::Start(const Options& options) {
  if (thread_.joinable()) return false;
  if (options.mode == KOVP2PPortMappingMode::kOff) return false;
  if (!KOVP2PNeedsPortMapping(options.listenAddress)) {
    KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: mapping: not asked for: the listening address is %s",
                       KOVP2PAddressKindName(KOVP2PClassifyAddress(options.listenAddress)));
    return false;
  }
  options_ = options;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void KOVP2PPortMapper::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::optional<KOVP2PPortMapping> KOVP2PPortMapper::Mapping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mapping_;
}

void KOVP2PPortMapper::Set(std::optional<KOVP2PPortMapping> mapping) {
  std::lock_guard<std::mutex> lock(mutex_);
  mapping_ = std::move(mapping);
}

bool KOVP2PPortMapper::WaitUntil(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_until(lock, until, [this] { return stopping_; });
  return stopping_;
}

void KOVP2PPortMapper::Run() {
  using Clock = std::chrono::steady_clock;
  std::vector<std::unique_ptr<Router>> routers;
  if (options_.mode != KOVP2PPortMappingMode::kUpnp) {
    routers.push_back(std::make_unique<NatPmpRouter>());
  }
  if (options_.mode != KOVP2PPortMappingMode::kNatPmp) {
    routers.push_back(std::make_unique<UpnpRouter>());
  }
  Router* granter = nullptr;  // the router that granted the mapping in force
  KOVP2PPortMapping current;
  for (;;) {
    if (granter == nullptr) {
      // Ask each way in turn; the first grant wins.
      std::string whys;
      bool refused = false;
      for (auto& router : routers) {
        Answer answer = router->Map(options_);
        if (answer.kind == Answer::kGranted) {
          granter = router.get();
          current = answer.mapping;
          break;
        }
        refused = refused || answer.kind == Answer::kRefused;
        whys += (whys.empty() ? "" : "; ") + answer.why;
        if (WaitUntil(Clock::now())) return;
      }
      if (granter == nullptr) {
        if (refused) {
          KOVRTCTrace::Trace(1, 2, "KOVP2PNetwork: mapping: the router refused the mapping: %s",
                             whys.c_str());
        } else {
          KOVRTCTrace::Trace(1, 2, "KOVP2PNetwork: mapping: no NAT-PMP or UPnP router answered (%s)",
                             whys.c_str());
        }
        report_(Event::kFailed, {}, whys);
        if (WaitUntil(Clock::now() + kRetryAfterFailure)) return;
        continue;
      }
      Set(current);
      KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: mapping: %s:%u -> port %u through %s for %lld s",
                         current.publicAddress.c_str(), current.publicPort, current.privatePort,
                         current.via.c_str(), static_cast<long long>(current.lifetime.count()));
      report_(Event::kMapped, current, {});
    }
    // Renew at half the granted lifetime (at least a second apart).
    auto renew_at = Clock::now() + std::max<std::chrono::seconds>(current.lifetime / 2,
                                                                  std::chrono::seconds(1));
    if (WaitUntil(renew_at)) break;
    Answer answer = granter->Map(options_);
    if (answer.kind != Answer::kGranted) {
      KOVRTCTrace::Trace(1, 2, "KOVP2PNetwork: mapping: lost %s:%u: %s", current.publicAddress.c_str(),
                         current.publicPort, answer.why.c_str());
      Set(std::nullopt);
      report_(Event::kLost, current, answer.why);
      granter = nullptr;
      if (WaitUntil(Clock::now() + kRetryAfterFailure)) return;
      continue;
    }
    const bool moved = !(answer.mapping == current);
    current = answer.mapping;
    Set(current);
    KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: mapping: %s %s:%u through %s for %lld s",
                       moved ? "now" : "renewed", current.publicAddress.c_str(),
                       current.publicPort, current.via.c_str(),
                       static_cast<long long>(current.lifetime.count()));
    report_(moved ? Event::kMapped : Event::kRenewed, current, {});
  }
  if (granter != nullptr) {
    granter->Unmap(current);
    Set(std::nullopt);
    KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: mapping: removed %s:%u", current.publicAddress.c_str(),
                       current.publicPort);
    report_(Event::kRemoved, current, {});
  }
}
