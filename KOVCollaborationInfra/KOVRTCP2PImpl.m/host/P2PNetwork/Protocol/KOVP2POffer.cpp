/*
 * Encodes, decodes and judges the offers and answers by which two peers propose a connection. The
 * encoder turns hex fields into raw bytes and writes a magic, a version and the fields in fixed
 * order; the decoder reads the same order, repeats the checks and restores the hex. Neither
 * touches its output unless everything passes. Judging is a separate step on facts the caller has
 * gathered, such as the signer's identity and whether the nonce was met before, and its result can
 * be put into words for a message.
 */
#include "Protocol/KOVP2POffer.h"

#include <cstring>

#include "KOVText.h"
#include "Protocol/KOVP2PIceDescription.h"
#include "Protocol/KOVP2PNetworkFields.h"
#include "Transport/KOVP2PAddressKind.h"

namespace {

constexpr char kMagic[4] = {'K', 'O', 'V', 'O'};
// As hex this is twice as long: 64 digits.
constexpr std::size_t kFingerprintBytes = 32;
// The byte before each address on the wire is one of these two; the decoder refuses other values.
constexpr uint8_t kListened = 0;
constexpr uint8_t kMapped = 1;

// `hex` as `count` bytes, or false.
bool BytesOfHex(const std::string& hex, std::size_t count, std::vector<uint8_t>& out) {
  // The length is tested first, so text of the wrong size is refused without being converted.
  return hex.size() == 2 * count && KOVBytesOfHex(hex, KOVHexCase::Lower, out);
}

// A numeric address and a port other than 0; a mapped one public IPv4.
bool UsableAddress(const KOVP2POfferedAddress& offered) {
  const KOVP2PAddressKind kind = KOVP2PClassifyAddress(offered.address.host);
  return offered.address.port != 0 && kind != KOVP2PAddressKind::kInvalid &&
         kind != KOVP2PAddressKind::kAny4 &&
         (!offered.mapped || kind == KOVP2PAddressKind::kPublic4);
}

}  // namespace

// Finds the first problem in the whole offer before building any bytes. The bytes go into a local
// buffer and are appended to `out` at the end, so a failure leaves `out` as it was.
bool KOVP2PEncodeOffer(const KOVP2POffer& offer, std::string& out, std::string& why) {
  std::vector<uint8_t> to, nonce, reply;
  const bool answer = offer.kind == KOVP2POffer::Kind::Answer;
  const char* problem = nullptr;
  if (offer.kind != KOVP2POffer::Kind::Offer && !answer) {
    problem = "neither an offer nor an answer";
  } else if (offer.from.empty() || offer.from.size() > kKOVP2POfferMaxNameBytes ||
             !KOVIsUtf8(offer.from)) {
    problem = "the sender's name is empty, too long or not UTF-8";
  } else if (!BytesOfHex(offer.to, kFingerprintBytes, to)) {
    problem = "the recipient is not 64 lower-case hex digits";
  } else if (!BytesOfHex(offer.nonce, kKOVP2POfferNonceBytes, nonce) ||
             (answer ? !BytesOfHex(offer.replyTo, kKOVP2POfferNonceBytes, reply)
                     : !offer.replyTo.empty())) {
    problem = "a nonce is not 32 lower-case hex digits, or an offer replies";
  } else if (offer.addresses.size() > kKOVP2POfferMaxAddresses) {
    problem = "too many addresses";
  }
  for (const KOVP2POfferedAddress& offered : offer.addresses) {
    // An earlier problem is kept, so `why` names the first one found.
    if (!problem && !UsableAddress(offered)) problem = "an address is not one to offer";
  }
  if (problem) {
    why = problem;
    return false;
  }
  std::vector<uint8_t> bytes(kMagic, kMagic + sizeof kMagic);
  kovp2pfields::BodyWriter w(bytes);
  w.U8(kKOVP2POfferVersion);
  w.U8(static_cast<uint8_t>(offer.kind));
  w.Text(offer.from);
  w.Bytes(to.data(), to.size());
  w.Bytes(nonce.data(), nonce.size());
  // For an offer `reply` is empty, which writes a length of 0 and nothing more; the field itself
  // is there in both kinds, so the layout stays the same.
  w.Bytes(reply.data(), reply.size());
  // A negative time keeps its bit pattern through the unsigned form, and the decoder casts it
  // back.
  w.Unsigned(static_cast<uint64_t>(offer.timeMs), 8);
  w.U8(static_cast<uint8_t>(offer.addresses.size()));
  for (const KOVP2POfferedAddress& offered : offer.addresses) {
    w.U8(offered.mapped ? kMapped : kListened);
    w.Text(offered.address.ToString());
  }
  // Missing ICE parameters are written as an empty text, which the decoder reads as none. Leaving
  // the field out instead would make the decoder refuse the offer as too short.
  w.Text(offer.ice ? KOVP2PFormatIceDescription(*offer.ice) : std::string());
  // The limit covers the whole form, magic included, just as the decoder measures it.
  if (bytes.size() > kKOVP2POfferMaxBytes) {
    why = "the offer is longer than its bound";
    return false;
  }
  out.append(bytes.begin(), bytes.end());
  return true;
}

