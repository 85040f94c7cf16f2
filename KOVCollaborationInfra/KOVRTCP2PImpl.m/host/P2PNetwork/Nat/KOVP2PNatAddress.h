// What kind of address a process listens on or a peer offers, for the NAT code's decisions
// (ask the router for a mapping or not; accept an offered address or not).
#pragma once
#include <string>

#include "KOVP2PNat_export.h"

enum class KOVP2PNatAddressKind {
  kInvalid,   // not a numeric IPv4 or IPv6 address
  kAny4,      // 0.0.0.0
  kPrivate4,  // 10/8, 172.16/12, 192.168/16, 100.64/10 (carrier-grade NAT)
  kLoopback,  // 127/8, ::1
  kPublic4,   // any other IPv4 address
  kIpv6,      // any IPv6 address other than ::1
};

KOVP2PNAT_EXPORT KOVP2PNatAddressKind KOVP2PClassifyAddress(const std::string& address);
// "an invalid address", "the any address", "private", "loopback", "public", "IPv6".
KOVP2PNAT_EXPORT const char* KOVP2PNatAddressKindName(KOVP2PNatAddressKind kind);
