// Delivery on connections of protocol version 2, over an in-memory network: messages
// numbered, acknowledged once the host has kept them, sent again when their peer is back
// (after a cut connection, or its restart) and handed once, reported when it is not back in
// time or the local peer stops; the refused side told why; and a peer of version 1, spoken
// to as before.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Identity/KOVP2PNetworkKnownPeers.h"
#include "Identity/KOVP2PUserFiles.h"
#include "Peers/KOVP2PReceipts.h"
#include "tests/NetworkTestSupport.h"
#include "tests/TraceCapture.h"

namespace {

using namespace kovnet_test;
using Kind = KOVP2PNetworkNotice::Kind;
using FrameKind = KOVP2PFrameKind;

std::string Text(const Seen& seen) { return std::string(seen.bytes.begin(), seen.bytes.end()); }
std::string Text(const KOVP2PFrame& frame) {
  return std::string(frame.payload.begin(), frame.payload.end());
}

HRESULT SendText(NetPeer& from, const std::string& to, const std::string& text) {
  return from.peer()->SendToPeer(U(to), '0', U(""),
                                 reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size()));
}

// The texts of the messages `peer`'s module was handed from `from`, in order.
std::vector<std::string> TextsFrom(const NetPeer& peer, const std::string& from) {
  std::vector<std::string> texts;
  for (const Seen& seen : peer.recorder->seen) {
    if (seen.className == kMessage && seen.name == from) texts.push_back(Text(seen));
  }
  return texts;
}

// The sequence numbers and texts of message frames.
std::vector<std::pair<uint64_t, std::string>> Numbered(const std::vector<KOVP2PFrame>& frames) {
  std::vector<std::pair<uint64_t, std::string>> numbered;
  for (const KOVP2PFrame& frame : frames) numbered.emplace_back(frame.sequence, Text(frame));
  return numbered;
}

// The notices of `kind` among what `peer`'s core reported.
std::vector<KOVP2PNetworkNotice> Reported(const NetPeer& peer, Kind kind) {
  std::vector<KOVP2PNetworkNotice> of;
  for (const auto& notice : peer.reports) {
    if (notice.kind == kind) of.push_back(notice);
  }
  return of;
}

