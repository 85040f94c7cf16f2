// A TCP port mapped on the home router, so that peers outside can dial the port this process
// listens on: NAT-PMP (libnatpmp) first, then UPnP IGD (libminiupnpc), renewed before it
// lapses and removed at Stop().
//
// Threading: the mapper runs on a thread of its own, started by Start() and joined by Stop()
// (or the destructor). Every wait on the router is bounded (NAT-PMP: kNatPmpWait; UPnP:
// discovery kUpnpDiscoveryMs, each request the library's socket timeout), so Stop() returns
// within one such wait plus the removal, whatever the mapper was doing. The report callback
// runs on the mapper's thread, never inside Start() or Stop(); the owner hands what it needs
// to its own thread. Mapping() may be called from any thread.
//
// Traces (one line each, "KOVP2PNat: mapping: ..."): the mapping made, renewed, lost or
// removed; "no NAT-PMP or UPnP router answered"; "the router refused the mapping: ...".
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "KOVP2PNetwork_export.h"

enum class KOVP2PPortMappingMode { kAuto, kNatPmp, kUpnp, kOff };

// "auto", "natpmp", "upnp", "off"; false (mode untouched) for anything else.
KOVP2PNETWORK_EXPORT bool KOVP2PParsePortMappingMode(const std::string& text, KOVP2PPortMappingMode& mode);
// The text of `mode` that KOVP2PParsePortMappingMode reads.
KOVP2PNETWORK_EXPORT const char* KOVP2PPortMappingModeName(KOVP2PPortMappingMode mode);
// Whether a process listening on `address` asks for a mapping: a private IPv4 address, or
// every interface ("0.0.0.0", or "::", whose IPv4 side is mapped).
KOVP2PNETWORK_EXPORT bool KOVP2PNeedsPortMapping(const std::string& address);

// What the router granted: the public address peers dial, and through which protocol.
struct KOVP2PPortMapping {
  std::string publicAddress;  // dotted IPv4, as the router reported it
  uint16_t publicPort = 0;
  uint16_t privatePort = 0;
  std::string via;  // "natpmp" or "upnp"
  std::chrono::seconds lifetime{0};
  bool operator==(const KOVP2PPortMapping& other) const {
    return publicAddress == other.publicAddress && publicPort == other.publicPort &&
           privatePort == other.privatePort && via == other.via;
  }
};

class KOVP2PNETWORK_EXPORT KOVP2PPortMapper {
 public:
  enum class Event { kMapped, kRenewed, kLost, kFailed, kRemoved };
  // Runs on the mapper's thread. `mapping` is the current one for kMapped and kRenewed, the
  // one that ended for kLost and kRemoved, empty for kFailed; `why` says what failed.
  using Report = std::function<void(Event event, const KOVP2PPortMapping& mapping,
                                    const std::string& why)>;

  struct Options {
    KOVP2PPortMappingMode mode = KOVP2PPortMappingMode::kAuto;
    // The address the process listens on: see KOVP2PNeedsPortMapping; for any other
    // (public, loopback, IPv6) nothing is asked.
    std::string listenAddress;
    uint16_t port = 0;  // the TCP port listened on; asked for as the public port too
    // The lifetime asked for; renewed at half of what the router granted.
    std::chrono::seconds lifetime{3600};
  };

  static constexpr std::chrono::milliseconds kNatPmpWait{1000};
  static constexpr int kUpnpDiscoveryMs = 1000;  // the library waits at least this long

  explicit KOVP2PPortMapper(Report report);
  // Stops (removing the mapping) if still running.
  ~KOVP2PPortMapper();
  KOVP2PPortMapper(const KOVP2PPortMapper&) = delete;
  KOVP2PPortMapper& operator=(const KOVP2PPortMapper&) = delete;

  // Starts the mapper's thread; false (nothing started, one trace) when the mode is off, the
  // address needs no mapping or is not an address, or the mapper was started before.
  bool Start(const Options& options);
  // Removes the mapping (bounded) and joins the thread. Idempotent; safe at any moment,
  // also before Start() and from a signal's handler on the owner's thread (not from inside
  // the report callback).
  void Stop();
  // The mapping in force, if any.
  std::optional<KOVP2PPortMapping> Mapping() const;

 private:
  class Router;
  class NatPmpRouter;
  class UpnpRouter;

  void Run();
  // Waits until `until` or Stop(); true when stopping.
  bool WaitUntil(std::chrono::steady_clock::time_point until);
  void Set(std::optional<KOVP2PPortMapping> mapping);

  const Report report_;
  Options options_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::optional<KOVP2PPortMapping> mapping_;
};
