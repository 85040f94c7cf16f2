// The DHT node and the DHT discovery source inside one test process, on loopback: a bootstrap
// node of the test's own network, cores that find each other only through it, and forgers
// that publish records under someone else's name.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Discovery/KOVP2PDhtClaims.h"
#include "Discovery/tests/DhtSourceFixture.h"
#include "Identity/KOVP2PNetworkKnownPeers.h"
#include "Identity/KOVP2PUserFiles.h"
#include "tests/PeerStop.h"

namespace {

using namespace kovnet_test;

TEST_F(DhtTest, ANodeRefusesSettingsItCannotUse) {
  struct Case {
    const char* what;
    std::function<void(KOVP2PDhtNodeConfig&)> set;
    const char* traced;
  };
  const uint16_t taken = bootstrapNode.BoundAddress().port;
  const Case cases[] = {
      {"a host name to bind", [](KOVP2PDhtNodeConfig& c) { c.bindHost = "localhost"; },
       "not an IP address"},
      {"a lifetime under the minimum",
       [](KOVP2PDhtNodeConfig& c) {
         c.recordLifetime = kKOVP2PDhtMinimumRecordLifetime - milliseconds(1);
       },
       "record lifetime of 14999 ms"},
      {"a bootstrap text that is no address",
       [](KOVP2PDhtNodeConfig& c) { c.bootstrap = {"nowhere"}; }, "\"nowhere\" is not HOST:PORT"},
      {"a bootstrap port 0", [](KOVP2PDhtNodeConfig& c) { c.bootstrap = {"127.0.0.1:0"}; },
       "is not HOST:PORT"},
      {"a port another node holds", [&](KOVP2PDhtNodeConfig& c) { c.bindPort = taken; }, "cannot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KOVP2PDhtNodeConfig config = NodeConfig();
    c.set(config);
    KOVP2PDhtNode node;
    EXPECT_EQ(E_FAIL, node.Start(config));
    EXPECT_FALSE(node.IsRunning());
    EXPECT_EQ(0, node.BoundAddress().port);
    EXPECT_TRUE(traces.Has(3, c.traced)) << traces.All();
  }
}

TEST_F(DhtTest, NodesStoreOnlyValidRecordsUnderTheirUsersKey) {
  const Forger bob("bob");
  const Forger mallory("mallory");
  KOVP2PDhtNode publisher, reader;
  Joined(publisher);
  Joined(reader);
  ASSERT_TRUE(WaitFor({}, [&] { return reader.KnownNodes() >= 2; }));

  std::vector<uint8_t> junk = bob.Record("bob");
  junk[junk.size() - 3] ^= 1;                              // the signature no longer verifies
  publisher.Publish("bob", 1, mallory.Record("mallory"));  // a valid record, of mallory
  publisher.Publish("bob", 2, junk);
  publisher.Publish("bob", 3, std::vector<uint8_t>{1, 2, 3});
  const std::vector<uint8_t> genuine = bob.Record("bob");
  auto announced = std::make_shared<std::atomic<bool>>(false);
  publisher.Publish("bob", 4, genuine, [announced](bool ok) { *announced = *announced || ok; });

  // The publisher serves all four from its own store while it lives; once it has gone (and
  // not before the other nodes have had the valid record), what they kept is that record alone.
  ASSERT_TRUE(WaitFor(
      {}, [&] { return reader.Get("bob", milliseconds(1000)).size() == 4; }, milliseconds(10000)));
  ASSERT_TRUE(WaitFor(
      {}, [&] { return announced->load(); }, milliseconds(10000)));
  publisher.Stop();
  const std::vector<std::vector<uint8_t>> found = reader.Get("bob", milliseconds(2000));
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(genuine, found[0]);
  EXPECT_TRUE(reader.Get("mallory", milliseconds(1000)).empty())
      << "a record put under one key is not found under another";
}

// A client node (a peer's own) is answered, but the nodes it asks never hand it out: a node
// that joins later learns of the node that serves and never of it, and its record lives on
// the nodes that serve once it has gone.
TEST_F(DhtTest, AClientNodeIsNeverHandedOutAndItsRecordOutlivesIt) {
  const Forger bob("bob");
  KOVP2PDhtNode serving, client;
  Joined(serving);
  KOVP2PDhtNodeConfig config = NodeConfig();
  config.client = true;
  ASSERT_EQ(S_OK, client.Start(config));
  auto announced = std::make_shared<std::atomic<bool>>(false);
  const std::vector<uint8_t> record = bob.Record("bob");
  client.Publish("bob", 1, record, [announced](bool ok) { *announced = *announced || ok; });
  ASSERT_TRUE(WaitFor(
      {}, [&] { return announced->load() && client.KnownNodes() >= 2; }, milliseconds(10000)));

  KOVP2PDhtNode late;
  Joined(late);
  ASSERT_TRUE(WaitFor(
      {}, [&] { return late.KnownNodes() >= 2; }, milliseconds(10000)));
  EXPECT_EQ(1u, late.Get("bob", milliseconds(2000)).size());
  WaitFor(
      {}, [&] { return late.KnownNodes() > 2; }, milliseconds(1500));
  EXPECT_EQ(2u, late.KnownNodes()) << "the bootstrap node and the one that serves, not the client";

  client.Stop();
  const std::vector<std::vector<uint8_t>> found = late.Get("bob", milliseconds(2000));
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(record, found[0]);
}

TEST_F(DhtTest, WithoutABootstrapAddressTheSourceIsOffAndSaysSoOnce) {
  auto& alice = AddPeer("alice", {}, false);
  auto config = SourceConfig();
  config.bootstrap.clear();
  alice.source = std::make_shared<KOVP2PDhtSource>(alice->config.userName, config);
  alice.source->SetNamesOfInterest({"bob"});
  alice->core->AddDiscoverySource(alice.source);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Up(*alice.net);
    EXPECT_TRUE(alice->core->IsUp()) << "the core goes on without the DHT";
    EXPECT_FALSE(alice.source->IsRunning());
    EXPECT_EQ(0, alice.source->BoundAddress().port);
    StopAndExpectStopped(*alice.net);
  }
  EXPECT_EQ(1, traces.Count(1, "KOVP2PNetwork: dht: no bootstrap address: DHT off"))
      << traces.All();
}

// Its callbacks never outlive the source: one destroyed while its node hands it records and
// its thread re-offers them (here every 20 ms) stops both first, and nothing of it touches
// the sink afterwards, for five rounds of a twin that stays (under the sanitizers, a
// callback that ran on would show too).
TEST_F(DhtTest, ASourceDestroyedWhileBusyLeavesNoCallbackBehind) {
  // Bob follows nobody (so that alice's records, published anew by each source, leave him
  // quiet) and answers anyone; alice's own source follows nobody either and carries the
  // offers the sources' finds make.
  auto& bob = AddPeer("bob", {}, true, [](KOVP2PNetworkConfig& config) {
    config.answerOffers = KOVP2PNetworkConfig::AnswerOffers::Anyone;
  });
  Up(*bob.net);
  auto& alice = AddPeer("alice", {});
  Up(*alice.net);
  auto config = SourceConfig();
  config.reofferInterval = milliseconds(20);
  KOVP2PLocalAnnouncement local;
  local.userName = "alice";
  local.fingerprint = alice->core->Fingerprint();
  local.listenHost = "127.0.0.1";
  local.listenPort = alice->core->BoundPort();
  OfferLog twinOffers(alice->core->DiscoverySink());
  KOVP2PDhtSource twin("alice", config);
  twin.SetNamesOfInterest({"bob"});
  twin.Start(twinOffers, local);
  ASSERT_TRUE(WaitFor(All(), [&] { return twinOffers.OffersOf("bob") >= 1; })) << traces.All();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    OfferLog offers(alice->core->DiscoverySink());
    auto source = std::make_shared<KOVP2PDhtSource>("alice", config);
    source->SetNamesOfInterest({"bob"});
    source->Start(offers, local);
    ASSERT_TRUE(source->IsRunning());
    // Handed bob's record and re-offering it.
    ASSERT_TRUE(WaitFor(All(), [&] { return offers.OffersOf("bob") >= 2; })) << traces.All();
    source.reset();
    traces.Clear();
    const size_t made = offers.Offers().size();
    const int twinMade = twinOffers.OffersOf("bob");
    ASSERT_TRUE(WaitFor(All(), [&] { return twinOffers.OffersOf("bob") >= twinMade + 5; }));
    EXPECT_EQ(made, offers.Offers().size());
    EXPECT_FALSE(traces.Has(1, "dht:")) << traces.All();
  }
  EXPECT_EQ(1, alice->Count(kBirth, "bob")) << "found through the first source, kept since";
}

