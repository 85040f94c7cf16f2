// A connection offer and its answer: what one peer tells another, through the DHT's inboxes,
// so that both can try every way to reach each other at once (the addresses it listens on
// and those its router maps, and its side of an ICE negotiation). The plain form is sealed
// (Identity/KOVP2PSealing.h) to the recipient and signed by the sender; this header is its
// codec and the decision on one that arrived, both over plain values.
//
// Plain form (integers big-endian; str: u32 length then well-formed UTF-8; bin: u32 length
// then bytes):
//   4 bytes  magic "KOVO"
//   u8       format version (kKOVP2POfferVersion)
//   u8       kind: 1 offer, 2 answer
//   str      the sender's user name, 1..kKOVP2POfferMaxNameBytes (its certificate names it)
//   bin      the recipient's fingerprint: the 32 bytes of the SHA-256 of its certificate
//   bin      nonce: 16 bytes, new for each offer and answer
//   bin      reply: empty in an offer; in an answer the 16 bytes of the offer's nonce
//   u64      time: the sender's clock, milliseconds since 1970
//   u8       address count, 0..kKOVP2POfferMaxAddresses, then each: u8 way (0 an address
//            it listens on, 1 a port its router maps to it) and a str "host:port" (numeric,
//            "[v6]:port"; a mapped one a public IPv4 address)
//   str      its ICE description (Protocol/KOVP2PIceDescription.h), or empty for none
// Nothing may follow. The whole is at most kKOVP2POfferMaxBytes, so that it fits, sealed,
// in the 4 KiB an inbox takes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KOVP2PNetwork_export.h"
#include "Protocol/KOVP2PHandshake.h"
#include "Transport/KOVP2PIceAgent.h"
#include "Transport/KOVP2PNetworkAddress.h"

constexpr uint8_t kKOVP2POfferVersion = 1;
constexpr std::size_t kKOVP2POfferMaxNameBytes = 1024;
constexpr std::size_t kKOVP2POfferMaxAddresses = 12;
constexpr std::size_t kKOVP2POfferMaxBytes = 2816;
constexpr std::size_t kKOVP2POfferNonceBytes = 16;
// How far the sender's clock may be from the recipient's: an older offer is stale (it may be
// a replay from before the recipient's memory of nonces), one from further ahead is refused
// as well.
constexpr int64_t kKOVP2POfferMaxAgeMs = 60000;

struct KOVP2PNETWORK_EXPORT KOVP2POfferedAddress {
  KOVP2PNetworkAddress address;
  bool mapped = false;  // a port the sender's router maps to it
  bool operator==(const KOVP2POfferedAddress& other) const {
    return address == other.address && mapped == other.mapped;
  }
};

struct KOVP2PNETWORK_EXPORT KOVP2POffer {
  enum class Kind : uint8_t { Offer = 1, Answer = 2 };
  Kind kind = Kind::Offer;
  std::string from;       // UTF-8
  std::string to;         // the recipient's fingerprint, 64 lower-case hex digits
  std::string nonce;      // 32 lower-case hex digits
  std::string replyTo;    // an answer: the offer's nonce; an offer: empty
  int64_t timeMs = 0;     // milliseconds since 1970
  std::vector<KOVP2POfferedAddress> addresses;
  std::optional<KOVP2PIceParameters> ice;
};

// Appends the plain form of `offer` to `out`. False, `out` unchanged and `why` set, when a
// field is outside its bounds (too many addresses, a text not UTF-8, a fingerprint or nonce
// of the wrong form, a whole over kKOVP2POfferMaxBytes).
KOVP2PNETWORK_EXPORT bool KOVP2PEncodeOffer(const KOVP2POffer& offer, std::string& out,
                                            std::string& why);
// Reads one plain form. `out` is overwritten only on success; `why` one line otherwise (no
// outside text in it). Never reads outside the bytes nor allocates past the bounds above.
KOVP2PNETWORK_EXPORT bool KOVP2PDecodeOffer(const std::string& plain, KOVP2POffer& out,
                                            std::string& why);

// --- What the recipient makes of an offer or an answer it opened.

struct KOVP2PNETWORK_EXPORT KOVP2POfferFacts {
  KOVP2POffer::Kind kind = KOVP2POffer::Kind::Offer;
  std::string from;               // the name the message claims
  std::string to;                 // the fingerprint it is addressed to
  std::string signerName;         // the user its signer's certificate names
  std::string signerFingerprint;  // that certificate's
  int64_t timeMs = 0;             // the message's time
  int64_t nowMs = 0;              // the recipient's clock
  bool nonceSeen = false;         // its nonce was met before
  bool answersOurOffer = false;   // an answer: its reply is the nonce of an offer we sent to
                                  // its signer and still wait on
  std::string localName;
  std::string localFingerprint;
  std::string pinned;  // the fingerprint the recipient's known peers pin for `from`
  bool strict = false;
  KOVP2PPinRoom room;  // the room the known peers have for a new pin
};

enum class KOVP2POfferVerdict {
  Accepted,          // act on it
  NotForUs,          // addressed to another identity (passed on by someone)
  NameNotCertified,  // the signer's certificate names another user than the message
  Itself,            // written by the local identity or under the local name
  Stale,             // older than kKOVP2POfferMaxAgeMs, or as far ahead
  Replayed,          // its nonce was met before
  PinnedToAnother,   // the name is pinned to another identity
  NotListed,         // strict, and the name is pinned to nobody
  NoRoomForNewName,  // the name is pinned to nobody, and the known peers have no room for it
  NotAwaited,        // an answer to no offer of ours that is still waiting
};

// Checks in this order, the first that fails deciding: the recipient, the certificate's
// name, the local identity, the time, the nonce, the pin, an answer's offer.
KOVP2PNETWORK_EXPORT KOVP2POfferVerdict KOVP2PJudgeOffer(const KOVP2POfferFacts& facts);
// A few words for a trace: "is addressed to another identity", ...
KOVP2PNETWORK_EXPORT const char* KOVP2POfferVerdictText(KOVP2POfferVerdict verdict);
