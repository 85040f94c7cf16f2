/*
 * Reads the interface list through getifaddrs and copies it into plain values, so the system's
 * list can be freed before returning. KOVP2PReachableAddresses filters that walk for a wildcard
 * listener and skips it for a specific host. KOVP2PCanonicalAddress touches no interface: it only
 * parses and reprints one literal.
 */
#include "Transport/KOVP2PLocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

std::vector<KOVP2PLocalAddress> KOVP2PLocalAddresses() {
  std::vector<KOVP2PLocalAddress> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // getifaddrs may list an interface without an address, so this test must come before sa_family
    // is read.
    if (!entry->ifa_addr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    KOVP2PLocalAddress address;
    address.interfaceName = entry->ifa_name;
    address.interfaceIndex = ::if_nametoindex(entry->ifa_name);
    address.ipv6 = family == AF_INET6;
    address.up = (entry->ifa_flags & IFF_UP) != 0;
    address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ipv6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      address.linkLocal = IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    } else {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                  sizeof text);
    }
    address.address = text;
    found.push_back(address);
  }
  ::freeifaddrs(list);
  return found;
}

std::string KOVP2PCanonicalAddress(const std::string& host) {
  unsigned char binary[sizeof(in6_addr)];
  char text[INET6_ADDRSTRLEN] = {};
  for (int family : {AF_INET, AF_INET6}) {
    if (::inet_pton(family, host.c_str(), binary) == 1 &&
        ::inet_ntop(family, binary, text, sizeof text)) {
      return text;
    }
  }
  return std::string();
}

std::vector<KOVP2PNetworkAddress> KOVP2PReachableAddresses(const std::string& listenHost,
                                                           uint16_t port, size_t most) {
  // An empty host counts as a wildcard too and, not being "::", gets IPv4 addresses only.
  if (!listenHost.empty() && listenHost != "0.0.0.0" && listenHost != "::") {
    return {KOVP2PNetworkAddress{listenHost, port}};
  }
  std::vector<KOVP2PNetworkAddress> found;
  for (const KOVP2PLocalAddress& local : KOVP2PLocalAddresses()) {
    // Counts the addresses kept, not those skipped; a `most` of 0 gives an empty list.
    if (found.size() == most) break;
    if (!local.up || local.loopback || (local.ipv6 && (listenHost != "::" || local.linkLocal))) {
      continue;
    }
    found.push_back(KOVP2PNetworkAddress{local.address, port});
  }
  return found;
}