// Alice and bob follow each other; carol follows nobody and answers anyone's offer (the
// option); dave follows nobody and answers only the names he follows (the default).
TEST_F(DhtTest, PeersFindTheNamesTheyFollowAndOnlyThose) {
  auto& alice = AddPeer("alice", {"bob", "alice", ""});
  auto& bob = AddPeer("bob", {"alice"});
  auto& carol = AddPeer("carol", {}, true, [](KOVP2PNetworkConfig& config) {
    config.answerOffers = KOVP2PNetworkConfig::AnswerOffers::Anyone;
  });
  auto& dave = AddPeer("dave", {});
  EXPECT_EQ(std::vector<std::string>{"bob"}, alice.source->NamesOfInterest())
      << "the local user and empty names are not followed";
  for (NetPeer* p : All()) Up(*p);
  for (auto* p : {&alice, &bob, &carol}) ASSERT_TRUE((*p).source->IsRunning());

  ASSERT_TRUE(WaitFor(All(), [&] {
    return alice->Count(kBirth, "bob") == 1 && bob->Count(kBirth, "alice") == 1;
  })) << traces.All();
  // Nobody follows carol, and she follows nobody: nothing joins her to the others, for
  // three of alice's re-offer rounds (bob, connected and pinned, is offered at each).
  const int bobOffers = alice.offers->OffersOf("bob");
  ASSERT_TRUE(WaitFor(All(), [&] { return alice.offers->OffersOf("bob") >= bobOffers + 3; }))
      << traces.All();
  EXPECT_EQ(0, alice.offers->OffersOf("carol"));
  EXPECT_TRUE(carol.offers->Offers().empty());
  EXPECT_EQ(0, alice->Count(kBirth, "carol"));
  EXPECT_EQ(0u, carol->core->AgreedConnectionCount());

  alice.source->SetNamesOfInterest({"bob", "carol", "dave"});
  ASSERT_TRUE(WaitFor(All(), [&] { return alice->Count(kBirth, "carol") == 1; })) << traces.All();
  // Dave hears alice's offers and answers none: he does not follow her. Said once a minute,
  // however many of alice's rounds go by.
  const std::string unanswered = "rendezvous: did not answer the offer of \"alice\"";
  ASSERT_TRUE(WaitFor(All(), [&] { return traces.Has(3, unanswered); })) << traces.All();
  const int daveOffers = alice.offers->OffersOf("dave");
  ASSERT_TRUE(WaitFor(All(), [&] { return alice.offers->OffersOf("dave") >= daveOffers + 3; }))
      << traces.All();
  EXPECT_EQ(1, traces.Count(3, unanswered)) << traces.All();
  EXPECT_EQ(0, alice->Count(kBirth, "dave"));
  EXPECT_EQ(0u, dave->core->AgreedConnectionCount());

  // A status change arrives through the connection; the DHT hears nothing of it.
  ASSERT_EQ(S_OK, bob->peer()->ChangeStatus(3, U("in a meeting")));
  ASSERT_TRUE(WaitFor(All(), [&] { return alice->Count(kStatus, "bob") >= 1; })) << traces.All();
  EXPECT_EQ(1, traces.Count(1, "dht: published the record of \"bob\"")) << traces.All();
  EXPECT_EQ(0, traces.Count(3, "dht:")) << traces.All();
}