// Reads into locals and moves the result to `out` last, so a refused text changes only `why`. The
// reasons are fixed strings and carry nothing from the input.
bool KOVP2PDecodeOffer(const std::string& plain, KOVP2POffer& out, std::string& why) {
  const auto refuse = [&why](const char* reason) {
    why = reason;
    return false;
  };
  if (plain.size() > kKOVP2POfferMaxBytes) return refuse("longer than an offer may be");
  const auto* data = reinterpret_cast<const uint8_t*>(plain.data());
  // The size test must come first, since memcmp reads all four bytes.
  if (plain.size() < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
    return refuse("not an offer or an answer");
  }
  kovp2pfields::BodyReader in(data + sizeof kMagic, plain.size() - sizeof kMagic);
  uint8_t version = 0, kind = 0, count = 0;
  uint64_t time = 0;
  std::vector<uint8_t> to, nonce, reply;
  KOVP2POffer offer;
  // The version is settled before the other fields are read, because their layout holds for this
  // version only.
  if (!in.U8(version) || version != kKOVP2POfferVersion) return refuse("an unknown version");
  if (!in.U8(kind) || !in.Text(offer.from) || !in.Bytes(to) || !in.Bytes(nonce) ||
      !in.Bytes(reply) || !in.U64(time) || !in.U8(count)) {
    return refuse(in.BadText() ? "a text is not well-formed UTF-8" : "too short");
  }
  // Checked on the raw byte, so the cast below yields one of the two known kinds.
  if (kind != static_cast<uint8_t>(KOVP2POffer::Kind::Offer) &&
      kind != static_cast<uint8_t>(KOVP2POffer::Kind::Answer)) {
    return refuse("neither an offer nor an answer");
  }
  offer.kind = static_cast<KOVP2POffer::Kind>(kind);
  const bool answer = offer.kind == KOVP2POffer::Kind::Answer;
  if (offer.from.empty() || offer.from.size() > kKOVP2POfferMaxNameBytes) {
    return refuse("the sender's name is empty or too long");
  }
  // An answer must carry the nonce it replies to and an offer must carry none, matching what the
  // encoder accepts.
  if (to.size() != kFingerprintBytes || nonce.size() != kKOVP2POfferNonceBytes ||
      reply.size() != (answer ? kKOVP2POfferNonceBytes : 0)) {
    return refuse("a fingerprint or a nonce of the wrong size");
  }
  if (count > kKOVP2POfferMaxAddresses) return refuse("too many addresses");
  for (uint8_t i = 0; i < count; ++i) {
    uint8_t way = 0;
    std::string text;
    KOVP2POfferedAddress offered;
    if (!in.U8(way) || !in.Text(text)) {
      return refuse(in.BadText() ? "a text is not well-formed UTF-8" : "too short");
    }
    // Set before the test below because UsableAddress reads it; a `way` that is neither value is
    // refused there, so the false it gives here does not survive.
    offered.mapped = way == kMapped;
    if ((way != kListened && way != kMapped) || !KOVP2PParseAddress(text, offered.address) ||
        offered.address.ToString() != text || !UsableAddress(offered)) {
      return refuse("an address is not one to offer");
    }
    offer.addresses.push_back(offered);
  }
  std::string ice;
  if (!in.Text(ice)) return refuse(in.BadText() ? "a text is not well-formed UTF-8" : "too short");
  // The ICE text is the last field; anything after it is refused before the ICE text is parsed.
  if (!in.AtEnd()) return refuse("bytes after the end");
  if (!ice.empty()) {
    KOVP2PIceParameters parameters;
    std::string iceWhy;
    // The parser's own reason, with its line number, is dropped in favour of a fixed one.
    if (!KOVP2PParseIceDescription(ice, parameters, iceWhy)) return refuse("a malformed ICE description");
    offer.ice = std::move(parameters);
  }
  offer.to = KOVHex(to.data(), to.size());
  offer.nonce = KOVHex(nonce.data(), nonce.size());
  offer.replyTo = KOVHex(reply.data(), reply.size());
  offer.timeMs = static_cast<int64_t>(time);
  out = std::move(offer);
  return true;
}