TEST(KOVP2PReceipts, EachMessageOfASendersRunIsNewOnceAndARunOrIdentityNotSeenStartsAnew) {
  const std::string bob(64, 'b'), otherBob(64, 'c');
  struct Arrival {
    uint64_t run;
    uint64_t sequence;
    const std::string* fingerprint;
  };
  const struct {
    const char* what;
    std::vector<Arrival> before;
    Arrival message;
    bool isNew;
  } cases[] = {
      {"the first of a run, whatever its number", {}, {7, 5, &bob}, true},
      {"the next", {{7, 1, &bob}}, {7, 2, &bob}, true},
      {"a copy of the last", {{7, 1, &bob}, {7, 2, &bob}}, {7, 2, &bob}, false},
      {"a copy of an older one", {{7, 1, &bob}, {7, 2, &bob}}, {7, 1, &bob}, false},
      {"after a gap (the sender forgot those)", {{7, 1, &bob}}, {7, 4, &bob}, true},
      {"a new run of the sender, with a number already seen", {{7, 9, &bob}}, {8, 3, &bob}, true},
      {"the old run again, once a new one came", {{7, 9, &bob}, {8, 1, &bob}}, {7, 10, &bob}, true},
      {"another identity with that name", {{7, 9, &bob}}, {7, 9, &otherBob}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KOVP2PReceipts receipts;
    for (const Arrival& a : c.before) receipts.Receive({"bob", a.run, a.sequence}, *a.fingerprint);
    const Arrival& m = c.message;
    EXPECT_EQ(receipts.Receive({"bob", m.run, m.sequence}, *m.fingerprint), c.isNew);
  }
}

TEST(KOVP2PReceipts, WhatIsHandedIsAcknowledgedOncePerSenderAndAnOldRunCountsForNothing) {
  const std::string fingerprint(64, 'b');
  KOVP2PReceipts receipts;
  for (uint64_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(receipts.Receive({"bob", 7, n}, fingerprint));
    ASSERT_TRUE(receipts.Receive({"carol", 9, n}, fingerprint));
  }
  EXPECT_TRUE(receipts.Acknowledge().empty()) << "nothing handed yet";
  receipts.Handed({"bob", 7, 1});
  receipts.Handed({"bob", 7, 2});
  receipts.Handed({"carol", 9, 1});
  auto acknowledged = receipts.Acknowledge();
  ASSERT_EQ(acknowledged.size(), 2u);
  EXPECT_EQ(acknowledged[0].name, "bob");
  EXPECT_EQ(acknowledged[0].run, 7u);
  EXPECT_EQ(acknowledged[0].sequence, 2u);
  EXPECT_EQ(acknowledged[1].name, "carol");
  EXPECT_EQ(acknowledged[1].sequence, 1u);
  EXPECT_TRUE(receipts.Acknowledge().empty()) << "said once";
  EXPECT_EQ(receipts.Acknowledged("bob", 7), 2u);
  EXPECT_EQ(receipts.Acknowledged("bob", 8), 0u) << "another run";
  EXPECT_EQ(receipts.Acknowledged("dave", 7), 0u);

  // bob comes back with a new run: what is handed of his old one afterwards is no news.
  ASSERT_TRUE(receipts.Receive({"bob", 8, 1}, fingerprint));
  receipts.Handed({"bob", 7, 3});
  EXPECT_TRUE(receipts.Acknowledge().empty());
  receipts.Handed({"bob", 8, 1});
  acknowledged = receipts.Acknowledge();
  ASSERT_EQ(acknowledged.size(), 1u);
  EXPECT_EQ(acknowledged[0].run, 8u);
  EXPECT_EQ(acknowledged[0].sequence, 1u);
}

// alice, a core on the in-memory network, and the peers that talk to her.
class Delivery : public ::testing::Test {
 protected:
  void SetUp() override { network = KOVP2PMemoryNetwork::Make(); }
  std::unique_ptr<NetPeer> Core(const std::string& name,
                                const std::function<void(KOVP2PNetworkConfig&)>& adjust = nullptr) {
    return std::make_unique<NetPeer>(name, adjust, network);
  }
  // A scripted `name` of `version` agreed with `core`, its identity in `keys`.
  std::unique_ptr<ScriptedPeer> Agreed(NetPeer& core, const std::string& name, uint16_t version,
                                       const TempDir& keys, uint64_t instance = 42) {
    auto peer = std::make_unique<ScriptedPeer>(name, keys.path(), version);
    peer->SetCoreFingerprint(core.core->Fingerprint());
    peer->SetInstance(instance);
    EXPECT_TRUE(peer->ConnectTlsMemory(*network, core.core->BoundPort()));
    EXPECT_TRUE(peer->Introduce(name));
    EXPECT_TRUE(WaitFor({&core}, [&] { return core.IsPresent(name); }));
    return peer;
  }
  std::shared_ptr<KOVP2PMemoryNetwork> network;
};

// What the first peers spoke: no application protocol in TLS, frames of version 1, messages
// without numbers, no acknowledgement, goodbyes without words.
TEST_F(Delivery, APeerOfVersionOneIsSpokenToAsBefore) {
  auto alice = Core("alice");
  Up(*alice);
  TempDir keys;
  auto bob = Agreed(*alice, "bob", 1, keys);
  EXPECT_EQ(bob->TheirHello().version, 1);
  EXPECT_EQ(bob->TheirHello().protocolVersion, 1);

  KOVP2PFrame hi;
  hi.kind = FrameKind::Message;
  hi.messageKind = '0';
  hi.payload = {'h', 'i'};
  bob->Send(hi);
  ASSERT_TRUE(WaitFor({alice.get()}, [&] { return alice->Count(kMessage, "bob") == 1; }));
  EXPECT_EQ(TextsFrom(*alice, "bob"), std::vector<std::string>{"hi"});
  ASSERT_EQ(S_OK, SendText(*alice, "bob", "one"));
  ASSERT_EQ(S_OK, SendText(*alice, "bob", "two"));
  const auto messages = bob->ReadFrames(FrameKind::Message, 2);
  ASSERT_EQ(messages.size(), 2u);
  for (const KOVP2PFrame& message : messages) EXPECT_EQ(message.version, 1);
  EXPECT_EQ(Text(messages[0]), "one");
  EXPECT_EQ(Text(messages[1]), "two");

  // Stop says goodbye at once (nothing waits for an acknowledgement from a peer of version
  // 1), after nothing but version-1 frames: an acknowledgement would not even decode.
  ASSERT_EQ(S_OK, alice->peer()->Stop());
  const auto goodbyes = bob->ReadFrames(FrameKind::Goodbye, 1);
  ASSERT_EQ(goodbyes.size(), 1u);
  EXPECT_EQ(goodbyes[0].version, 1);
  EXPECT_EQ(goodbyes[0].reason, static_cast<uint8_t>(KOVP2PGoodbyeReason::Leaving));
  for (const KOVP2PFrame& frame : bob->Seen()) {
    EXPECT_TRUE(frame.kind == FrameKind::Message || frame.kind == FrameKind::Heartbeat ||
                frame.kind == FrameKind::Goodbye)
        << static_cast<int>(frame.kind);
  }
  DeliverOnce({alice.get()});
  EXPECT_TRUE(Reported(*alice, Kind::NotDelivered).empty());

  // Refused, it is told in version 1's words: a reason, no text.
  Up(*alice);
  TempDir otherKeys;
  ScriptedPeer impostor("bob", otherKeys.path(), 1);
  ASSERT_TRUE(impostor.ConnectTlsMemory(*network, alice->core->BoundPort()));
  impostor.SetCoreFingerprint(alice->core->Fingerprint());
  EXPECT_FALSE(impostor.Introduce("bob"));
  EXPECT_EQ(impostor.GoodbyeReason(), static_cast<int>(KOVP2PGoodbyeReason::Refused));
  EXPECT_EQ(impostor.GoodbyeText(), "");
}

TEST_F(Delivery, MessagesAreNumberedAndAcknowledgedOnlyOnceTheHostHasKeptThem) {
  auto alice = Core("alice", [](KOVP2PNetworkConfig& c) { c.hostAcknowledges = true; });
  Up(*alice);
  TempDir keys;
  auto bob = Agreed(*alice, "bob", 2, keys);
  EXPECT_EQ(bob->TheirHello().version, 2);
  EXPECT_EQ(bob->TheirHello().protocolVersion, 2);

  // Handed, not acknowledged: the host did not say it kept them.
  bob->SendText(1, "one");
  bob->SendText(2, "two");
  ASSERT_TRUE(WaitFor({alice.get()}, [&] { return alice->Count(kMessage, "bob") == 2; }));
  bob->SendText(3, "three");
  ASSERT_TRUE(WaitFor({alice.get()}, [&] { return alice->Count(kMessage, "bob") == 3; }));
  alice->core->Acknowledge();
  // The first acknowledgement covers all three: none went out before the host's word.
  const auto acknowledgements = bob->ReadFrames(FrameKind::Acknowledge, 1);
  ASSERT_EQ(acknowledgements.size(), 1u);
  EXPECT_EQ(acknowledgements[0].sequence, 3u);

  // Copies, as after a lost connection, are handed nothing; the next one is.
  bob->SendText(2, "two again");
  bob->SendText(3, "three again");
  bob->SendText(4, "four");
  ASSERT_TRUE(WaitFor({alice.get()}, [&] { return alice->Count(kMessage, "bob") == 4; }));
  DeliverOnce({alice.get()});
  EXPECT_EQ(TextsFrom(*alice, "bob"), (std::vector<std::string>{"one", "two", "three", "four"}));

  // alice numbers hers from 1.
  ASSERT_EQ(S_OK, SendText(*alice, "bob", "a"));
  ASSERT_EQ(S_OK, SendText(*alice, "bob", "b"));
  EXPECT_EQ(Numbered(bob->ReadFrames(FrameKind::Message, 2)),
            (std::vector<std::pair<uint64_t, std::string>>{{1, "a"}, {2, "b"}}));
  // An acknowledgement of a message never sent is a fault of the peer's.
  TraceCapture traces;
  bob->SendAcknowledgement(3);
  EXPECT_TRUE(bob->WaitClosed());
  EXPECT_TRUE(traces.Has(3, "acknowledged message 3, never sent")) << traces.All();
}

// alice has a thousand messages of her own queued for bob, who reads slowly, when her host
// keeps one of his: her acknowledgement overtakes them (his forgets on it), though never
// the frames of the agreement.
TEST(DeliveryQueue, AnAcknowledgementGoesAheadOfTheMessagesQueuedBeforeIt) {
  auto network = KOVP2PMemoryNetwork::Make(4096);  // little room in the pipes
  NetPeer alice("alice", nullptr, network);
  Up(alice);
  TempDir keys;
  ScriptedPeer bob("bob", keys.path(), 2);
  bob.SetCoreFingerprint(alice.core->Fingerprint());
  ASSERT_TRUE(bob.ConnectTlsMemory(*network, alice.core->BoundPort()));
  ASSERT_TRUE(bob.Introduce("bob"));
  ASSERT_TRUE(WaitFor({&alice}, [&] { return alice.IsPresent("bob"); }));
  const std::string filler(200, 'q');
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(S_OK, SendText(alice, "bob", filler));
  bob.SendText(1, "keep this");
  ASSERT_TRUE(WaitFor({&alice}, [&] { return alice.Count(kMessage, "bob") == 1; }));
  ASSERT_EQ(bob.ReadFrames(FrameKind::Acknowledge, 1).size(), 1u);
  size_t messagesBefore = 0;
  for (const KOVP2PFrame& frame : bob.Seen()) messagesBefore += frame.kind == FrameKind::Message;
  EXPECT_LT(messagesBefore, 500u) << "the acknowledgement waited behind alice's messages";
  EXPECT_EQ(bob.ReadFrames(FrameKind::Message, 1000 - messagesBefore).size(),
            1000 - messagesBefore);
}

// bob's connection goes, with messages he has not acknowledged: when he is back with the
// same identity, they go again first, in order; a bob who restarted (another run, which
// remembers nothing) gets every one still unacknowledged.
TEST_F(Delivery, WhatIsNotAcknowledgedGoesAgainWhenTheSameIdentityIsBack) {
  auto alice = Core("alice");
  Up(*alice);
  TempDir keys;
  auto bob = Agreed(*alice, "bob", 2, keys);
  for (const char* text : {"m1", "m2", "m3"}) ASSERT_EQ(S_OK, SendText(*alice, "bob", text));
  ASSERT_EQ(bob->ReadFrames(FrameKind::Message, 3).size(), 3u);
  bob->SendAcknowledgement(1);
  // Once alice has this, she has read the acknowledgement before it.
  bob->SendText(1, "from bob");
  ASSERT_TRUE(WaitFor({alice.get()}, [&] { return alice->Count(kMessage, "bob") == 1; }));
  bob.reset();  // the connection drops
  ASSERT_TRUE(WaitFor({alice.get()}, [&] { return alice->Count(kDeath, "bob") == 1; }));
  ASSERT_TRUE(
      WaitFor({alice.get()}, [&] { return !Reported(*alice, Kind::Unacknowledged).empty(); }));
  const KOVP2PNetworkNotice waiting = Reported(*alice, Kind::Unacknowledged)[0];
  EXPECT_EQ(waiting.name, "bob");
  EXPECT_EQ(waiting.count, 2u);
  EXPECT_EQ(waiting.window, alice->config.resendWindow);

  using Sent = std::vector<std::pair<uint64_t, std::string>>;
  bob = Agreed(*alice, "bob", 2, keys);  // the same run, back
  EXPECT_EQ(Numbered(bob->ReadFrames(FrameKind::Message, 2)), (Sent{{2, "m2"}, {3, "m3"}}));
  // Told again, on the new connection, what alice acknowledged of his run (ahead of what
  // else is queued, so read on the way).
  std::vector<uint64_t> acknowledged;
  for (const KOVP2PFrame& frame : bob->Seen()) {
    if (frame.kind == FrameKind::Acknowledge) acknowledged.push_back(frame.sequence);
  }
  EXPECT_EQ(acknowledged, std::vector<uint64_t>{1});
  ASSERT_EQ(S_OK, SendText(*alice, "bob", "m4"));
  EXPECT_EQ(Numbered(bob->ReadFrames(FrameKind::Message, 1)), (Sent{{4, "m4"}}));

  bob = Agreed(*alice, "bob", 2, keys, 43);  // restarted
  EXPECT_EQ(Numbered(bob->ReadFrames(FrameKind::Message, 3)),
            (Sent{{2, "m2"}, {3, "m3"}, {4, "m4"}}));
  ASSERT_TRUE(WaitFor({alice.get()}, [&] { return alice->Count(kBirth, "bob") == 3; }));
  EXPECT_EQ(alice->About("bob"),
            (std::vector<std::string>{kBirth, kMessage, kDeath, kBirth, kDeath, kBirth}));
  // Acknowledged: nothing is left to report when alice stops.
  bob->SendAcknowledgement(4);
  bob->SendText(1, "all here");
  ASSERT_TRUE(WaitFor({alice.get()}, [&] { return alice->Count(kMessage, "bob") == 2; }));
  ASSERT_EQ(S_OK, alice->peer()->Stop());
  DeliverOnce({alice.get()});
  EXPECT_TRUE(Reported(*alice, Kind::NotDelivered).empty());
}

// The messages kept for their peers count against the bound in all, those of a peer gone
// within its window too: past it, SendToPeer refuses for any peer, and an acknowledgement
// makes room again.
TEST_F(Delivery, WhatWaitsForAcknowledgementsIsBoundedInAll) {
  const std::string text(100, 'm');
  const size_t frame =
      kKOVP2PFrameHeaderBytes + KOVP2PMessageBodySize(2, 0, text.size());  // each the same
  auto alice = Core("alice", [&](KOVP2PNetworkConfig& c) { c.maxUnacknowledgedBytes = 3 * frame; });
  Up(*alice);
  TempDir bobKeys, carolKeys;
  auto bob = Agreed(*alice, "bob", 2, bobKeys);
  auto carol = Agreed(*alice, "carol", 2, carolKeys);
  ASSERT_EQ(S_OK, SendText(*alice, "bob", text));
  ASSERT_EQ(S_OK, SendText(*alice, "bob", text));
  ASSERT_EQ(S_OK, SendText(*alice, "carol", text));
  // Written and read, not acknowledged: still kept, so the bound is reached.
  ASSERT_EQ(bob->ReadFrames(FrameKind::Message, 2).size(), 2u);
  ASSERT_EQ(carol->ReadFrames(FrameKind::Message, 1).size(), 1u);
  EXPECT_EQ(E_FAIL, SendText(*alice, "carol", text));
  EXPECT_EQ(E_FAIL, SendText(*alice, "bob", text));

  bob->SendAcknowledgement(1);
  // A refused text is not sent: this goes once, as soon as alice has read bob's word.
  ASSERT_TRUE(WaitFor({alice.get()}, [&] { return SendText(*alice, "carol", text) == S_OK; }));
  EXPECT_EQ(Numbered(carol->ReadFrames(FrameKind::Message, 1)),
            (std::vector<std::pair<uint64_t, std::string>>{{2, text}}));
  // bob goes with his second unacknowledged: it is kept for his return, and counts.
  bob.reset();
  ASSERT_TRUE(WaitFor({alice.get()}, [&] { return alice->Count(kDeath, "bob") == 1; }));
  EXPECT_EQ(E_FAIL, SendText(*alice, "carol", text));
  carol->SendAcknowledgement(2);
  ASSERT_TRUE(WaitFor({alice.get()}, [&] { return SendText(*alice, "carol", text) == S_OK; }));
  EXPECT_EQ(Numbered(carol->ReadFrames(FrameKind::Message, 1)),
            (std::vector<std::pair<uint64_t, std::string>>{{3, text}}));
}

// What can no longer reach bob is reported, with how many and why: his window ran out, alice
// stopped first, or he came back speaking version 1. Each is a notice and an error trace
// that the notice stands for.
TEST_F(Delivery, WhatCannotReachItsPeerIsReportedWithItsCount) {
  struct Case {
    const char* why;
    // What happens to bob's connection once he has read two messages and acknowledged none.
    std::function<void(NetPeer& alice, std::unique_ptr<ScriptedPeer>& bob, const TempDir& keys)>
        then;
  } cases[] = {
      {"window", [](NetPeer&, std::unique_ptr<ScriptedPeer>& bob, const TempDir&) { bob.reset(); }},
      {"stopped", [](NetPeer& alice, std::unique_ptr<ScriptedPeer>&,
                     const TempDir&) { ASSERT_EQ(S_OK, alice.peer()->Stop()); }},
      {"version",
       [this](NetPeer& alice, std::unique_ptr<ScriptedPeer>& bob, const TempDir& keys) {
         bob.reset();
         ASSERT_TRUE(WaitFor({&alice}, [&] { return alice.Count(kDeath, "bob") == 1; }));
         bob = Agreed(alice, "bob", 1, keys);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TraceCapture traces;
    // A window long enough for the version-1 return, short enough to wait for.
    const milliseconds window(std::string(c.why) == "window" ? 300 : 60000);
    auto alice = Core("alice", [&](KOVP2PNetworkConfig& config) { config.resendWindow = window; });
    Up(*alice);
    TempDir keys;
    auto bob = Agreed(*alice, "bob", 2, keys);
    ASSERT_EQ(S_OK, SendText(*alice, "bob", "first"));
    ASSERT_EQ(S_OK, SendText(*alice, "bob", "second"));
    ASSERT_EQ(bob->ReadFrames(FrameKind::Message, 2).size(), 2u);
    c.then(*alice, bob, keys);
    ASSERT_TRUE(
        WaitFor({alice.get()}, [&] { return !Reported(*alice, Kind::NotDelivered).empty(); }));
    const auto undelivered = Reported(*alice, Kind::NotDelivered);
    ASSERT_EQ(undelivered.size(), 1u);
    EXPECT_EQ(undelivered[0].name, "bob");
    EXPECT_EQ(undelivered[0].count, 2u);
    EXPECT_EQ(undelivered[0].reason, c.why);
    EXPECT_TRUE(
        traces.Has(3, std::string("2 messages to \"bob\" were not delivered (") + c.why + ")"))
        << traces.All();
    EXPECT_TRUE(traces.HasNoticeTrace(3));
  }
}

// Once the window ran out, bob back gets none of the old ones, and the numbers go on.
TEST_F(Delivery, APeerBackAfterItsWindowGetsOnlyWhatIsNew) {
  auto alice = Core("alice", [](KOVP2PNetworkConfig& c) { c.resendWindow = milliseconds(100); });
  Up(*alice);
  TempDir keys;
  auto bob = Agreed(*alice, "bob", 2, keys);
  ASSERT_EQ(S_OK, SendText(*alice, "bob", "lost"));
  ASSERT_EQ(bob->ReadFrames(FrameKind::Message, 1).size(), 1u);
  bob.reset();
  ASSERT_TRUE(
      WaitFor({alice.get()}, [&] { return !Reported(*alice, Kind::NotDelivered).empty(); }));
  bob = Agreed(*alice, "bob", 2, keys);
  ASSERT_EQ(S_OK, SendText(*alice, "bob", "new"));
  EXPECT_EQ(Numbered(bob->ReadFrames(FrameKind::Message, 1)),
            (std::vector<std::pair<uint64_t, std::string>>{{2, "new"}}));
}

// alice and bob, both cores, sending to each other while their connection is cut: bob
// dials again, each sends what the other has not acknowledged, and each message reaches the
// other's module once, in order, with nothing reported lost.
TEST_F(Delivery, ACutConnectionLosesNothingAndHandsEachMessageOnce) {
  auto alice = Core("alice");
  Up(*alice);
  auto bob = Core("bob", [&](KOVP2PNetworkConfig& c) { c.peers = {alice->Address()}; });
  Up(*bob);
  ASSERT_TRUE(WaitFor({alice.get(), bob.get()}, [&] {
    return alice->Count(kBirth, "bob") == 1 && bob->Count(kBirth, "alice") == 1;
  }));
  std::vector<std::string> fromAlice, fromBob;
  auto sendRound = [&](int first, int count) {
    for (int i = first; i < first + count; ++i) {
      const std::string a = "alice " + std::to_string(i), b = "bob " + std::to_string(i);
      if (SendText(*alice, "bob", a) == S_OK) fromAlice.push_back(a);
      if (SendText(*bob, "alice", b) == S_OK) fromBob.push_back(b);
    }
  };
  sendRound(0, 200);
  // Some delivered and acknowledged (or their acknowledgement lost in the cut), the rest in
  // the pipes when they are cut.
  ASSERT_TRUE(WaitFor({alice.get(), bob.get()}, [&] {
    return alice->Count(kMessage, "bob") >= 50 && bob->Count(kMessage, "alice") >= 50;
  }));
  network->HoldAll(true);
  sendRound(200, 200);
  ASSERT_EQ(fromAlice.size(), 400u);
  network->CutAll();
  network->HoldAll(false);
  ASSERT_TRUE(WaitFor({alice.get(), bob.get()}, [&] {
    return alice->Count(kBirth, "bob") == 2 && bob->Count(kBirth, "alice") == 2;
  }));
  sendRound(400, 400);
  ASSERT_TRUE(WaitFor({alice.get(), bob.get()}, [&] {
    return TextsFrom(*bob, "alice").size() >= fromAlice.size() &&
           TextsFrom(*alice, "bob").size() >= fromBob.size();
  }));
  DeliverOnce({alice.get(), bob.get()});
  EXPECT_EQ(TextsFrom(*bob, "alice"), fromAlice);
  EXPECT_EQ(TextsFrom(*alice, "bob"), fromBob);
  EXPECT_EQ(alice->Count(kDeath, "bob"), 1);
  EXPECT_EQ(bob->Count(kDeath, "alice"), 1);
  for (NetPeer* p : {alice.get(), bob.get()}) {
    ASSERT_EQ(S_OK, p->peer()->Stop());
    DeliverOnce({p});
    EXPECT_TRUE(Reported(*p, Kind::NotDelivered).empty());
  }
}

// An impostor of bob, a core of version 2, hears why alice refuses it, in alice's words.
TEST_F(Delivery, TheRefusedSideIsToldWhy) {
  TraceCapture traces;
  auto alice = Core("alice");
  {
    KOVP2PKnownPeers known;
    ASSERT_EQ(S_OK, known.Load(alice->storage / KOVP2PUserFilesOf("alice").knownPeers));
    ASSERT_EQ(known.Check("bob", std::string(64, 'f'), false), KOVP2PKnownPeers::Verdict::Pinned);
  }
  Up(*alice);
  auto impostor = Core("bob", [&](KOVP2PNetworkConfig& c) { c.peers = {alice->Address()}; });
  Up(*impostor);
  ASSERT_TRUE(WaitFor({alice.get(), impostor.get()},
                      [&] { return !Reported(*impostor, Kind::RefusedBy).empty(); }));
  const KOVP2PNetworkNotice told = Reported(*impostor, Kind::RefusedBy)[0];
  EXPECT_EQ(told.name, "alice");
  EXPECT_EQ(told.fingerprint, alice->core->Fingerprint());
  EXPECT_EQ(told.reason, "this identity is not the one alice knows for bob");
  EXPECT_TRUE(traces.Has(3, "was refused by \"alice\" at memory:")) << traces.All();
  ASSERT_FALSE(alice->notices.empty());
  EXPECT_EQ(alice->notices[0].kind, Kind::NameRefused);
  EXPECT_EQ(impostor->Count(kBirth, "alice"), 0);
}

}  // namespace