TEST_F(DhtTest, APeerThatComesBackElsewhereIsFoundThere) {
  auto& alice = AddPeer("alice", {"bob"});
  auto& bob = AddPeer("bob", {"alice"});
  Up(*alice.net);
  Up(*bob.net);
  ASSERT_TRUE(WaitFor(All(), [&] { return alice->Count(kBirth, "bob") == 1; })) << traces.All();
  const uint16_t firstPort = bob->core->BoundPort();

  ASSERT_EQ(S_OK, bob->peer()->Stop());
  ASSERT_TRUE(WaitFor(All(), [&] { return alice->Count(kDeath, "bob") == 1; }));
  // Bob comes back on another port: his newer record (the old one still lives) leads there.
  CountingListener holdsTheOldPort(firstPort);  // so that bob listens elsewhere
  ASSERT_EQ(firstPort, holdsTheOldPort.Port());
  Up(*bob.net);
  ASSERT_NE(firstPort, bob->core->BoundPort());
  ASSERT_TRUE(WaitFor(All(), [&] { return alice->Count(kBirth, "bob") == 2; })) << traces.All();
  EXPECT_TRUE(alice->IsPresent("bob"));
}

TEST_F(DhtTest, ARecordOfAnotherIdentityForAPinnedNameLeadsNowhere) {
  auto& alice = AddPeer("alice", {"bob"});
  auto& bob = AddPeer("bob", {"alice"});
  Up(*alice.net);
  Up(*bob.net);
  ASSERT_TRUE(WaitFor(All(), [&] { return alice->Count(kBirth, "bob") == 1; })) << traces.All();
  const std::string knownPeers = alice->storage / KOVP2PUserFilesOf("alice").knownPeers;
  ASSERT_TRUE(WaitFor(All(), [&] {
    return ReadAll(knownPeers).find(bob->core->Fingerprint()) != std::string::npos;
  }));

  // Records under bob's key, all newer than his and in the old form, pointing to a listener
  // of the forger's: another identity that names itself bob, mallory's own record, and bob's
  // certificate with another key's signature.
  CountingListener forgerListener;
  const Forger otherBob("bob");
  const Forger mallory("mallory");
  std::vector<uint8_t> badlySigned;
  {
    KOVP2PIdentity bobsIdentity;
    ASSERT_EQ(S_OK, bobsIdentity.LoadOrCreate(bob->storage.path(), "bob"));
    KOVP2PPresenceSigner bobsSigner;
    ASSERT_TRUE(bobsSigner.Load(bobsIdentity.CertificatePem(), bobsIdentity.PrivateKeyPem()));
    RawPresenceRecord raw = RawPresenceRecord::OldForm(
        bobsSigner, "bob", {"127.0.0.1:" + std::to_string(forgerListener.Port())});
    raw.sequence = ~0ULL >> 1;
    badlySigned = raw.Bytes(&otherBob.signer);
  }
  KOVP2PDhtNode forger;
  Joined(forger);
  forger.Publish("bob", 11, otherBob.OldRecord("bob", forgerListener.Port()));
  forger.Publish("bob", 12, mallory.OldRecord("mallory", forgerListener.Port()));
  forger.Publish("bob", 13, badlySigned);
  // Alice starts again: her node, a client node that learns of nodes only from its own
  // searches, now asks the forger's node too, which serves what it published unchecked.
  const std::string ignored = "dht: ignored a record under the key of \"bob\"";
  ASSERT_EQ(S_OK, alice->peer()->Stop());
  const int ignoredBefore = traces.Count(3, ignored);
  Up(*alice.net);

  const std::string notKnown = "dht: ignored a record under the key of \"bob\": identity " +
                               KOVP2PPrintableFingerprint(otherBob.identity.Fingerprint()) +
                               " is not the one known for that name (" +
                               KOVP2PPrintableFingerprint(bob->core->Fingerprint()) + ")";
  ASSERT_TRUE(WaitFor(All(), [&] { return traces.Count(3, ignored) >= ignoredBefore + 3; }))
      << traces.All();
  EXPECT_TRUE(traces.Has(3, notKnown)) << traces.All();
  EXPECT_TRUE(traces.Has(3, "\"bob\": the record names another user")) << traces.All();
  EXPECT_TRUE(traces.Has(3, "\"bob\": the signature does not verify")) << traces.All();
  // Three of alice's re-offer rounds later (bob, pinned, is offered at each): nothing was
  // offered at the forger's listener and nobody dialed it, bob is still bob.
  const auto threeRoundsOfBob = [&] {
    const int before = alice.offers->OffersOf("bob");
    return WaitFor(All(), [&] { return alice.offers->OffersOf("bob") >= before + 3; });
  };
  const auto offeredTheForger = [&] {
    for (const OfferLog::Offer& offer : alice.offers->Offers()) {
      if (offer.offered.address.port == forgerListener.Port()) return true;
    }
    return false;
  };
  ASSERT_TRUE(threeRoundsOfBob()) << traces.All();
  EXPECT_FALSE(offeredTheForger());
  EXPECT_EQ(0, forgerListener.Connections());
  EXPECT_TRUE(alice->IsPresent("bob"));
  EXPECT_EQ(2, alice->Count(kBirth, "bob"));  // once in each of her runs
  // The forger's own node served all three; each was judged and traced once.
  EXPECT_EQ(ignoredBefore + 3, traces.Count(3, ignored)) << traces.All();

  // Without bob online, the forged record still leads nowhere.
  ASSERT_EQ(S_OK, bob->peer()->Stop());
  ASSERT_TRUE(WaitFor(All(), [&] { return alice->Count(kDeath, "bob") == 1; }));
  ASSERT_TRUE(threeRoundsOfBob()) << traces.All();
  EXPECT_FALSE(offeredTheForger());
  EXPECT_EQ(0, forgerListener.Connections());
  EXPECT_EQ(2, alice->Count(kBirth, "bob"));
}

