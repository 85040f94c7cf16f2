// Zero-configuration discovery on a LAN: a discovery source that publishes the local peer as a
// DNS-SD service of type "_kovrtc._tcp" and offers the core every peer of that type it finds.
// It talks to the system's avahi-daemon over D-Bus through the Avahi client library
// (DBUS_SYSTEM_BUS_ADDRESS chooses the bus, as for every D-Bus client).
//
// How a host uses it:
//   auto dnssd = std::make_shared<KOVP2PNetworkDnsSd>();
//   core.AddDiscoverySource(dnssd);     // started by the core's Initialize, stopped by Stop
//   ... what it has to tell comes with the core's notices (source "dns-sd")
//
// Publishing. Once the daemon runs, the service is published on the port the core listens
// on, named after the user, with the TXT strings of KOVP2PNetworkDnsSdRecords.h. A collision
// with another service of that name takes the next alternative name, as DNS-SD does ("bob #2");
// the name that counts stays the one the connection authenticates. A status change updates
// the TXT strings. Where the service is published follows the listening address: a wildcard
// address on every interface, an address held by an interface on that interface and its
// address family only, a loopback address nowhere (other machines could not reach it; the
// source still browses and offers).
//
// Browsing. Every service of the type is resolved (on the address family it was found on)
// and its address offered to the core with the TXT's user name and fingerprint as the claim;
// the core dials, authenticates and refuses a connection whose proven name or identity is not
// the claimed one (error trace and notice). The local peer's own service is ignored. While a
// service stays announced its address is offered again, first after reofferInitialDelay and
// then at doubling intervals up to reofferMaximumDelay, so that a peer whose connection died
// is dialed again (the core ignores an offer for a peer that is connected). A service that
// vanishes only stops being offered: a connection that lives is untouched, and a connection
// that dies is a death whatever is announced.
//
// What the person at the host should know goes to the core as a notice (source "dns-sd"):
// no daemon can be reached (DaemonUnreachable, with the reason), it is reachable again, the
// service was renamed after a collision, the service is not announced (a loopback address).
//
// Without a reachable avahi-daemon (no D-Bus bus, or no daemon on it) the source says so once
// per Start in a notice and a trace, keeps trying to reach it in the background (a daemon that
// appears later is used, one that restarts is reconnected), and the core goes on with its
// given addresses.
//
// Threading. Start, LocalStatusChanged and Stop come from the host's thread (the core's
// contract); everything else runs on Avahi's threaded poll, whose lock those three take while
// they touch Avahi objects. Offers reach the sink from that thread (the sink is thread-safe).
// Stop joins that thread, so after Stop nothing touches the sink. The getters are safe from
// any thread.
//
// Ownership: the host and the core share the source (shared_ptr). The destructor stops.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkDiscovery.h"
#include "KOVP2PNetwork_export.h"

struct KOVP2PNETWORK_EXPORT KOVP2PDnsSdSettings {
  // Offering a still-announced service again: first delay, doubled up to the maximum.
  std::chrono::milliseconds reofferInitialDelay{2000};
  std::chrono::milliseconds reofferMaximumDelay{60000};
  // Trying again to reach D-Bus when even the bus is missing: first delay, doubled up to
  // the maximum. (With a bus, the Avahi client waits for the daemon by itself.)
  std::chrono::milliseconds reconnectInitialDelay{1000};
  std::chrono::milliseconds reconnectMaximumDelay{30000};
};

class KOVP2PNETWORK_EXPORT KOVP2PNetworkDnsSd : public KOVP2PDiscoverySource {
 public:
  explicit KOVP2PNetworkDnsSd(const KOVP2PDnsSdSettings& settings = KOVP2PDnsSdSettings());
  ~KOVP2PNetworkDnsSd() override;
  KOVP2PNetworkDnsSd(const KOVP2PNetworkDnsSd&) = delete;
  KOVP2PNetworkDnsSd& operator=(const KOVP2PNetworkDnsSd&) = delete;

  // KOVP2PDiscoverySource. Start while started stops first. Start never fails: a source that
  // cannot run says so and keeps trying.
  void Start(KOVP2PDiscoverySink& sink, const KOVP2PLocalAnnouncement& local) override;
  void LocalStatusChanged(const KOVP2PLocalAnnouncement& local) override;
  // Withdraws the service (the daemon sends its goodbye), forgets every found service and
  // the sink, and joins Avahi's thread. Idempotent.
  void Stop() override;

  // For tests and diagnostics. The service name as last committed (after any rename; empty
  // while nothing is published), and whether the daemon answered since the last Start.
  std::string PublishedName() const;
  bool DaemonReachable() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};
