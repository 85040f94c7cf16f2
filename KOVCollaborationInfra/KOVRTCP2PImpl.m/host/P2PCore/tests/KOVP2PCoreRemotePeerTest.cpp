// Simulated remote peers: what each action queues, and what it refuses.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "P2PCoreTestSupport.h"

using namespace kovp2p_test;
using ::testing::ElementsAre;

namespace {

// A core whose local peer "alice" is up with "bob" present, the announcements delivered.
class RemotePeerTest : public P2PCoreTest {
 protected:
  // Adding bob before Initialize queues nothing by itself; Initialize then leaves two
  // notifications pending. Clearing the recorder afterwards lets each test count from zero.
  void SetUp() override {
    ASSERT_EQ(S_OK, core.AddRemotePeer("bob", 1, "here"));
    ASSERT_EQ(S_OK, peer()->Initialize());
    ASSERT_EQ(2, core.DeliverPending());
    recorder.seen.clear();
  }

  // Delivers and answers the one notification that was queued.
  Seen DeliverOne() {
    // EXPECT rather than ASSERT, because ASSERT only works in functions returning void. If nothing
    // arrived, an empty Seen comes back and the caller's hasName check fails instead of an index
    // running off the vector.
    EXPECT_EQ(1, core.DeliverPending());
    EXPECT_EQ(1u, recorder.seen.size());
    Seen seen = recorder.seen.empty() ? Seen() : recorder.seen[0];
    recorder.seen.clear();
    return seen;
  }
};

// The cases share one core and run in order, so bob has to stay present until "vanish", which is
// why it comes last. Each action must return S_OK and leave exactly one notification pending.
TEST_F(RemotePeerTest, EachActionQueuesOneNotificationWithItsFields) {
  // The zero in the middle shows that the count, not a terminator, decides how much is carried.
  const unsigned char payload[] = {'h', 0, 'i'};
  struct Case {
    const char* what;
    std::function<HRESULT()> act;
    std::function<void(const Seen&)> check;
  } cases[] = {
      {"appear", [&] { return core.AddRemotePeer("carol", 2, "ignored by birth"); },
       [](const Seen& s) {
         EXPECT_EQ(kBirth, s.className);
         EXPECT_EQ("carol", s.name);
       }},
      {"change status", [&] { return core.SetRemoteStatus("bob", 3, "away \xE2\x98\x95"); },
       [](const Seen& s) {
         EXPECT_EQ(kStatus, s.className);
         EXPECT_EQ("bob", s.name);
         EXPECT_EQ(3, s.status);
         // The bytes outside ASCII must survive the way into the core and back out through Utf8.
         EXPECT_EQ("away \xE2\x98\x95", s.description);
       }},
      {"send typed", [&] { return core.SendFromRemote("bob", '2', "image/png", payload, 3); },
       [&](const Seen& s) {
         EXPECT_EQ(kMessage, s.className);
         EXPECT_EQ("bob", s.name);
         EXPECT_EQ('2', s.kind);
         // A failed ASSERT leaves only this lambda; the loop still goes on to the next case.
         ASSERT_TRUE(s.hasType);
         EXPECT_EQ("image/png", s.type);
         EXPECT_EQ(3, s.count);
         EXPECT_EQ(std::vector<unsigned char>(payload, payload + 3), s.bytes);
       }},
      {"send without type", [&] { return core.SendFromRemoteWithoutType("bob", '0', payload, 3); },
       [&](const Seen& s) {
         EXPECT_EQ(kMessage, s.className);
         EXPECT_EQ('0', s.kind);
         // A missing type arrives as a null pointer, which Copy tells apart from an empty string.
         EXPECT_FALSE(s.hasType);
         EXPECT_EQ(std::vector<unsigned char>(payload, payload + 3), s.bytes);
       }},
      {"send a count without content",
       [&] { return core.SendFromRemote("bob", '1', "t", nullptr, 5); },
       [](const Seen& s) {
         EXPECT_EQ(kMessage, s.className);
         // The count is passed on as given even with null content; Copy reads bytes only when
         // content is set, so the 5 is never used as a length here.
         EXPECT_FALSE(s.hasContent);
         EXPECT_EQ(5, s.count);
       }},
      {"send from a stranger", [&] { return core.SendFromRemote("zed", '0', "", payload, 1); },
       [](const Seen& s) {
         EXPECT_EQ(kMessage, s.className);
         // The sender need not be present: zed was never added, yet the message is delivered under
         // that name.
         EXPECT_EQ("zed", s.name);
         EXPECT_EQ(1, s.count);
       }},
      {"open session", [&] { return core.OpenSessionFromRemote("bob", 4, '1'); },
       [](const Seen& s) {
         EXPECT_EQ(kSession, s.className);
         EXPECT_EQ("bob", s.name);
         EXPECT_EQ(4, s.eventCode);
         EXPECT_EQ('1', s.sessionType);
       }},
      {"vanish", [&] { return core.RemoveRemotePeer("bob"); },
       [](const Seen& s) {
         EXPECT_EQ(kDeath, s.className);
         EXPECT_EQ("bob", s.name);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(S_OK, c.act());
    EXPECT_EQ(1, core.Pending());
    Seen seen = DeliverOne();
    EXPECT_TRUE(seen.hasName);
    c.check(seen);
  }
  // Only carol is left: bob has vanished, and sending as zed did not make zed a present peer.
  EXPECT_THAT(core.RemotePeerNames(), ElementsAre(KOVUnicodeString("carol")));
}

TEST_F(RemotePeerTest, RefusedActionsQueueAndChangeNothing) {
  struct Case {
    const char* what;
    std::function<HRESULT()> act;
  } cases[] = {
      {"appear twice", [&] { return core.AddRemotePeer("bob", 9, "other"); }},
      {"appear with the local name", [&] { return core.AddRemotePeer("alice"); }},
      {"status of an absent peer", [&] { return core.SetRemoteStatus("nobody", 2, "x"); }},
      {"vanish of an absent peer", [&] { return core.RemoveRemotePeer("nobody"); }},
      {"queue nothing", [&] { return core.Queue(nullptr); }},
  };
  // Matched to cases by position, so a case added or moved above needs the same change here. Only
  // the null notification yields E_INVALIDARG.
  const HRESULT expected[] = {E_FAIL, E_FAIL, E_FAIL, E_FAIL, E_INVALIDARG};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(expected[i++], c.act());
    EXPECT_EQ(0, core.Pending());
  }
  EXPECT_THAT(core.RemotePeerNames(), ElementsAre(KOVUnicodeString("bob")));
  int status = 0;
  KOVUnicodeString description;
  // Bob still has the status and text from SetUp, not the 9 and "other" of the refused second
  // appearance.
  ASSERT_EQ(S_OK, peer()->GetPeerStatus("bob", status, description));
  EXPECT_EQ(1, status);
  EXPECT_EQ(KOVUnicodeString("here"), description);
}

TEST_F(RemotePeerTest, RemotePeerChangesQueueEvenWhileTheLocalPeerIsDown) {
  ASSERT_EQ(S_OK, peer()->Stop());
  // Drains whatever Stop queued, without asserting how many, so that only the changes below are
  // recorded.
  core.DeliverPending();
  recorder.seen.clear();

  ASSERT_EQ(S_OK, core.AddRemotePeer("carol"));
  EXPECT_EQ(0, core.Pending()) << "a birth waits for Initialize";
  ASSERT_EQ(S_OK, core.SetRemoteStatus("bob", 2, ""));
  ASSERT_EQ(S_OK, core.RemoveRemotePeer("bob"));
  core.DeliverPending();
  // Status and death are queued and delivered although the local peer is stopped, and no birth for
  // carol is among them.
  EXPECT_THAT(recorder.ClassesAndNames(), ElementsAre(kStatus + ":bob", kDeath + ":bob"));
}

TEST_F(RemotePeerTest, MessagePayloadsArriveExactlyAndIndependentOfTheSendersBuffer) {
  std::vector<unsigned char> zeros = {0, 0, 'x', 0};
  std::vector<unsigned char> large(1 << 20);
  // The low byte of i alone repeats every 256 bytes; mixing in i >> 9 changes the pattern every
  // 512, so misplaced blocks show. For example, i = 0 gives 0, while i = 512 gives 513, stored as
  // 1.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<unsigned char>(i ^ (i >> 9));
  ASSERT_EQ(S_OK, core.SendFromRemote("bob", '1', "", zeros.data(), 4));
  ASSERT_EQ(S_OK, core.SendFromRemote("bob", '2', "big", large.data(), 1 << 20));
  const std::vector<unsigned char> expectedLarge = large;
  // Both buffers are overwritten between sending and delivery. A notification that merely pointed
  // at them would now show 0xEE, so the expected copy is taken beforehand.
  zeros.assign(4, 0xEE);
  large.assign(large.size(), 0xEE);

  ASSERT_EQ(2, core.DeliverPending());
  ASSERT_EQ(2u, recorder.seen.size());
  EXPECT_EQ((std::vector<unsigned char>{0, 0, 'x', 0}), recorder.seen[0].bytes);
  EXPECT_EQ(4, recorder.seen[0].count);
  EXPECT_EQ(1 << 20, recorder.seen[1].count);
  EXPECT_TRUE(recorder.seen[1].bytes == expectedLarge);
}

TEST_F(RemotePeerTest, QueuedNotificationWithoutPeerNameIsDeliveredAsItIs) {
  auto* nameless = new KOVP2PMessageReceivedNotif;
  const unsigned char byte = 'q';
  nameless->setPayload('0', nullptr, &byte, 1);
  ASSERT_EQ(S_OK, core.Queue(nameless));
  auto* birth = new KOVP2PPeerBirthNotif;
  ASSERT_EQ(S_OK, core.Queue(birth));

  ASSERT_EQ(2, core.DeliverPending());
  // Copy leaves hasName false when getPeerName returns null, which ClassesAndNames prints as "-".
  EXPECT_THAT(recorder.ClassesAndNames(), ElementsAre(kMessage + ":-", kBirth + ":-"));
  EXPECT_EQ(std::vector<unsigned char>{'q'}, recorder.seen[0].bytes);
}

}  // namespace

namespace {

// Peers found by name: many arrivals and departures in any order keep the order of arrival,
// every lookup exact, and each recipient's inbox its own.
TEST_F(RemotePeerTest, ManyPeersKeepTheirOrderAndTheirOwnInboxes) {
  // A plain vector serves as the model: it gets the same additions and removals as the core, and
  // the orders are compared at the end.
  std::vector<std::string> expected = {"bob"};
  for (int i = 0; i < 300; ++i) {
    const std::string name = "peer" + std::to_string(i);
    ASSERT_EQ(S_OK, core.AddRemotePeer(name.c_str(), i % 5, name.c_str()));
    expected.push_back(name);
  }
  // Removes peer0, peer3 and so on up to peer297, 100 in all. With bob and the returning peer0,
  // 202 names remain.
  for (int i = 0; i < 300; i += 3) {
    const std::string name = "peer" + std::to_string(i);
    ASSERT_EQ(S_OK, core.RemoveRemotePeer(name.c_str()));
    expected.erase(std::find(expected.begin(), expected.end(), name));
  }
  ASSERT_EQ(S_OK, core.AddRemotePeer("peer0"));  // back, now the last to have appeared
  expected.push_back("peer0");
  EXPECT_EQ(E_FAIL, core.AddRemotePeer("peer1")) << "present already";
  EXPECT_EQ(E_FAIL, core.AddRemotePeer("alice")) << "the local name";
  EXPECT_EQ(E_FAIL, core.RemoveRemotePeer("peer3")) << "gone already";
  EXPECT_EQ(E_FAIL, core.SetRemoteStatus("peer3", 1, "")) << "gone already";
  // 300 births, 100 deaths and the second birth of peer0; the four refused calls above add
  // nothing.
  EXPECT_EQ(300 + 100 + 1, core.DeliverPending()) << "a birth or death for each accepted change";
  EXPECT_EQ("KOVP2PPeerBirthNotif:peer0", recorder.ClassesAndNames().back());

  std::vector<std::string> names;
  for (const KOVUnicodeString& name : core.RemotePeerNames()) names.push_back(Utf8(name));
  EXPECT_EQ(expected, names);
  KOVListValKOVUnicodeString listed;
  ASSERT_EQ(S_OK, peer()->GetPeerNames(listed));
  ASSERT_EQ(static_cast<int>(expected.size()), listed.Size());
  // KOVListValKOVUnicodeString counts from 1, the vector from 0.
  for (int i = 1; i <= listed.Size(); ++i) EXPECT_EQ(expected[i - 1], Utf8(listed[i]));

  int status = -1;
  KOVUnicodeString description;
  ASSERT_EQ(S_OK, peer()->GetPeerStatus("peer299", status, description));
  EXPECT_EQ(299 % 5, status);
  EXPECT_EQ("peer299", Utf8(description));
  // 297 is a multiple of 3, so this peer was removed; 299 is not and keeps status 4.
  EXPECT_EQ(E_FAIL, peer()->GetPeerStatus("peer297", status, description));
  EXPECT_EQ(E_FAIL, peer()->GetPeerStatus("Peer299", status, description)) << "exact names";

  // The different lengths let the count alone tell which message landed in which inbox, and in
  // what order.
  const unsigned char one[] = {1}, two[] = {2, 2};
  ASSERT_EQ(S_OK, peer()->SendToPeer("peer1", '1', "", one, 1));
  ASSERT_EQ(S_OK, peer()->SendToPeer("peer2", '1', "", two, 2));
  ASSERT_EQ(S_OK, peer()->SendToPeer("peer1", '1', "", two, 2));
  EXPECT_EQ(E_FAIL, peer()->SendToPeer("peer3", '1', "", one, 1)) << "not present";
  ASSERT_EQ(2u, core.Inbox("peer1").size());
  EXPECT_EQ(1, core.Inbox("peer1")[0].count);
  EXPECT_EQ(2, core.Inbox("peer1")[1].count);
  ASSERT_EQ(1u, core.Inbox("peer2").size());
  core.ClearInbox("peer1");
  EXPECT_TRUE(core.Inbox("peer1").empty());
  EXPECT_EQ(1u, core.Inbox("peer2").size()) << "another recipient's inbox stays";
  // Asking for the inbox of an absent peer gives an empty one, and the refused send left nothing
  // in it.
  EXPECT_TRUE(core.Inbox("peer3").empty());
}

}  // namespace