// bob's record (of the old form, whose addresses are dialed), then an older one of his (a
// lower sequence) replayed after it, pointing elsewhere: only the current one is offered; a
// newer one that follows is, at once and again.
TEST_F(DhtTest, AnOlderRecordReplayedAfterTheCurrentOneIsNeverOffered) {
  auto& alice = AddPeer("alice", {"bob"});
  Up(*alice.net);
  const Forger bob("bob");  // bob's identity, pinned to nobody yet
  CountingListener current, replayed, newer;
  KOVP2PDhtNode node;
  Joined(node);
  node.Publish("bob", 31, bob.OldRecord("bob", current.Port(), 100));
  ASSERT_TRUE(WaitFor(All(), [&] { return current.Connections() >= 1; })) << traces.All();
  node.Publish("bob", 32, bob.OldRecord("bob", replayed.Port(), 50));
  node.Publish("bob", 33, bob.OldRecord("bob", newer.Port(), 200));
  // Offered when it came, and once more an interval later: the replayed one, published
  // before it, has been judged by then.
  ASSERT_TRUE(WaitFor(All(), [&] { return newer.Connections() >= 2; })) << traces.All();
  EXPECT_EQ(0, replayed.Connections());
  EXPECT_EQ(1, traces.Count(1, "dht: record of \"bob\": identity " +
                                   KOVP2PPrintableFingerprint(bob.identity.Fingerprint()) +
                                   ", sequence 200"))
      << traces.All();
  EXPECT_EQ(0, traces.Count(1, "sequence 50,")) << traces.All();
}

