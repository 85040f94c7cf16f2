/*
 * Sorts a numeric address into the kinds the NAT code tells apart, and names a kind for messages.
 * The text is tried as IPv4 first and then as IPv6; no name lookup takes place, so a host name is
 * invalid.
 */
#include "KOVP2PNatAddress.h"

#include <arpa/inet.h>

#include <cstdint>

KOVP2PNatAddressKind KOVP2PClassifyAddress(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    const uint32_t a = ntohl(v4.s_addr);
    auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    if (a == 0) return KOVP2PNatAddressKind::kAny4;
    if (in(0x7F000000u, 8)) return KOVP2PNatAddressKind::kLoopback;
    if (in(0x0A000000u, 8) || in(0xAC100000u, 12) || in(0xC0A80000u, 16) ||
        in(0x64400000u, 10)) {
      return KOVP2PNatAddressKind::kPrivate4;
    }
    return KOVP2PNatAddressKind::kPublic4;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6) ? KOVP2PNatAddressKind::kLoopback
                                     : KOVP2PNatAddressKind::kIpv6;
  }
  return KOVP2PNatAddressKind::kInvalid;
}

const char* KOVP2PNatAddressKindName(KOVP2PNatAddressKind kind) {
  switch (kind) {
    case KOVP2PNatAddressKind::kAny4:
      return "the any address";
    case KOVP2PNatAddressKind::kPrivate4:
      return "private";
    case KOVP2PNatAddressKind::kLoopback:
      return "loopback";
    case KOVP2PNatAddressKind::kPublic4:
      return "public";
    case KOVP2PNatAddressKind::kIpv6:
      return "IPv6";
    case KOVP2PNatAddressKind::kInvalid:
      break;
  }
  // Placed after the switch so that a value outside the enum also gets a text.
  return "an invalid address";
}
