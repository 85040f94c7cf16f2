// Connection offers and answers: their plain form read back as written, every malformed form
// refused whole, and the recipient's decision on one it opened, case by case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocol/KOVP2POffer.h"

namespace {

// Checks how a connection offer is written, read back and judged. One valid offer is the starting
// point of the encoding and decoding tests, and the refusal tables spoil it one way at a time, so
// that a refusal can be put down to that change. The judging test does not use encoded bytes: it
// starts from a set of facts that is accepted and alters them row by row. Some rows give two
// grounds for refusal at once and so fix which verdict comes first.
const std::string kAlice = std::string(63, 'a') + "1";
// Like kAlice, 64 characters that are all lower-case hex digits. The form matters, since a
// recipient of 64 capitals is refused below.
const std::string kBob = std::string(63, 'b') + "2";
const std::string kNonce = "00112233445566778899aabbccddeeff";
const std::string kOther = "ffeeddccbbaa99887766554433221100";

// Valid as it stands, and the tests depend on that: if a rule came to refuse something in here,
// the rows that expect a refusal would pass for the wrong reason. Encoded() on the plain offer
// would then fail and show it.
KOVP2POffer Offer() {
  KOVP2POffer offer;
  offer.from = "alice \xE2\x98\x95";
  offer.to = kBob;
  offer.nonce = kNonce;
  // Needs more than 32 bits, so a time cut short on the way would not read back the same.
  offer.timeMs = 1767225600123;
  // The flag marks a mapped address. Only the public one carries it, as a private address with the
  // flag set is refused.
  offer.addresses = {{{"10.201.1.2", 7001}, false},
                     {{"2001:db8:1::2", 7001}, false},
                     {{"198.51.101.11", 7001}, true}};
  KOVP2PIceParameters ice;
  ice.ufrag = "Ab3+";
  ice.pwd = "0123456789abcdefABCDEF";
  ice.candidates = {"candidate:1 1 UDP 2013266431 10.201.1.2 40000 typ host"};
  offer.ice = ice;
  return offer;
}

std::string Encoded(const KOVP2POffer& offer) {
  std::string plain, why;
  EXPECT_TRUE(KOVP2PEncodeOffer(offer, plain, why)) << why;
  return plain;
}

TEST(KOVP2POfferTest, WhatIsWrittenReadsBackTheSame) {
  KOVP2POffer answer = Offer();
  // An answer must name the nonce it replies to and an offer must not, so kind and replyTo change
  // together. Dropping the ICE part and the addresses also covers the absent and the empty form of
  // each.
  answer.kind = KOVP2POffer::Kind::Answer;
  answer.replyTo = kOther;
  answer.ice.reset();
  answer.addresses.clear();
  for (const KOVP2POffer& written : {Offer(), answer}) {
    const std::string plain = Encoded(written);
    KOVP2POffer read;
    std::string why;
    ASSERT_TRUE(KOVP2PDecodeOffer(plain, read, why)) << why;
    EXPECT_EQ(read.kind, written.kind);
    EXPECT_EQ(read.from, written.from);
    EXPECT_EQ(read.to, written.to);
    EXPECT_EQ(read.nonce, written.nonce);
    EXPECT_EQ(read.replyTo, written.replyTo);
    EXPECT_EQ(read.timeMs, written.timeMs);
    EXPECT_EQ(read.addresses, written.addresses);
    // Must hold before the block below, which reads `written.ice` after testing only `read.ice`.
    ASSERT_EQ(read.ice.has_value(), written.ice.has_value());
    if (read.ice) {
      EXPECT_EQ(read.ice->candidates, written.ice->candidates);
    }
    // Compares bytes and so reaches what the checks above leave out: a ufrag or pwd read back
    // differently would show here.
    EXPECT_EQ(Encoded(read), plain) << "one plain form for one offer";
  }
}

TEST(KOVP2POfferTest, AnOfferOutsideItsBoundsIsNotWritten) {
  const struct {
    const char* what;
    // Each change is made to a fresh Offer(), so the rows do not affect one another and may stand
    // in any order.
    void (*change)(KOVP2POffer&);
  } cases[] = {
      {"no name", [](KOVP2POffer& o) { o.from.clear(); }},
      {"a name not UTF-8", [](KOVP2POffer& o) { o.from = "\xFF"; }},
      {"a name too long", [](KOVP2POffer& o) { o.from.assign(kKOVP2POfferMaxNameBytes + 1, 'n'); }},
      {"a recipient in capitals", [](KOVP2POffer& o) { o.to = std::string(64, 'B'); }},
      {"a short nonce", [](KOVP2POffer& o) { o.nonce = "0011"; }},
      {"an offer that replies", [](KOVP2POffer& o) { o.replyTo = kOther; }},
      {"an answer that does not", [](KOVP2POffer& o) { o.kind = KOVP2POffer::Kind::Answer; }},
      {"a mapped private address",
       [](KOVP2POffer& o) { o.addresses.push_back({{"10.0.0.1", 7001}, true}); }},
      {"a name for an address", [](KOVP2POffer& o) { o.addresses.push_back({{"host", 7001}, false}); }},
      {"port 0", [](KOVP2POffer& o) { o.addresses.push_back({{"10.0.0.1", 0}, false}); }},
      {"the any address", [](KOVP2POffer& o) { o.addresses.push_back({{"0.0.0.0", 7001}, false}); }},
      {"too many addresses",
       [](KOVP2POffer& o) {
         o.addresses.assign(kKOVP2POfferMaxAddresses + 1, {{"10.0.0.1", 7001}, false});
       }},
      {"too many candidates for the whole",
       [](KOVP2POffer& o) {
         // The number of candidates stays at the allowed maximum, so the count is not what is
         // wrong. Each line is 54 + 60 = 114 characters, and together they make the offer too
         // large.
         o.ice->candidates.assign(KOVP2PIceParameters::kMaxCandidates,
                                  "candidate:1 1 UDP 2013266431 10.201.1.2 40000 typ host" +
                                      std::string(60, 'x'));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KOVP2POffer offer = Offer();
    c.change(offer);
    // The marker shows that a refusal leaves the output as it was and does not clear it or write
    // half an offer.
    std::string plain = "kept", why;
    EXPECT_FALSE(KOVP2PEncodeOffer(offer, plain, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(plain, "kept");
  }
}

TEST(KOVP2POfferTest, AMalformedPlainFormIsRefusedWhole) {
  const std::string good = Encoded(Offer());
  // Offsets into the good form: magic 0-3, version 4, kind 5, the name's length 6-9.
  auto with = [&good](size_t at, char byte) {
    // Works on a copy, so `good` stays intact for the later rows. The name here is 9 bytes long;
    // with its length read high byte first, a 1 at offset 6 makes that 0x01000009, or 16777225
    // bytes, far more than follow.
    std::string changed = good;
    changed[at] = byte;
    return changed;
  };
  const struct {
    const char* what;
    std::string plain;
  } cases[] = {
      {"nothing", ""},
      {"another magic", with(0, 'X')},
      {"another version", with(4, 2)},
      {"another kind", with(5, 3)},
      {"a name longer than what follows", with(6, 1)},
      {"a trailing byte", good + '\0'},
      {"too long for an offer", good + std::string(kKOVP2POfferMaxBytes, '\0')},
      {"cut short", good.substr(0, good.size() - 1)},
      {"cut after the header", good.substr(0, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KOVP2POffer read;
    read.from = "untouched";
    std::string why;
    EXPECT_FALSE(KOVP2PDecodeOffer(c.plain, read, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(read.from, "untouched");
  }
  // Every cut of the good form is refused.
  for (size_t length = 0; length < good.size(); ++length) {
    // Runs from the empty string to one byte short of the whole, so a cut inside any field or
    // between two fields must be noticed.
    KOVP2POffer read;
    std::string why;
    EXPECT_FALSE(KOVP2PDecodeOffer(good.substr(0, length), read, why)) << length;
  }
}

TEST(KOVP2POfferTest, TheRecipientsDecisionCaseByCase) {
  using Verdict = KOVP2POfferVerdict;
  // The accepted starting point: addressed to the local identity, signed under the name it claims,
  // 1.5 s old, and from a name not pinned yet. A row changes only what its case needs.
  auto facts = [] {
    KOVP2POfferFacts f;
    f.from = "alice";
    f.to = kBob;
    f.signerName = "alice";
    f.signerFingerprint = kAlice;
    f.timeMs = 1000000;
    // The age is judged against this clock in both directions: 59000 ms ahead still passes, while
    // 60001 ms ahead or behind is stale.
    f.nowMs = 1000000 + 1500;
    f.localName = "bob";
    f.localFingerprint = kBob;
    return f;
  };
  const struct {
    const char* what;
    void (*change)(KOVP2POfferFacts&);
    Verdict verdict;
  } cases[] = {
      {"a first contact", [](KOVP2POfferFacts&) {}, Verdict::Accepted},
      {"a known peer", [](KOVP2POfferFacts& f) { f.pinned = kAlice; }, Verdict::Accepted},
      {"a known peer in strict mode",
       [](KOVP2POfferFacts& f) {
         f.pinned = kAlice;
         f.strict = true;
       },
       Verdict::Accepted},
      {"an answer to our offer",
       [](KOVP2POfferFacts& f) {
         // Being an answer is not enough. Without the flag below, the same facts give NotAwaited
         // further down.
         f.kind = KOVP2POffer::Kind::Answer;
         f.answersOurOffer = true;
       },
       Verdict::Accepted},
      {"from a clock 59 s ahead", [](KOVP2POfferFacts& f) { f.timeMs = f.nowMs + 59000; },
       Verdict::Accepted},
      {"passed on from another recipient", [](KOVP2POfferFacts& f) { f.to = kAlice; },
       Verdict::NotForUs},
      {"a name its certificate does not name", [](KOVP2POfferFacts& f) { f.from = "carol"; },
       Verdict::NameNotCertified},
      {"signed by this identity",
       [](KOVP2POfferFacts& f) { f.signerFingerprint = kBob; }, Verdict::Itself},
      {"claiming the local name",
       [](KOVP2POfferFacts& f) { f.from = f.signerName = "bob"; }, Verdict::Itself},
      {"older than a minute", [](KOVP2POfferFacts& f) { f.timeMs = f.nowMs - 60001; },
       Verdict::Stale},
      {"from a clock a minute ahead", [](KOVP2POfferFacts& f) { f.timeMs = f.nowMs + 60001; },
       Verdict::Stale},
      {"a nonce met before", [](KOVP2POfferFacts& f) { f.nonceSeen = true; }, Verdict::Replayed},
      {"a replay that is stale too",
       [](KOVP2POfferFacts& f) {
         // Two grounds at once: the nonce was seen, and time 0 is 1001500 ms before now. Staleness
         // must be the one reported.
         f.nonceSeen = true;
         f.timeMs = 0;
       },
       Verdict::Stale},
      {"a name pinned to another identity", [](KOVP2POfferFacts& f) { f.pinned = kBob + "x"; },
       Verdict::PinnedToAnother},
      {"strict, a name pinned to nobody", [](KOVP2POfferFacts& f) { f.strict = true; },
       Verdict::NotListed},
      {"a new name, the known peers full",
       [](KOVP2POfferFacts& f) { f.room.pins = f.room.maxPins = 3; }, Verdict::NoRoomForNewName},
      {"a new name, as many pinned this minute as may be",
       [](KOVP2POfferFacts& f) { f.room.recentPins = f.room.maxRecentPins = 3; },
       Verdict::NoRoomForNewName},
      {"a known peer, the known peers full",
       [](KOVP2POfferFacts& f) {
         // Room counts only for a name that is still to be pinned, so a peer already pinned is
         // accepted even with 3 of 3 places taken.
         f.pinned = kAlice;
         f.room.pins = f.room.maxPins = 3;
       },
       Verdict::Accepted},
      {"an answer nobody waits on",
       [](KOVP2POfferFacts& f) { f.kind = KOVP2POffer::Kind::Answer; }, Verdict::NotAwaited},
      {"an answer from an impostor",
       [](KOVP2POfferFacts& f) {
         // Nobody waits on this answer either, as answersOurOffer is not set, yet the mismatch
         // with the pinned identity must win over NotAwaited.
         f.kind = KOVP2POffer::Kind::Answer;
         f.pinned = kBob + "x";
       },
       Verdict::PinnedToAnother},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KOVP2POfferFacts f = facts();
    c.change(f);
    EXPECT_EQ(KOVP2PJudgeOffer(f), c.verdict);
    // Each verdict reached in the table must have a text of its own and not the bare "?".
    EXPECT_STRNE(KOVP2POfferVerdictText(KOVP2PJudgeOffer(f)), "?");
  }
}

}  // namespace
