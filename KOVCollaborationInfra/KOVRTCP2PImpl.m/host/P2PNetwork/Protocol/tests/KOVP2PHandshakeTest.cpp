// The handshake's and trust's decisions over plain values: every verdict a hello can get and
// which check wins when several fail, the pin rule, which connection the deciding side
// keeps, what an agreement shows the module, and which frames are in place in each phase.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocol/KOVP2PHandshake.h"

namespace {

using Verdict = KOVP2PHelloVerdict;
using Phase = KOVP2PConnectionPhase;

const std::string kAlice(64, 'a');  // the local identity
const std::string kBob(64, 'b');
const std::string kEve(64, 'e');

// bob's hello to alice, on a connection whose certificate proves bob, dialed with no claim,
// bob pinned to nobody yet.
KOVP2PHelloFacts BobsHello() {
  KOVP2PHelloFacts facts;
  facts.protocolVersion = kKOVP2PProtocolVersion;
  facts.name = "bob";
  facts.certName = "bob";
  facts.fingerprint = kBob;
  facts.localName = "alice";
  facts.localFingerprint = kAlice;
  return facts;
}

TEST(KOVP2PHandshake, EveryVerdictAHelloCanGet) {
  struct Case {
    const char* what;
    void (*change)(KOVP2PHelloFacts&);
    Verdict verdict;
  } cases[] = {
      {"first contact", [](KOVP2PHelloFacts&) {}, Verdict::FirstContact},
      {"pinned to this identity", [](KOVP2PHelloFacts& f) { f.pinned = kBob; }, Verdict::Known},
      {"pinned to this identity, strict",
       [](KOVP2PHelloFacts& f) { f.pinned = kBob, f.strict = true; }, Verdict::Known},
      {"a true claim of name and identity",
       [](KOVP2PHelloFacts& f) { f.claimedName = "bob", f.claimedFingerprint = kBob; },
       Verdict::FirstContact},
      {"version 2 on a connection of version 2",
       [](KOVP2PHelloFacts& f) { f.protocolVersion = f.connectionVersion = 2; },
       Verdict::FirstContact},
      {"version 2 on a connection of version 1 (a peer of version 1 refuses it too)",
       [](KOVP2PHelloFacts& f) { f.protocolVersion = 2; }, Verdict::OtherVersion},
      {"version 1 on a connection of version 2",
       [](KOVP2PHelloFacts& f) { f.connectionVersion = 2; }, Verdict::OtherVersion},
      {"a name the certificate does not prove", [](KOVP2PHelloFacts& f) { f.certName = "eve"; },
       Verdict::NameNotCertified},
      {"the local peer itself",
       [](KOVP2PHelloFacts& f) {
         f.name = f.certName = "alice";
         f.fingerprint = kAlice;
       },
       Verdict::Itself},
      {"another identity with the local name",
       [](KOVP2PHelloFacts& f) { f.name = f.certName = "alice"; }, Verdict::LocalNameTaken},
      {"claimed another name", [](KOVP2PHelloFacts& f) { f.claimedName = "carol"; },
       Verdict::ClaimNotProven},
      {"claimed another identity", [](KOVP2PHelloFacts& f) { f.claimedFingerprint = kEve; },
       Verdict::ClaimNotProven},
      {"a pinned name with another identity", [](KOVP2PHelloFacts& f) { f.pinned = kEve; },
       Verdict::PinnedToAnother},
      {"strict, and pinned to nobody", [](KOVP2PHelloFacts& f) { f.strict = true; },
       Verdict::NotListed},
      {"a name nobody can read",
       [](KOVP2PHelloFacts& f) { f.name = f.certName = "bob\xE2\x80\xAE"; },
       Verdict::NameUnreadable},
      {"a stranger while pins may be lost",
       [](KOVP2PHelloFacts& f) { f.room.pinsMayBeLost = true; }, Verdict::PinsMayBeLost},
      {"a stranger when the known peers are full",
       [](KOVP2PHelloFacts& f) { f.room.pins = f.room.maxPins = 3; }, Verdict::KnownPeersFull},
      {"a stranger after too many this minute",
       [](KOVP2PHelloFacts& f) { f.room.recentPins = f.room.maxRecentPins = 3; },
       Verdict::TooManyNewPeers},
      {"a known name while pins may be lost and all is full",
       [](KOVP2PHelloFacts& f) {
         f.pinned = kBob;
         f.room = {3, 3, 3, 3, true};
       },
       Verdict::Known},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KOVP2PHelloFacts facts = BobsHello();
    c.change(facts);
    const Verdict verdict = KOVP2PJudgeHello(facts);
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(KOVP2PIsAccepted(verdict),
              c.verdict == Verdict::Known || c.verdict == Verdict::FirstContact);
    EXPECT_EQ(KOVP2PIsStrangerRefused(verdict), c.verdict == Verdict::PinsMayBeLost ||
                                                    c.verdict == Verdict::KnownPeersFull ||
                                                    c.verdict == Verdict::TooManyNewPeers);
  }
}

// With everything wrong at once, the checks decide in their order: a version first (nothing
// else of the hello can be read), then the name's rule, then what the certificate proves,
// then the claim, then the pin; a claim not proven is said even where the pin would refuse
// too.
TEST(KOVP2PHandshake, TheFirstFailingCheckDecides) {
  KOVP2PHelloFacts facts = BobsHello();
  facts.pinned = kEve;
  facts.strict = true;
  EXPECT_EQ(KOVP2PJudgeHello(facts), Verdict::PinnedToAnother);
  facts.claimedFingerprint = kEve;
  EXPECT_EQ(KOVP2PJudgeHello(facts), Verdict::ClaimNotProven);
  facts.name = "alice";  // and the certificate says bob
  EXPECT_EQ(KOVP2PJudgeHello(facts), Verdict::NameNotCertified);
  facts.name = " alice";
  EXPECT_EQ(KOVP2PJudgeHello(facts), Verdict::NameUnreadable);
  facts.protocolVersion = 0;
  EXPECT_EQ(KOVP2PJudgeHello(facts), Verdict::OtherVersion);
}

// A name pinned decides alone; a stranger is refused, in this order, in strict mode, while
// pins may be lost, when the known peers are full, and after too many new ones this minute.
TEST(KOVP2PHandshake, PinsTrustTheFirstIdentityWithinTheirBounds) {
  using Pin = KOVP2PPinVerdict;
  const KOVP2PPinRoom room{2, 3, 4, 5, false};  // room for a pin
  const KOVP2PPinRoom lost{2, 3, 4, 5, true};
  const KOVP2PPinRoom full{3, 3, 4, 5, false};
  const KOVP2PPinRoom busy{2, 3, 5, 5, false};
  const KOVP2PPinRoom none{3, 3, 5, 5, true};
  const struct {
    const char* what;
    std::string pinned;
    std::string fingerprint;
    bool strict;
    KOVP2PPinRoom room;
    Pin verdict;
  } cases[] = {
      {"first contact", "", kBob, false, room, Pin::Pinned},
      {"first contact, strict", "", kBob, true, room, Pin::NotListed},
      {"known", kBob, kBob, false, room, Pin::Known},
      {"known, strict", kBob, kBob, true, room, Pin::Known},
      {"another identity", kBob, kEve, false, room, Pin::Mismatch},
      {"another identity, strict", kBob, kEve, true, room, Pin::Mismatch},
      {"first contact while pins may be lost", "", kBob, false, lost, Pin::PinsMayBeLost},
      {"first contact, full", "", kBob, false, full, Pin::Full},
      {"first contact, too many this minute", "", kBob, false, busy, Pin::TooManyNew},
      {"first contact, everything at once", "", kBob, false, none, Pin::PinsMayBeLost},
      {"first contact, everything at once, strict", "", kBob, true, none, Pin::NotListed},
      {"known, no room at all", kBob, kBob, false, none, Pin::Known},
      {"another identity, no room at all", kBob, kEve, false, none, Pin::Mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KOVP2PJudgePin(c.pinned, c.fingerprint, c.strict, c.room), c.verdict);
  }
  KOVP2PPinRoom justFull = full;
  justFull.pins = 2;
  EXPECT_EQ(KOVP2PJudgePin("", kBob, false, justFull), Pin::Pinned) << "one below the bound";
}

// What TLS agreed on makes the version: a peer that offers or accepts nothing speaks 1.
TEST(KOVP2PHandshake, TheApplicationProtocolAgreedInTlsIsTheConnectionsVersion) {
  EXPECT_EQ(KOVP2PConnectionVersion(""), 1);
  EXPECT_EQ(KOVP2PConnectionVersion("kovp2p/2"), 2);
  EXPECT_EQ(KOVP2PConnectionVersion("kovp2p/3"), 1);
  EXPECT_EQ(KOVP2PConnectionVersion("http/1.1"), 1);
}

// What the refused side is told names the refusing user and the name it claimed.
TEST(KOVP2PHandshake, ARefusalSaysWhyInWordsForTheRefusedSide) {
  const struct {
    Verdict verdict;
    void (*change)(KOVP2PHelloFacts&);
    const char* text;
  } cases[] = {
      {Verdict::PinnedToAnother, [](KOVP2PHelloFacts&) {},
       "this identity is not the one alice knows for bob"},
      {Verdict::NotListed, [](KOVP2PHelloFacts&) {},
       "alice accepts only peers it knows, and bob is not one of them"},
      {Verdict::NameNotCertified, [](KOVP2PHelloFacts& f) { f.certName = "eve"; },
       "the hello names bob but the certificate names eve"},
      {Verdict::LocalNameTaken, [](KOVP2PHelloFacts& f) { f.name = f.certName = "alice"; },
       "alice is the name of this peer"},
      {Verdict::ClaimNotProven, [](KOVP2PHelloFacts& f) { f.claimedName = "carol"; },
       "alice dialed this address for carol"},
      {Verdict::ClaimNotProven, [](KOVP2PHelloFacts& f) { f.claimedFingerprint = kEve; },
       "alice dialed this address for another identity"},
      {Verdict::OtherVersion, [](KOVP2PHelloFacts& f) { f.connectionVersion = 2; },
       "the hello says protocol version 1 on a connection of version 2"},
      {Verdict::NameUnreadable, [](KOVP2PHelloFacts& f) { f.name = f.certName = " bob"; },
       "the name starts with a blank: not a name a person can read"},
      {Verdict::KnownPeersFull, [](KOVP2PHelloFacts&) {}, "alice takes no new names for now"},
      {Verdict::Itself, [](KOVP2PHelloFacts&) {}, ""},
      {Verdict::Known, [](KOVP2PHelloFacts&) {}, ""},
      {Verdict::FirstContact, [](KOVP2PHelloFacts&) {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    KOVP2PHelloFacts facts = BobsHello();
    c.change(facts);
    EXPECT_EQ(KOVP2PRefusalText(c.verdict, facts), c.text);
  }
}

// The smaller fingerprint decides, on both sides alike: exactly one of two peers does.
TEST(KOVP2PHandshake, ExactlyOneOfTwoPeersDecides) {
  EXPECT_TRUE(KOVP2PDecides(kAlice, kBob));
  EXPECT_FALSE(KOVP2PDecides(kBob, kAlice));
  const std::string close = kAlice.substr(0, 63) + "b";
  EXPECT_NE(KOVP2PDecides(kAlice, close), KOVP2PDecides(close, kAlice));
}

// Two connections of one run (simultaneous dials, a duplicate) end with one, the first
// welcomed; a connection of a new run (the peer restarted) is welcomed and replaces what
// was welcomed for the old run.
TEST(KOVP2PHandshake, TheDecidingSideKeepsOneConnectionPerRun) {
  const std::optional<uint64_t> none;
  const struct {
    const char* what;
    std::optional<uint64_t> agreedRun, welcomedRun;
    uint64_t run;
    KOVP2PDecision decision;
  } cases[] = {
      {"the first connection of a peer", none, none, 7, KOVP2PDecision::Welcome},
      {"a second one while the first awaits its answer", none, 7, 7, KOVP2PDecision::Duplicate},
      {"a second one while the first is agreed", 7, none, 7, KOVP2PDecision::Duplicate},
      {"agreed and another welcomed, both of this run", 7, 7, 7, KOVP2PDecision::Duplicate},
      {"a new run while the old one is agreed", 7, none, 8, KOVP2PDecision::Welcome},
      {"a new run while the old one awaits its answer", none, 7, 8,
       KOVP2PDecision::WelcomeReplacingRun},
      {"the agreed run's second while a newer run is welcomed", 7, 8, 7, KOVP2PDecision::Duplicate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KOVP2PDecide(c.agreedRun, c.welcomedRun, c.run), c.decision);
  }
}

TEST(KOVP2PHandshake, AnAgreementShowsBirthsDeathsAndChangesOnlyAsTheyHappen) {
  const std::optional<KOVP2PAgreedPeer> none;
  const KOVP2PAgreedPeer away{7, 1, "away"};
  const struct {
    const char* what;
    std::optional<KOVP2PAgreedPeer> before;
    uint64_t run;
    int32_t status;
    std::string description;
    bool death, birth, status_;
  } cases[] = {
      {"a new peer with the default status", none, 7, 0, "", false, true, false},
      {"a new peer with a status", none, 7, 1, "away", false, true, true},
      {"a new peer with a description only", none, 7, 0, "hi", false, true, true},
      {"the same run again, unchanged", away, 7, 1, "away", false, false, false},
      {"the same run, a changed status", away, 7, 2, "away", false, false, true},
      {"the same run, a changed description", away, 7, 1, "back soon", false, false, true},
      {"a restart with a new run", away, 8, 1, "away", true, true, true},
      {"a restart with the default status", away, 8, 0, "", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const KOVP2PAgreement agreement = KOVP2PAgree(c.before, c.run, c.status, c.description);
    EXPECT_EQ(agreement.death, c.death);
    EXPECT_EQ(agreement.birth, c.birth);
    EXPECT_EQ(agreement.status, c.status_);
  }
}

// A hello only before the agreement begins, a welcome only while it is under way (held
// while the pin is written), status, messages and sessions only once agreed; heartbeats and
// goodbyes in any phase.
TEST(KOVP2PHandshake, FramesAreInPlaceOnlyInTheirPhase) {
  using Route = KOVP2PFrameRoute;
  using Kind = KOVP2PFrameKind;
  const Route out = Route::OutOfPlace;
  const std::vector<Phase> phases = {Phase::Authenticated, Phase::Pinning, Phase::Introduced,
                                     Phase::Agreed};
  const struct {
    Kind kind;
    uint8_t reason;
    std::vector<Route> routes;  // in the phases above
  } cases[] = {
      {Kind::Heartbeat,
       0,
       {Route::Heartbeat, Route::Heartbeat, Route::Heartbeat, Route::Heartbeat}},
      {Kind::Goodbye, 0, {Route::Leaving, Route::Leaving, Route::Leaving, Route::Leaving}},
      {Kind::Goodbye, 2, {Route::RefusedBy, Route::RefusedBy, Route::RefusedBy, Route::RefusedBy}},
      {Kind::Goodbye, 200, {Route::Leaving, Route::Leaving, Route::Leaving, Route::Leaving}},
      {Kind::Goodbye, 1, {Route::Dropped, Route::Dropped, Route::Dropped, Route::Dropped}},
      {Kind::Hello, 0, {Route::Hello, out, out, out}},
      {Kind::Welcome, 0, {out, Route::Held, Route::Welcome, out}},
      {Kind::Status, 0, {out, out, out, Route::Agreed}},
      {Kind::Message, 0, {out, out, out, Route::Agreed}},
      {Kind::SessionOpen, 0, {out, out, out, Route::Agreed}},
      {Kind::SessionClose, 0, {out, out, out, Route::Agreed}},
      {Kind::Acknowledge, 0, {out, out, out, Route::Agreed}},
  };
  for (const auto& c : cases) {
    for (size_t i = 0; i < phases.size(); ++i) {
      SCOPED_TRACE("kind " + std::to_string(static_cast<int>(c.kind)) + " reason " +
                   std::to_string(c.reason) + " in phase " + std::to_string(i));
      KOVP2PFrame frame;
      frame.kind = c.kind;
      frame.reason = c.reason;
      EXPECT_EQ(KOVP2PRouteFrame(phases[i], frame), c.routes[i]);
    }
  }
}

}  // namespace
