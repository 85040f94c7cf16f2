// The handshake and the peer table of running cores, over an in-memory network: TLS over
// pipes, no socket. Who gets in under which name, which connection two peers keep, and how
// a peer leaves: with a goodbye, by falling silent, by restarting; and what a full send
// queue does.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Identity/KOVP2PNetworkKnownPeers.h"
#include "Identity/KOVP2PUserFiles.h"
#include "Protocol/KOVP2PHandshake.h"
#include "tests/NetworkTestSupport.h"
#include "tests/TraceCapture.h"

namespace {

using namespace kovnet_test;
using Kind = KOVP2PNetworkNotice::Kind;

std::string Text(const Seen& seen) { return std::string(seen.bytes.begin(), seen.bytes.end()); }

HRESULT SendText(NetPeer& from, const std::string& to, const std::string& text) {
  return from.peer()->SendToPeer(U(to), '0', U(""),
                                 reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size()));
}

// alice, a core on the in-memory network, and the scripted peers that knock at her door.
class InMemory : public ::testing::Test {
 protected:
  void SetUp() override { network = KOVP2PMemoryNetwork::Make(); }
  std::unique_ptr<NetPeer> Core(const std::string& name,
                                const std::function<void(KOVP2PNetworkConfig&)>& adjust = nullptr) {
    return std::make_unique<NetPeer>(name, adjust, network);
  }
  std::shared_ptr<KOVP2PMemoryNetwork> network;
};

TEST_F(InMemory, WhoGetsInUnderWhichName) {
  struct Case {
    const char* what;
    const char* certified;  // the user the scripted peer's certificate names
    const char* helloName;  // the name its hello claims
    bool tls;               // false: the hello goes out in clear, before any TLS
    bool strict;            // alice accepts only names listed beforehand
    bool pinnedToAnother;   // alice knows bob by another identity
    const char* traced;     // alice's error trace, when refused
    int goodbye;            // the goodbye reason the peer reads, -1: none
    bool born;              // alice's module sees the peer
    std::optional<Kind> notice;
  } cases[] = {
      {"a hello after TLS", "bob", "bob", true, false, false, nullptr, -1, true, {}},
      {"a hello before TLS",
       "bob",
       "bob",
       false,
       false,
       false,
       "TLS handshake failed",
       -1,
       false,
       {}},
      {"a name the certificate does not prove",
       "eve",
       "carol",
       true,
       false,
       false,
       "its hello names \"carol\" but its certificate names \"eve\"",
       static_cast<int>(KOVP2PGoodbyeReason::Refused),
       false,
       {}},
      {"a pinned name with another identity", "bob", "bob", true, false, true,
       "is not the one known for that name", static_cast<int>(KOVP2PGoodbyeReason::Refused), false,
       Kind::NameRefused},
      {"strict, and the name is not listed", "bob", "bob", true, true, false,
       "is not listed in the known peers", static_cast<int>(KOVP2PGoodbyeReason::Refused), false,
       Kind::NotListed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceCapture traces;
    auto alice = Core("alice", [&](KOVP2PNetworkConfig& config) {
      config.strictKnownPeers = c.strict;
      config.handshakeTimeout = milliseconds(2000);
    });
    if (c.pinnedToAnother) {
      KOVP2PKnownPeers known;
      ASSERT_EQ(S_OK, known.Load(alice->storage / KOVP2PUserFilesOf("alice").knownPeers));
      ASSERT_EQ(known.Check("bob", std::string(64, 'f'), false), KOVP2PKnownPeers::Verdict::Pinned);
    }
    Up(*alice);
    ScriptedPeer peer(c.certified);
    peer.SetCoreFingerprint(alice->core->Fingerprint());
    ASSERT_TRUE(peer.ConnectMemory(*network, alice->core->BoundPort()));
    if (c.tls) {
      ASSERT_TRUE(peer.Handshake());
      const bool agreed = peer.Introduce(c.helloName);
      EXPECT_EQ(agreed, c.born);
      if (!agreed) {
        EXPECT_EQ(peer.GoodbyeReason(), c.goodbye);
      }
    } else {
      KOVP2PFrame hello;
      hello.kind = KOVP2PFrameKind::Hello;
      hello.protocolVersion = kKOVP2PProtocolVersion;
      hello.instance = 42;
      hello.name = c.helloName;
      peer.Send(hello);
      EXPECT_TRUE(peer.WaitClosed());
    }
    const int births = c.born ? 1 : 0;
    ASSERT_TRUE(WaitFor({alice.get()}, [&] {
      return alice->Count(kBirth, c.helloName) == births &&
             (c.born || alice->core->OpenConnectionCount() == 0);
    }));
    if (c.traced) {
      EXPECT_TRUE(traces.Has(3, c.traced)) << traces.All();
    }
    DeliverOnce({alice.get()});
    ASSERT_EQ(alice->notices.size(), c.notice ? 1u : 0u);
    if (c.notice) {
      EXPECT_EQ(alice->notices[0].kind, *c.notice);
      EXPECT_EQ(alice->notices[0].name, c.helloName);
      EXPECT_EQ(alice->notices[0].fingerprint, peer.Fingerprint());
    }
    EXPECT_EQ(alice->IsPresent(c.helloName), c.born);
  }
}

// Each dials the other at the same moment, round after round: both end with one connection,
// the same one (each side's only open stream is one end of it), and a message goes through.
TEST_F(InMemory, SimultaneousDialsEndWithOneConnectionTheSameOnBothSides) {
  auto alice = Core("alice");
  auto bob = Core("bob");
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    Up(*alice);
    Up(*bob);
    bob->core->DiscoverySink().OfferAddress({alice->AddressValue(), "", "", "test"});
    alice->core->DiscoverySink().OfferAddress({bob->AddressValue(), "", "", "test"});
    ASSERT_TRUE(WaitFor({alice.get(), bob.get()}, [&] {
      return alice->Count(kBirth, "bob") == round && bob->Count(kBirth, "alice") == round &&
             alice->core->OpenConnectionCount() == 1 && bob->core->OpenConnectionCount() == 1;
    }));
    EXPECT_EQ(alice->core->AgreedConnectionCount(), 1u);
    EXPECT_EQ(bob->core->AgreedConnectionCount(), 1u);
    ASSERT_EQ(S_OK, SendText(*alice, "bob", "round " + std::to_string(round)));
    ASSERT_TRUE(
        WaitFor({alice.get(), bob.get()}, [&] { return bob->Count(kMessage, "alice") == round; }));
    EXPECT_EQ(Text(bob->recorder->seen.back()), "round " + std::to_string(round));
    ASSERT_EQ(S_OK, alice->peer()->Stop());
    ASSERT_TRUE(
        WaitFor({alice.get(), bob.get()}, [&] { return bob->Count(kDeath, "alice") == round; }));
    ASSERT_EQ(S_OK, bob->peer()->Stop());
  }
  EXPECT_EQ(alice->Count(kDeath, "bob"), 0) << "a Stop says nothing of the others";
}

