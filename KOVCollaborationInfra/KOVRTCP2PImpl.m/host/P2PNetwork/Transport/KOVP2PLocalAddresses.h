// The one walk of this machine's interfaces and their addresses: what discovery sources
// publish (the DHT's records) and where they announce (the DNS-SD service's interface).
#pragma once
#include <string>
#include <vector>

#include "KOVP2PNetwork_export.h"
#include "Transport/KOVP2PNetworkAddress.h"

struct KOVP2PNETWORK_EXPORT KOVP2PLocalAddress {
  std::string interfaceName;
  unsigned interfaceIndex = 0;  // 0 when the system no longer knows the interface
  bool ipv6 = false;
  std::string address;  // the IP literal, as inet_ntop writes it
  bool up = false;
  bool loopback = false;
  bool linkLocal = false;  // an IPv6 link-local address (fe80::/10)
};

// Every IPv4 and IPv6 address of every interface, in the system's order, whether the
// interface is up or not. Empty when the system cannot tell.
KOVP2PNETWORK_EXPORT std::vector<KOVP2PLocalAddress> KOVP2PLocalAddresses();

// Where a listener on `listenHost`:`port` is reached from elsewhere, at most `most`: for
// "0.0.0.0" the IPv4 addresses of the interfaces that are up, for "::" their IPv4 and IPv6
// addresses (loopback and IPv6 link-local left out in both); for any other host, that host.
KOVP2PNETWORK_EXPORT std::vector<KOVP2PNetworkAddress> KOVP2PReachableAddresses(
    const std::string& listenHost, uint16_t port, size_t most);

// The IP literal `host` as inet_ntop writes it ("0:0::1" gives "::1"), or empty when it is
// no IP literal.
KOVP2PNETWORK_EXPORT std::string KOVP2PCanonicalAddress(const std::string& host);
