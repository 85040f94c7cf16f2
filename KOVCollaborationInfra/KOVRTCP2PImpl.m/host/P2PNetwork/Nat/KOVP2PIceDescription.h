// One side's part of an ICE negotiation, as text: what a later step seals into a DHT offer or
// answer, and what the other side's agent takes. Made by KOVP2PIceAgent from its gathered
// candidates; read from outside bytes by Parse(), which checks everything before keeping it.
//
//   ice1
//   ufrag <4 to 256 ice-chars>
//   pwd <22 to 256 ice-chars>
//   cand <an RFC 5245 candidate-attribute: "candidate:1 1 UDP 2013266431 10.0.0.2 4000 typ host">
//   mapped <public IPv4>:<port>        a TCP port mapped on the router (plain TCP+TLS path)
//
// Lines end in "\n"; "cand" and "mapped" lines may repeat (at most kMaxCandidates and
// kMaxMapped), the others appear once, in this order. The whole is at most kMaxBytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KOVP2PNat_export.h"

struct KOVP2PNAT_EXPORT KOVP2PNatEndpoint {
  std::string address;  // numeric IPv4, or IPv6 without brackets
  uint16_t port = 0;
  bool operator==(const KOVP2PNatEndpoint& o) const {
    return address == o.address && port == o.port;
  }
  // "198.51.101.11:4000", "[2001:db8::2]:4000"
  std::string ToString() const;
};

struct KOVP2PNAT_EXPORT KOVP2PIceDescription {
  static constexpr std::size_t kMaxBytes = 4096;
  static constexpr std::size_t kMaxCandidates = 24;
  static constexpr std::size_t kMaxMapped = 4;
  static constexpr std::size_t kMaxCandidateChars = 256;

  std::string ufrag;
  std::string pwd;
  std::vector<std::string> candidates;  // each starting "candidate:"
  std::vector<KOVP2PNatEndpoint> mapped;

  std::string Format() const;
  // True and `out` filled when `text` is a well-formed description; otherwise false, `out`
  // untouched and `why` one line saying what was wrong (no outside text in it).
  static bool Parse(const std::string& text, KOVP2PIceDescription& out, std::string& why);
};
