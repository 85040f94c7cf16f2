// What kind of address a process listens on or a peer offers, for the decisions that depend
// on where an address leads: ask the router for a mapping or not, accept a mapped address
// or not, tell a connection that came in through the mapping from one of the LAN.
#pragma once
#include <string>

#include "KOVP2PNetwork_export.h"

enum class KOVP2PAddressKind {
  kInvalid,   // not a numeric IPv4 or IPv6 address
  kAny4,      // 0.0.0.0
  kPrivate4,  // 10/8, 172.16/12, 192.168/16, 100.64/10 (carrier-grade NAT)
  kLoopback,  // 127/8, ::1
  kPublic4,   // any other IPv4 address
  kIpv6,      // any IPv6 address other than ::1 (an IPv4 address mapped into IPv6 is IPv4)
};

// An IPv4 address written as an IPv6 one ("::ffff:10.0.0.2", as a dual-stack socket reports
// an IPv4 peer) is classified, and read by the functions below, as the IPv4 address it is.
KOVP2PNETWORK_EXPORT KOVP2PAddressKind KOVP2PClassifyAddress(const std::string& address);
// "an invalid address", "the any address", "private", "loopback", "public", "IPv6".
KOVP2PNETWORK_EXPORT const char* KOVP2PAddressKindName(KOVP2PAddressKind kind);
// "IPv4" or "IPv6" for a numeric address, "?" for anything else.
KOVP2PNETWORK_EXPORT const char* KOVP2PAddressFamily(const std::string& address);