TEST_F(DhtTest, AFirstContactThatTheConnectionDoesNotProveIsClosed) {
  auto& alice = AddPeer("alice", {"carol", "bob"});
  auto& mallory = AddPeer("mallory", {}, false);
  auto& bob = AddPeer("bob", {"alice"});  // whose offers count alice's re-offer rounds
  Up(*alice.net);
  Up(*mallory.net);
  Up(*bob.net);
  ASSERT_TRUE(WaitFor(All(), [&] { return alice->Count(kBirth, "bob") == 1; })) << traces.All();
  // An old-form record naming carol, signed by an identity that names itself carol, pointing
  // at mallory's core: nothing is pinned for carol, so it goes to alice's core, whose
  // connection finds mallory.
  const Forger fakeCarol("carol");
  KOVP2PDhtNode forger;
  Joined(forger);
  forger.Publish("carol", 21, fakeCarol.OldRecord("carol", mallory->core->BoundPort()));

  ASSERT_TRUE(WaitFor(All(), [&] { return !alice->notices.empty(); })) << traces.All();
  EXPECT_EQ(KOVP2PNetworkNotice::Kind::ClaimNotProven, alice->notices[0].kind);
  EXPECT_EQ("dht", alice->notices[0].source);
  EXPECT_EQ("carol", alice->notices[0].claimedName);
  DeliverOnce(All());
  EXPECT_EQ(0, alice->Count(kBirth, "carol"));
  EXPECT_EQ(0, alice->Count(kBirth, "mallory"));
  EXPECT_TRUE(alice->About("carol").empty());
  // The claim is dropped as its dial disproves it: three of alice's re-offer rounds later
  // (bob, pinned, is offered at each), the forged record was offered that once, and told
  // that once.
  const int bobOffers = alice.offers->OffersOf("bob");
  ASSERT_TRUE(WaitFor(All(), [&] { return alice.offers->OffersOf("bob") >= bobOffers + 3; }))
      << traces.All();
  EXPECT_TRUE(traces.Has(1, "dht: dropped the claim of identity")) << traces.All();
  EXPECT_EQ(1, alice.offers->OffersOf("carol"));
  EXPECT_EQ(1u, alice->notices.size());
}

}  // namespace

