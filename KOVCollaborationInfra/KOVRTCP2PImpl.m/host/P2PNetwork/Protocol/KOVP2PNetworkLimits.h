// How much of each field a peer may send, and so how large a frame of each kind can be: the
// bounds that let a receiver refuse what is too large from a frame's header, before it holds
// the body. The local side keeps to the same limits when it sends (the core answers
// E_INVALIDARG beyond them), so a peer of this version never sends what another refuses.
//
//   status description    at most 4,096 bytes of UTF-8 (a sentence or a few; what the
//                         discovery records carry of it is shorter still)
//   message type          at most 1,024 bytes of UTF-8 (a media type or a service name)
//   user name             at most 256 bytes of UTF-8 (KOVP2PPeerName.h says which)
//   goodbye text          at most 1,024 bytes of UTF-8 (version 2: why a connection is
//                         refused, naming two users at most; the sender cuts a longer one)
//
// Before a connection is agreed its peer has proved only that it holds some key: a frame then
// has a body of at most kKOVP2PMaxUnagreedFrameBodyBytes. The largest frame that comes before
// the agreement is a hello with the longest name and description, 4,374 bytes; 8 KiB holds it
// with room for what a later version of the protocol adds to its hello, and is what a
// connection can make the core hold before it is agreed, beside TLS's own buffers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "KOVP2PNetwork_export.h"
#include "Protocol/KOVP2PNetworkFrames.h"
#include "Protocol/KOVP2PPeerName.h"

constexpr size_t kKOVP2PMaxDescriptionBytes = 4096;
constexpr size_t kKOVP2PMaxMessageTypeBytes = 1024;
constexpr size_t kKOVP2PMaxGoodbyeTextBytes = 1024;

// Body of a hello with the longest name and description: version, instance, name, status,
// description (KOVP2PNetworkFrames.h).
constexpr size_t kKOVP2PLargestHelloBodyBytes =
    2 + 8 + 4 + kKOVP2PMaxPeerNameBytes + 4 + 4 + kKOVP2PMaxDescriptionBytes;
constexpr size_t kKOVP2PMaxUnagreedFrameBodyBytes = 8 * 1024;
static_assert(kKOVP2PLargestHelloBodyBytes <= kKOVP2PMaxUnagreedFrameBodyBytes,
              "a hello must fit before the agreement");

// The largest body a frame of `kind` (the header's kind byte) can have by its fields' limits,
// in either version, or SIZE_MAX when its kind alone does not bound it (a message's payload,
// a kind this version does not know: the frame limit bounds those).
KOVP2PNETWORK_EXPORT size_t KOVP2PLargestBodyOfKind(uint8_t kind);

// Empty when every field of `frame` is within its limit; else what is over it, for a trace:
// "a status description of 5000 bytes (at most 4096)".
KOVP2PNETWORK_EXPORT std::string KOVP2PFieldOverLimit(const KOVP2PFrame& frame);
