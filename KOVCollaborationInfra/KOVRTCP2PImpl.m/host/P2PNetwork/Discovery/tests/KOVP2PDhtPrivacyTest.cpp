// What the DHT tells whom, on loopback: a participant that is nobody's contact learns neither
// where a user is nor what her status says, and gets no answer to its offers; her contacts
// meet her as before and learn her status over the connection alone; two identities under
// one name are met only once one is pinned; an older peer's record is still followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Discovery/tests/DhtSourceFixture.h"
#include "Identity/KOVP2PUserFiles.h"
#include "KOVText.h"

namespace {

using namespace kovnet_test;

bool Holds(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Alice and bob follow each other; mallory follows alice, and nobody follows mallory.
TEST_F(DhtTest, AStrangerLearnsNeitherWhereAUserIsNorHowSheIs) {
  auto& alice = AddPeer("alice", {"bob"});
  auto& bob = AddPeer("bob", {"alice"});
  Up(*alice.net);
  Up(*bob.net);
  ASSERT_TRUE(WaitFor(All(), [&] {
    return alice->Count(kBirth, "bob") == 1 && bob->Count(kBirth, "alice") == 1;
  })) << traces.All();

  // What anyone may read: alice's record under her name, and her inbox (every message put
  // there since, bob's and mallory's among them).
  KOVP2PDhtNode reader;
  Joined(reader);
  std::mutex inboxMutex;
  std::vector<std::vector<uint8_t>> inbox;
  reader.ListenToInbox(alice->core->Fingerprint(), [&](const std::vector<uint8_t>& sealed) {
    std::lock_guard<std::mutex> lock(inboxMutex);
    inbox.push_back(sealed);
  });
  std::vector<std::vector<uint8_t>> before;
  ASSERT_TRUE(WaitFor(
      All(),
      [&] {
        before = reader.Get("alice", milliseconds(1000));
        return before.size() == 1;
      },
      milliseconds(10000)));

  // Alice goes away: bob learns it over the connection, and her record stays as it was.
  const std::string away = "gone fishing at the lake";
  ASSERT_EQ(S_OK, alice->peer()->ChangeStatus(2, U(away)));
  ASSERT_TRUE(WaitFor(All(), [&] {
    int status = 0;
    KOVUnicodeString description;
    return bob->peer()->GetPeerStatus(U("alice"), status, description) == S_OK && status == 2 &&
           KOVUtf8Of(description) == away;
  })) << traces.All();
  // Three of bob's re-offer rounds later (alice, pinned, is offered at each).
  const int aliceOffers = bob.offers->OffersOf("alice");
  ASSERT_TRUE(WaitFor(All(), [&] { return bob.offers->OffersOf("alice") >= aliceOffers + 3; }))
      << traces.All();
  EXPECT_EQ(before, reader.Get("alice", milliseconds(2000)));
  EXPECT_EQ(1, traces.Count(1, "dht: published the record of \"alice\"")) << traces.All();

  // Mallory finds alice's record and offers her a connection: no answer, one trace.
  const std::string aliceAnswered =
      "rendezvous: \"alice\" (identity " +
      KOVP2PPrintableFingerprint(alice->core->Fingerprint()) + ") answered";
  const int answeredBefore = traces.Count(1, aliceAnswered);
  auto& mallory = AddPeer("mallory", {"alice"});
  Up(*mallory.net);
  const std::string unanswered = "rendezvous: did not answer the offer of \"mallory\"";
  ASSERT_TRUE(WaitFor(All(), [&] { return traces.Has(3, unanswered); })) << traces.All();
  // Three of alice's re-offer rounds later (bob, pinned, is offered at each).
  const int bobOffers = alice.offers->OffersOf("bob");
  ASSERT_TRUE(WaitFor(All(), [&] { return alice.offers->OffersOf("bob") >= bobOffers + 3; }))
      << traces.All();
  EXPECT_EQ(1, traces.Count(3, unanswered)) << traces.All();
  EXPECT_EQ(answeredBefore, traces.Count(1, aliceAnswered)) << "alice answered nobody but bob";
  EXPECT_EQ(0, mallory->Count(kBirth, "alice"));
  EXPECT_EQ(0u, mallory->core->AgreedConnectionCount());

  // Nothing mallory can read holds where alice is or what her status says: not her record,
  // not her inbox, not any value the group's node stores (every record and inbox there).
  std::vector<std::vector<uint8_t>> readable = reader.Get("alice", milliseconds(2000));
  ASSERT_EQ(1u, readable.size());
  KOVP2PPresenceRecord record;
  ASSERT_TRUE(KOVP2POpenPresenceRecord(readable[0].data(), readable[0].size(), record).ok());
  EXPECT_TRUE(record.addresses.empty());
  {
    std::lock_guard<std::mutex> lock(inboxMutex);
    EXPECT_GE(inbox.size(), 1u) << "mallory's offer at least";
    readable.insert(readable.end(), inbox.begin(), inbox.end());
  }
  const std::vector<std::vector<uint8_t>> stored = bootstrapNode.StoredValues();
  EXPECT_GE(stored.size(), 3u) << "the records of alice, bob and mallory at least";
  readable.insert(readable.end(), stored.begin(), stored.end());
  const std::string port = ":" + std::to_string(alice->core->BoundPort());
  for (const std::vector<uint8_t>& value : readable) {
    for (const std::string& secret : {std::string("127.0.0.1"), std::string("::1"), port, away}) {
      EXPECT_FALSE(Holds(value, secret)) << "a value of " << value.size() << " bytes holds "
                                         << secret;
    }
  }
}

// Two identities publish under one name. A watcher that pinned one ignores the other, once; a
// watcher that pinned neither meets neither and says so once, naming both, until the person
// pins one: with the trust command (KOVP2PNetworkCore::Trust) or in the known-peers file.
TEST_F(DhtTest, TwoIdentitiesUnderOneNameAreMetOnlyOnceOneIsPinned) {
  enum class Pinned { AtFirstContact, ByTrust, InTheFile };
  const struct Case {
    const char* what;
    Pinned pinned;
  } cases[] = {
      {"dave met before the other identity came", Pinned::AtFirstContact},
      {"neither pinned, then trust picks dave", Pinned::ByTrust},
      {"neither pinned, then the known-peers file names dave", Pinned::InTheFile},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peers.clear();
    traces.Clear();
    const std::string aliceName = "alice" + std::to_string(round);
    const std::string daveName = "dave" + std::to_string(round++);
    const Forger other(daveName);
    KOVP2PDhtNode forger;
    Joined(forger);
    auto& alice = AddPeer(aliceName, {daveName});
    auto& dave = AddPeer(daveName, {aliceName});
    const std::string otherIdentity = KOVP2PPrintableFingerprint(other.identity.Fingerprint());
    const std::string notKnown = "identity " + otherIdentity + " is not the one known";
    const std::string conflict = "dht: \"" + daveName + "\" is claimed by 2 identities";
    auto bothBorn = [&] {
      return alice->Count(kBirth, daveName) == 1 && dave->Count(kBirth, aliceName) == 1;
    };

    if (c.pinned == Pinned::AtFirstContact) {
      Up(*alice.net);
      Up(*dave.net);
      ASSERT_TRUE(WaitFor(All(), bothBorn)) << traces.All();
      forger.Publish(daveName, 1, other.Record(daveName));
      ASSERT_TRUE(WaitFor(All(), [&] { return traces.Has(3, notKnown); })) << traces.All();
      // Three of alice's re-offer rounds later (dave, pinned, is offered at each).
      const int daveOffers = alice.offers->OffersOf(daveName);
      ASSERT_TRUE(WaitFor(All(), [&] {
        return alice.offers->OffersOf(daveName) >= daveOffers + 3;
      })) << traces.All();
      EXPECT_EQ(1, traces.Count(3, notKnown)) << traces.All();
      EXPECT_EQ(0, traces.Count(3, conflict)) << traces.All();
      EXPECT_TRUE(alice->IsPresent(daveName));
      EXPECT_EQ(1, alice->Count(kBirth, daveName));
      continue;
    }

    // Both records are in the DHT before alice looks; dave offers her a connection as soon
    // as she is there.
    forger.Publish(daveName, 1, other.Record(daveName));
    Up(*dave.net);
    KOVP2PDhtNode reader;
    Joined(reader);
    ASSERT_TRUE(WaitFor(
        All(), [&] { return reader.Get(daveName, milliseconds(1000)).size() == 2; },
        milliseconds(10000)));
    Up(*alice.net);
    ASSERT_TRUE(WaitFor(All(), [&] { return traces.Has(3, conflict); })) << traces.All();
    const std::string unanswered = "rendezvous: did not answer the offer of \"" + daveName + "\"";
    ASSERT_TRUE(WaitFor(All(), [&] { return traces.Has(3, unanswered); })) << traces.All();
    // Two more of dave's offers of alice (she is pinned to nobody at his side: they come
    // after 1, then 2 of his re-offer rounds), none of them answered, and alice offers dave
    // nothing.
    const int aliceOffers = dave.offers->OffersOf(aliceName);
    ASSERT_TRUE(WaitFor(All(), [&] {
      return dave.offers->OffersOf(aliceName) >= aliceOffers + 2;
    })) << traces.All();
    EXPECT_EQ(0, alice.offers->OffersOf(daveName));
    EXPECT_EQ(1, traces.Count(3, conflict)) << traces.All();
    EXPECT_TRUE(traces.Has(3, otherIdentity) &&
                traces.Has(3, KOVP2PPrintableFingerprint(dave->core->Fingerprint())))
        << traces.All();
    std::vector<KOVP2PNetworkNotice> said;
    for (const KOVP2PNetworkNotice& notice : alice->reports) {
      if (notice.kind == KOVP2PNetworkNotice::Kind::NameConflict) said.push_back(notice);
    }
    ASSERT_EQ(1u, said.size());
    EXPECT_EQ(daveName, said[0].name);
    std::vector<std::string> expected = {other.identity.Fingerprint(), dave->core->Fingerprint()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, said[0].claimants);
    EXPECT_EQ(0, alice->Count(kBirth, daveName));
    EXPECT_EQ(0u, alice->core->AgreedConnectionCount());
    EXPECT_EQ(0u, dave->core->AgreedConnectionCount());

    if (c.pinned == Pinned::ByTrust) {
      EXPECT_EQ(E_INVALIDARG, alice->core->Trust(daveName, "0123-4567"));
      ASSERT_EQ(S_OK, alice->core->Trust(daveName, dave->core->Fingerprint()));
    } else {
      ASSERT_EQ(S_OK, alice->peer()->Stop());
      WriteAll(alice->storage / KOVP2PUserFilesOf(aliceName).knownPeers,
               "kovrtc-known-peers 1\n# written by hand\n" + dave->core->Fingerprint() + " " +
                   daveName + "\n");
      Up(*alice.net);
    }
    ASSERT_TRUE(WaitFor(All(), bothBorn)) << traces.All();
    ASSERT_TRUE(WaitFor(All(), [&] { return traces.Has(3, notKnown); })) << traces.All();
    EXPECT_EQ(1, traces.Count(3, conflict)) << traces.All();
    EXPECT_NE(std::string::npos,
              ReadAll(alice->storage / KOVP2PUserFilesOf(aliceName).knownPeers)
                  .find(dave->core->Fingerprint() + " " + daveName));
  }
}

// Bob runs an older version: his record has the old form, with his address, status and
// description. Alice dials that address, and says once that bob publishes it.
TEST_F(DhtTest, AnOlderPeersRecordIsStillFollowedAtItsAddress) {
  auto& alice = AddPeer("alice", {"bob"});
  auto& bob = AddPeer("bob", {}, false);
  Up(*alice.net);
  Up(*bob.net);
  KOVP2PIdentity bobsIdentity;
  ASSERT_EQ(S_OK, bobsIdentity.LoadOrCreate(bob->storage.path(), "bob"));
  KOVP2PPresenceSigner bobsSigner;
  ASSERT_TRUE(bobsSigner.Load(bobsIdentity.CertificatePem(), bobsIdentity.PrivateKeyPem()));
  RawPresenceRecord old = RawPresenceRecord::OldForm(bobsSigner, "bob", {bob->Address()});
  old.description = "at my desk";
  KOVP2PDhtNode olderPeersNode;
  Joined(olderPeersNode);
  olderPeersNode.Publish("bob", 7, old.Bytes(&bobsSigner));

  ASSERT_TRUE(WaitFor(All(), [&] {
    return alice->Count(kBirth, "bob") == 1 && bob->Count(kBirth, "alice") == 1;
  })) << traces.All();
  const std::string note = "dht: \"bob\" (identity " +
                           KOVP2PPrintableFingerprint(bob->core->Fingerprint()) +
                           ") runs an older version that publishes its address";
  // Three of alice's re-offer rounds later (bob, pinned, is offered at each).
  const int bobOffers = alice.offers->OffersOf("bob");
  ASSERT_TRUE(WaitFor(All(), [&] { return alice.offers->OffersOf("bob") >= bobOffers + 3; }))
      << traces.All();
  EXPECT_EQ(1, traces.Count(2, note)) << traces.All();
  int noted = 0;
  for (const KOVP2PNetworkNotice& notice : alice->reports) {
    noted += notice.kind == KOVP2PNetworkNotice::Kind::OldFormRecord && notice.name == "bob";
  }
  EXPECT_EQ(1, noted);
}

}  // namespace