// Eight identities claim "dave" in the DHT before the real dave comes: a conflict, said
// once, and none of them is met; the name is full and his record is turned away. Dave is
// born once the forged records expire (the forgers stopped) and his alone is left, or at
// once, forgers still running, when a connection made another way pins him.
TEST_F(DhtTest, EightForgedClaimsBeforeTheRealPeerDoNotKeepItOut) {
  enum class Until { TheForgersStop, DaveIsPinned };
  const struct Case {
    const char* what;
    Until until;
  } cases[] = {
      {"until the forgers stop", Until::TheForgersStop},
      {"until a connection pins dave", Until::DaveIsPinned},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peers.clear();
    traces.Clear();
    const std::string alice = "alice" + std::to_string(round);
    const std::string dave = "dave" + std::to_string(round++);
    auto& watcher = AddPeer(alice, {dave});
    Up(*watcher.net);
    KOVP2PDhtNode forger;
    Joined(forger);
    std::vector<std::unique_ptr<Forger>> forged;
    for (uint64_t i = 0; i < kKOVP2PDhtMaxClaimsPerName; ++i) {
      forged.push_back(std::make_unique<Forger>(dave));
      forger.Publish(dave, 100 + i, forged.back()->Record(dave));
    }
    const std::string held = "dht: record of \"" + dave + "\": identity ";
    ASSERT_TRUE(WaitFor(All(), [&] {
      return traces.Count(1, held) == static_cast<int>(kKOVP2PDhtMaxClaimsPerName) &&
             traces.Has(3, "dht: \"" + dave + "\" is claimed by ");
    })) << traces.All();

    auto& real = AddPeer(dave, {alice});
    Up(*real.net);
    const std::string realHeld = held + KOVP2PPrintableFingerprint(real->core->Fingerprint());
    ASSERT_TRUE(WaitFor(All(), [&] {
      return traces.Has(3, "dht: ignored a record under the key of \"" + dave +
                               "\": 8 other identities already claim that name");
    })) << traces.All();
    EXPECT_EQ(0, watcher->Count(kBirth, dave));
    if (c.until == Until::TheForgersStop) {
      forger.Stop();
      const auto stopped = Clock::now();
      ASSERT_TRUE(WaitFor(
          All(), [&] { return watcher->Count(kBirth, dave) == 1; },
          kTestRecordLifetime + milliseconds(10000)))
          << traces.All();
      EXPECT_LE(Clock::now() - stopped, kTestRecordLifetime + milliseconds(5000));
    } else {
      // A connection made another way pins dave: his record, turned away a moment ago, is
      // taken at once, and the forged claims go.
      watcher->core->DiscoverySink().OfferAddress({real->AddressValue(), "", "", "test"});
      ASSERT_TRUE(WaitFor(All(), [&] { return watcher->Count(kBirth, dave) == 1; }))
          << traces.All();
      const auto pinned = Clock::now();
      ASSERT_TRUE(WaitFor(All(), [&] { return traces.Has(1, realHeld); })) << traces.All();
      EXPECT_LE(Clock::now() - pinned, kTestRecordLifetime) << "before any forged record expired";
      EXPECT_EQ(static_cast<int>(kKOVP2PDhtMaxClaimsPerName),
                traces.Count(3, "dht: ignored the record of \"" + dave + "\": identity "))
          << traces.All();
    }
    EXPECT_TRUE(traces.Has(1, realHeld)) << traces.All();
    EXPECT_EQ(1, watcher->Count(kBirth, dave));
    EXPECT_EQ(1, traces.Count(3, "dht: \"" + dave + "\" is claimed by ")) << traces.All();
  }
}
