// One side's ICE parameters (Transport/KOVP2PIceAgent.h) as text: what a connection offer or
// answer carries (Protocol/KOVP2POffer.h) and the other side's agent takes. Parse() reads it
// from outside bytes and checks everything before keeping it.
//
//   ice1
//   ufrag <4 to 256 ice-chars>
//   pwd <22 to 256 ice-chars>
//   cand <an RFC 5245 candidate-attribute: "candidate:1 1 UDP 2013266431 10.0.0.2 4000 typ host">
//
// Lines end in "\n"; "cand" lines may repeat (at most KOVP2PIceParameters::kMaxCandidates,
// each at most kMaxCandidateChars), the others appear once, in this order. The whole is at
// most kKOVP2PIceDescriptionMaxBytes.
#pragma once
#include <cstddef>
#include <string>

#include "KOVP2PNetwork_export.h"
#include "Transport/KOVP2PIceAgent.h"

constexpr std::size_t kKOVP2PIceDescriptionMaxBytes = 4096;

KOVP2PNETWORK_EXPORT std::string KOVP2PFormatIceDescription(const KOVP2PIceParameters& parameters);
// True and `out` filled when `text` is a well-formed description; otherwise false, `out`
// untouched and `why` one line saying what was wrong (no outside text in it).
KOVP2PNETWORK_EXPORT bool KOVP2PParseIceDescription(const std::string& text,
                                                    KOVP2PIceParameters& out, std::string& why);
