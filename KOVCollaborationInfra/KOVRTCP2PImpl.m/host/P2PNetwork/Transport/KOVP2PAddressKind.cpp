/*
 * Sorts numeric address text into kinds by trying it as IPv4 first, mapped IPv6 included, and only
 * then as plain IPv6. inet_pton does the parsing, so a host name is not looked up and comes out as
 * invalid. Classification and the family name share one IPv4 test and so agree on mapped
 * addresses.
 */
#include "Transport/KOVP2PAddressKind.h"

#include <arpa/inet.h>

#include <cstdint>

namespace {
// The IPv4 address `address` stands for ("10.0.0.2", or "::ffff:10.0.0.2"), in host order.
bool Ipv4Of(const std::string& address, uint32_t& out) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    out = ntohl(v4.s_addr);
    return true;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
    out = (uint32_t(v6.s6_addr[12]) << 24) | (uint32_t(v6.s6_addr[13]) << 16) |
          (uint32_t(v6.s6_addr[14]) << 8) | v6.s6_addr[15];
    return true;
  }
  return false;
}
}  // namespace

KOVP2PAddressKind KOVP2PClassifyAddress(const std::string& address) {
  uint32_t a = 0;
  if (Ipv4Of(address, a)) {
    auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    if (a == 0) return KOVP2PAddressKind::kAny4;
    if (in(0x7F000000u, 8)) return KOVP2PAddressKind::kLoopback;
    if (in(0x0A000000u, 8) || in(0xAC100000u, 12) || in(0xC0A80000u, 16) ||
        in(0x64400000u, 10)) {
      return KOVP2PAddressKind::kPrivate4;
    }
    return KOVP2PAddressKind::kPublic4;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    // The IPv6 any address "::" has no kind of its own and comes out as kIpv6.
    return IN6_IS_ADDR_LOOPBACK(&v6) ? KOVP2PAddressKind::kLoopback : KOVP2PAddressKind::kIpv6;
  }
  return KOVP2PAddressKind::kInvalid;
}

const char* KOVP2PAddressKindName(KOVP2PAddressKind kind) {
  switch (kind) {
    case KOVP2PAddressKind::kAny4:
      return "the any address";
    case KOVP2PAddressKind::kPrivate4:
      return "private";
    case KOVP2PAddressKind::kLoopback:
      return "loopback";
    case KOVP2PAddressKind::kPublic4:
      return "public";
    case KOVP2PAddressKind::kIpv6:
      return "IPv6";
    case KOVP2PAddressKind::kInvalid:
      break;
  }
  return "an invalid address";
}

const char* KOVP2PAddressFamily(const std::string& address) {
  uint32_t ignored = 0;
  if (Ipv4Of(address, ignored)) return "IPv4";
  in6_addr v6{};
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 ? "IPv6" : "?";
}