// bob is given alice's address twice: both his connections carry the same run, and the side
// that decides keeps the first and refuses the other as a duplicate.
TEST_F(InMemory, ASecondConnectionOfTheSameRunIsRefusedAsADuplicate) {
  TraceCapture traces;
  auto alice = Core("alice");
  Up(*alice);
  auto bob = Core("bob", [&](KOVP2PNetworkConfig& config) {
    config.peers = {alice->Address(), alice->Address()};
  });
  Up(*bob);
  ASSERT_TRUE(WaitFor({alice.get(), bob.get()}, [&] {
    return alice->Count(kBirth, "bob") == 1 && bob->Count(kBirth, "alice") == 1 &&
           alice->core->OpenConnectionCount() == 1 && bob->core->OpenConnectionCount() == 1;
  }));
  EXPECT_TRUE(traces.Has(1, "is a second one with")) << traces.All();
  EXPECT_EQ(alice->About("bob"), std::vector<std::string>{kBirth});
  EXPECT_EQ(bob->About("alice"), std::vector<std::string>{kBirth});
  EXPECT_EQ(network->StreamsOpened(), 2u);
}

// The deciding side (alice here) meets a second connection of bob's: of the same run, or of
// a new one (bob restarted), while the first is agreed or only welcomed. It keeps the first
// and refuses the second as a duplicate (a goodbye saying so), or takes the new run: over
// the agreed old one, a death then a birth; over a welcomed one, just the birth.
TEST_F(InMemory, ASecondConnectionIsADuplicateOrANewRunByTheInstanceItsHelloTells) {
  const struct {
    const char* what;
    bool firstAgreed;  // else only welcomed, its answer held
    uint64_t secondRun;
    bool duplicate;  // the second is refused as one; else the first is let go
    std::vector<std::string> about;
  } cases[] = {
      {"the same run while the first is agreed", true, 42, true, {kBirth}},
      {"the same run while the first is welcomed", false, 42, true, {kBirth}},
      {"a new run while the old one is agreed", true, 43, false, {kBirth, kDeath, kBirth}},
      {"a new run while the old one is welcomed", false, 43, false, {kBirth}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // alice decides when her fingerprint is the smaller: new identities for both until it
    // is (one pair in two).
    std::unique_ptr<TempDir> keys;
    std::unique_ptr<NetPeer> alice;
    for (int tries = 0; tries < 64 && !alice; ++tries) {
      keys = std::make_unique<TempDir>();
      ScriptedPeer probe("bob", keys->path());
      alice = Core("alice");
      ASSERT_EQ(S_OK, alice->core->PrepareIdentity());
      if (!KOVP2PDecides(alice->core->Fingerprint(), probe.Fingerprint())) alice.reset();
    }
    ASSERT_TRUE(alice) << "no identity of alice's below bob's";
    const std::string bobsKeys = keys->path();
    ScriptedPeer first("bob", bobsKeys);
    Up(*alice);
    first.SetCoreFingerprint(alice->core->Fingerprint());
    if (!c.firstAgreed) first.HoldAnswer();
    ASSERT_TRUE(first.ConnectTlsMemory(*network, alice->core->BoundPort()));
    ASSERT_TRUE(first.Introduce("bob"));
    if (c.firstAgreed) {
      ASSERT_TRUE(WaitFor({alice.get()}, [&] { return alice->IsPresent("bob"); }));
    }

    ScriptedPeer second("bob", bobsKeys);
    second.SetCoreFingerprint(alice->core->Fingerprint());
    second.SetInstance(c.secondRun);
    ASSERT_TRUE(second.ConnectTlsMemory(*network, alice->core->BoundPort()));
    EXPECT_EQ(second.Introduce("bob"), !c.duplicate);
    if (c.duplicate) {
      EXPECT_EQ(second.GoodbyeReason(), static_cast<int>(KOVP2PGoodbyeReason::Duplicate));
      if (!c.firstAgreed) first.AnswerWelcome();
      ASSERT_TRUE(WaitFor({alice.get()}, [&] { return alice->IsPresent("bob"); }));
      // The first is the one alice talks to.
      ASSERT_EQ(S_OK, SendText(*alice, "bob", "to the first"));
      const auto messages = first.ReadFrames(KOVP2PFrameKind::Message, 1);
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(std::string(messages[0].payload.begin(), messages[0].payload.end()),
                "to the first");
    } else {
      EXPECT_TRUE(first.WaitClosed()) << "the old run's connection is let go";
    }
    ASSERT_TRUE(WaitFor({alice.get()}, [&] {
      return alice->core->OpenConnectionCount() == 1 &&
             alice->About("bob").size() == c.about.size();
    }));
    EXPECT_EQ(alice->About("bob"), c.about);
  }
}

// A peer that restarts comes back with a new run while its old connection still looks alive:
// its death, then its birth, and the old connection is let go.
TEST_F(InMemory, APeerBackWithANewRunDiesAndIsBornAgain) {
  auto alice = Core("alice");
  Up(*alice);
  TempDir bobsKeys;  // one identity for both runs
  ScriptedPeer first("bob", bobsKeys.path());
  first.SetCoreFingerprint(alice->core->Fingerprint());
  ASSERT_TRUE(first.ConnectTlsMemory(*network, alice->core->BoundPort()));
  ASSERT_TRUE(first.Introduce("bob", 1, "first run"));
  ASSERT_TRUE(WaitFor({alice.get()}, [&] { return alice->Count(kStatus, "bob") == 1; }));

  ScriptedPeer again("bob", bobsKeys.path());
  again.SetCoreFingerprint(alice->core->Fingerprint());
  again.SetInstance(43);
  ASSERT_TRUE(again.ConnectTlsMemory(*network, alice->core->BoundPort()));
  ASSERT_TRUE(again.Introduce("bob", 2, "second run"));
  ASSERT_TRUE(WaitFor({alice.get()}, [&] { return alice->Count(kStatus, "bob") == 2; }));
  EXPECT_EQ(alice->About("bob"),
            (std::vector<std::string>{kBirth, kStatus, kDeath, kBirth, kStatus}));
  EXPECT_TRUE(first.WaitClosed()) << "the old run's connection is let go";
  ASSERT_TRUE(WaitFor({alice.get()}, [&] { return alice->core->OpenConnectionCount() == 1; }));
  int status = 0;
  KOVUnicodeString description;
  ASSERT_EQ(S_OK, alice->peer()->GetPeerStatus(U("bob"), status, description));
  EXPECT_EQ(status, 2);
}

// How an agreed peer leaves, and what alice's module sees of it.
TEST_F(InMemory, AGoodbyeOrSilenceEndsAPeer) {
  struct Case {
    const char* what;
    std::function<void(NetPeer& bob)> leave;
    const char* traced;  // alice's trace of how the connection ended
  } cases[] = {
      {"a goodbye", [](NetPeer& bob) { ASSERT_EQ(S_OK, bob.peer()->Stop()); },
       "ended with a goodbye"},
      {"missed heartbeats", [&](NetPeer&) { network->HoldAll(true); }, "missed its heartbeats"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceCapture traces;
    const auto quick = [](KOVP2PNetworkConfig& config) {
      config.heartbeatInterval = milliseconds(50);
      config.heartbeatMisses = 3;
    };
    auto alice = Core("alice", quick);
    Up(*alice);
    auto bob = Core("bob", [&](KOVP2PNetworkConfig& config) {
      quick(config);
      config.peers = {alice->Address()};
    });
    Up(*bob);
    ASSERT_TRUE(WaitFor({alice.get(), bob.get()}, [&] {
      return alice->Count(kBirth, "bob") == 1 && bob->Count(kBirth, "alice") == 1;
    }));
    c.leave(*bob);
    ASSERT_TRUE(
        WaitFor({alice.get(), bob.get()}, [&] { return alice->Count(kDeath, "bob") == 1; }));
    EXPECT_TRUE(traces.Has(1, c.traced)) << traces.All();
    EXPECT_FALSE(alice->IsPresent("bob"));
    network->HoldAll(false);
  }
}

// A peer that stops reading makes alice's queue for it fill: sending then fails at once,
// without waiting or dropping what was accepted; once the peer reads again, everything that
// was accepted arrives in order and sending works again.
TEST(InMemoryQueue, AFullSendQueueRefusesAndLosesNothing) {
  auto network = KOVP2PMemoryNetwork::Make(4096);  // little room in the pipes
  NetPeer alice(
      "alice", [](KOVP2PNetworkConfig& config) { config.maxQueuedFrames = 8; }, network);
  Up(alice);
  NetPeer bob(
      "bob", [&](KOVP2PNetworkConfig& config) { config.peers = {alice.Address()}; }, network);
  Up(bob);
  ASSERT_TRUE(WaitFor({&alice, &bob}, [&] { return alice.Count(kBirth, "bob") == 1; }));
  network->HoldAll(true);
  const std::string filler(1000, 'q');
  int accepted = 0;
  // Until the queue stays full: for a moment after a refusal the network thread may still
  // move what waits into the pipe, which then takes no more.
  for (int refused = 0; refused < 5 && accepted < 1000;) {
    if (SendText(alice, "bob", std::to_string(accepted) + filler) == S_OK) {
      ++accepted;
      refused = 0;
    } else {
      ++refused;
      WaitFor(
          {&alice, &bob}, [] { return false; }, milliseconds(10));
    }
  }
  ASSERT_LT(accepted, 1000) << "the queue never filled";
  EXPECT_EQ(E_FAIL, SendText(alice, "bob", "refused too"));
  EXPECT_TRUE(alice.IsPresent("bob")) << "a full queue is no death";
  network->HoldAll(false);
  ASSERT_TRUE(WaitFor({&alice, &bob}, [&] { return bob.Count(kMessage, "alice") == accepted; }));
  int next = 0;
  for (const Seen& seen : bob.recorder->seen) {
    if (seen.className != kMessage) continue;
    EXPECT_EQ(Text(seen), std::to_string(next) + filler);
    ++next;
  }
  // Sending works again once bob's acknowledgement is back, and alice's last write has
  // completed (which may come a moment after bob has read it): until then what he has not
  // acknowledged fills her bound. A refused text is not sent, so "after" goes once.
  ASSERT_TRUE(WaitFor({&alice, &bob}, [&] { return SendText(alice, "bob", "after") == S_OK; }));
  ASSERT_TRUE(
      WaitFor({&alice, &bob}, [&] { return bob.Count(kMessage, "alice") == accepted + 1; }));
}

}  // namespace