// The checks run in order and the first that fails gives the verdict, so moving one changes what
// is reported for an offer with several faults. Identity comes first, then time and nonce, then
// the known peers, and last whether an answer was expected.
KOVP2POfferVerdict KOVP2PJudgeOffer(const KOVP2POfferFacts& facts) {
  using Verdict = KOVP2POfferVerdict;
  if (facts.to != facts.localFingerprint) return Verdict::NotForUs;
  // The name written in the offer counts only if it is the signer's name as well.
  if (facts.signerName != facts.from) return Verdict::NameNotCertified;
  // Either a matching fingerprint or a matching name is enough, so another identity that uses this
  // peer's name is refused here too.
  if (facts.signerFingerprint == facts.localFingerprint || facts.from == facts.localName) {
    return Verdict::Itself;
  }
  const int64_t age = facts.nowMs - facts.timeMs;
  if (age > kKOVP2POfferMaxAgeMs || age < -kKOVP2POfferMaxAgeMs) return Verdict::Stale;
  // A repeated offer outside the time window is already stale, so the nonce decides only for those
  // within it.
  if (facts.nonceSeen) return Verdict::Replayed;
  switch (KOVP2PJudgePin(facts.pinned, facts.signerFingerprint, facts.strict, facts.room)) {
    case KOVP2PPinVerdict::Mismatch:
      return Verdict::PinnedToAnother;
    case KOVP2PPinVerdict::NotListed:
      return Verdict::NotListed;
    // Three different pin results share one verdict; the caller cannot tell them apart from it.
    case KOVP2PPinVerdict::PinsMayBeLost:
    case KOVP2PPinVerdict::Full:
    case KOVP2PPinVerdict::TooManyNew:
      return Verdict::NoRoomForNewName;
    // Both a known name and a newly pinned one go on to the last check.
    case KOVP2PPinVerdict::Known:
    case KOVP2PPinVerdict::Pinned:
      break;
  }
  // Only answers can fail here; an offer needs no earlier message from this side.
  if (facts.kind == KOVP2POffer::Kind::Answer && !facts.answersOurOffer) return Verdict::NotAwaited;
  return Verdict::Accepted;
}

// Each text is a predicate, to be put after a subject such as "the offer".
const char* KOVP2POfferVerdictText(KOVP2POfferVerdict verdict) {
  switch (verdict) {
    case KOVP2POfferVerdict::Accepted:
      return "is accepted";
    case KOVP2POfferVerdict::NotForUs:
      return "is addressed to another identity";
    case KOVP2POfferVerdict::NameNotCertified:
      return "claims a name its certificate does not name";
    case KOVP2POfferVerdict::Itself:
      return "comes from this peer itself";
    case KOVP2POfferVerdict::Stale:
      // The 60 s is written out here, so a change to kKOVP2POfferMaxAgeMs must be made in this
      // text as well.
      return "is stale (its time is more than 60 s from this clock)";
    case KOVP2POfferVerdict::Replayed:
      return "is a replay (its nonce was met before)";
    case KOVP2POfferVerdict::PinnedToAnother:
      return "comes from an identity other than the one known for that name";
    case KOVP2POfferVerdict::NotListed:
      return "comes from a name not listed in the known peers";
    case KOVP2POfferVerdict::NoRoomForNewName:
      return "comes from a new name the known peers have no room for now";
    case KOVP2POfferVerdict::NotAwaited:
      return "answers no offer this peer waits on";
  }
  // Reached only by a value outside the listed verdicts. The switch has no default, so a compiler
  // can warn when a new verdict has no text.
  return "?";
}
