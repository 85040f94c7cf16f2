// What a peer announces about itself in DNS-SD, and how a browsing peer reads it back. Plain
// functions on strings, without Avahi: the DNS-SD source (KOVP2PNetworkDnsSd.h) publishes what
// KOVP2PDnsSdTxtStrings makes and hands the core what KOVP2PDnsSdReadTxt accepts.
//
// A peer publishes one service of type "_kovrtc._tcp" on its listening port, named after its
// user (DNS-SD renames it on a collision, "bob #2"), with these TXT strings:
//   v=<protocol version>  user=<user name, UTF-8>  status=<status code>
//   desc=<status description, UTF-8, cut to fit>  fp=<SHA-256 fingerprint, lower-case hex>
// The service name is never taken as the user's name: a browsing peer claims the name of
// "user" and the identity of "fp", and the core's connection proves or disproves both.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkDiscovery.h"
#include "KOVP2PNetwork_export.h"

inline constexpr char kKOVP2PDnsSdServiceType[] = "_kovrtc._tcp";
// The longest string of a TXT record ("key=value") and the longest service instance name.
constexpr size_t kKOVP2PDnsSdMaxTxtString = 255;
constexpr size_t kKOVP2PDnsSdMaxServiceName = 63;

// The service instance name for `userName`: the name cut to 63 bytes (KOVCutUtf8); "kovrtc" for an
// empty name.
KOVP2PNETWORK_EXPORT std::string KOVP2PDnsSdServiceName(const std::string& userName);

// The TXT strings announcing `local`, in the order above, each at most 255 bytes. The
// description is cut to fit; a user name too long for one string, or empty, is left out (the
// peer then claims no name, and its fingerprint alone is checked).
KOVP2PNETWORK_EXPORT std::vector<std::string> KOVP2PDnsSdTxtStrings(
    const KOVP2PLocalAnnouncement& local);

// What a browsing peer takes from a service's TXT strings.
struct KOVP2PNETWORK_EXPORT KOVP2PDnsSdClaim {
  uint16_t protocolVersion = 0;
  std::string userName;     // empty: the service claims no name
  std::string fingerprint;  // lower-case hex, 64 digits
};

// Reads the TXT strings of a resolved service. Keys are matched without regard to case and
// only the first string of a key counts, as DNS-SD has it. True when the service is a peer
// this core can dial: "v" is a decimal protocol version equal to `expectedVersion`, "fp" is
// 64 hex digits (taken in lower case) and "user", when present, is a name a person can read
// (KOVP2PPeerNameProblem). Otherwise false with `why` saying what is wrong in words (outside
// text escaped), `out` unchanged.
KOVP2PNETWORK_EXPORT bool KOVP2PDnsSdReadTxt(const std::vector<std::string>& strings,
                                             uint16_t expectedVersion, KOVP2PDnsSdClaim& out,
                                             std::string& why);
