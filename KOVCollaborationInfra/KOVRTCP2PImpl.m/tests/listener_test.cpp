// The listener's initialisation and subscriptions.
#include <gtest/gtest.h>

#include <functional>

#include "BuddyListFixture.h"
#include "FakePeerFixture.h"
#include "KOVMetaClass.h"
#include "KOVP2PNotifications.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PEventListener.h"
#include "KOVSysPreferenceRepository.h"
#include "ModuleFixture.h"

namespace {
// A notifier that logs each subscription into the peer's call log and can act on it.
class WatchingNotifier : public KOVNotifier {
 public:
  // Keeps a plain pointer without a reference, so the peer must be alive whenever a subscription
  // is made.
  explicit WatchingNotifier(FakePeer* peer) : peer_(peer) {}
  int AddSubscription(KOVBaseUnknown* subscriber, const char* className, KOVCallbackMethod callback,
                      void* data) override {
    // Logged before the base class adds the subscription, into the same list as the peer's own
    // calls, so that a test can check the order of both kinds together.
    peer_->calls.push_back(std::string("AddSubscription(") + className + ")");
    int handle = KOVNotifier::AddSubscription(subscriber, className, callback, data);
    // Runs once the subscription is in place, so a notification published from here can already
    // reach the new subscriber. An empty std::function would throw if called, hence the test.
    if (onSubscribed) onSubscribed(className);
    return handle;
  }
  std::function<void(const std::string&)> onSubscribed;

 private:
  FakePeer* peer_;
};

class ListenerTest : public FakePeerTest {
 protected:
  ListenerTest() : FakePeerTest(6) {}
  void SetUp() override {
    FakePeerTest::SetUp();
    // Gives up the reference to the original notifier before the pointer is overwritten. The
    // replacement is stored without AddRef, so the fixture's `notifier` is borrowed from the peer.
    // This must precede any Init, which subscribes at whatever notifier the peer then has.
    peer->notifier->Release();
    notifier = new WatchingNotifier(peer);
    peer->notifier = notifier;
  }
  // What an earlier run of the process left, made as a host makes it: "friends" holding
  // `member`, and a description for Away. The store and the repositories are then forgotten,
  // as a new process starts.
  void StoredByAnEarlierRun(const char* member) {
    // A client of its own, so that the fixture's `client` has not been logged in when the test
    // proper begins.
    KOVRTCClientP2PImpl* earlier = NewClient(99);
    ASSERT_EQ(earlier->Login(KOVUnicodeString(), KOVUnicodeString(), KOVUnicodeString()), S_OK);
    // Without the birth the client would not count as logged in, and the Logout below would save
    // nothing.
    peer->PublishBirth("me");
    ASSERT_EQ(earlier->AddPrivateGroupInBuddyList(KOVUnicodeString("friends"),
                                                  KOVUnicodeString("friends")),
              S_OK);
    KOVIRTCGroup* friends = nullptr;
    // This object is not put into the list. It merely tells AddUsersInBuddyListGroup by its id
    // which stored group is meant, and can be released straight afterwards.
    ASSERT_EQ(KOVRTCP2PDirectory::MakeGroup(KOVUnicodeString("friends"), friends), S_OK);
    EXPECT_EQ(earlier->AddUsersInBuddyListGroup(Names({member}), Names({member}), friends), S_OK);
    friends->Release();
    ASSERT_EQ(earlier->ChangeMyStatus(1, KOVUnicodeString("away")), S_OK);
    ASSERT_EQ(earlier->Logout(), S_OK);
    // Logout leaves the listener subscribed; releasing the client is what brings the count to
    // zero. Otherwise the old listener would also react to the notifications of the test.
    earlier->Release();
    ASSERT_EQ(notifier->SubscriptionCount(), 0);
    // Must follow Logout, which writes the lists to disk. Both the store and the repositories go,
    // so that the next login has to read the files.
    KOVRTCP2PDirectory::ResetForTesting();
    KOVSysPreferenceRepository::ResetForTesting();
    events.Clear();
    peer->calls.clear();
  }
  WatchingNotifier* notifier = nullptr;
};

TEST_F(ListenerTest, InitSubscribesSixCallbacksAskingForTheNotifierBeforeEach) {
  // Made without Login, so the calls recorded are those of Init alone. Until Init succeeds,
  // initResult holds E_FAIL.
  auto* listener = new KOVRTCP2PEventListener(client);
  EXPECT_EQ(listener->initResult, E_FAIL);
  ASSERT_EQ(listener->Init(), S_OK);
  EXPECT_EQ(listener->initResult, S_OK);
  std::vector<std::string> subscriptionCalls;
  for (const auto& c : peer->calls) {
    // rfind with position 0 matches at the start only, so this keeps every AddSubscription entry
    // whatever its class name, and drops the peer's other calls.
    if (c == "GetNotifier" || c.rfind("AddSubscription", 0) == 0) subscriptionCalls.push_back(c);
  }
  const std::vector<std::string> expected = {
      "GetNotifier", "AddSubscription(KOVP2PPeerBirthNotif)",
      "GetNotifier", "AddSubscription(KOVP2PPeerDeathNotif)",
      "GetNotifier", "AddSubscription(KOVP2PClosePeerNotif)",
      "GetNotifier", "AddSubscription(KOVP2PChangeStatusNotif)",
      "GetNotifier", "AddSubscription(KOVP2PMessageReceivedNotif)",
      "GetNotifier", "AddSubscription(KOVP2PSessionNotif)",
  };
  EXPECT_EQ(subscriptionCalls, expected);
  listener->Release();
  // The destructor ends every subscription: nothing can reach the freed listener.
  EXPECT_EQ(notifier->SubscriptionCount(), 0);
}

TEST_F(ListenerTest, InitNamesTheUserAndLoadsTheStoredLists) {
  auto* listener = new KOVRTCP2PEventListener(client);
  ASSERT_EQ(listener->Init(), S_OK);
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  EXPECT_EQ(store->myName, KOVUnicodeString("me"));
  // The listener points at the shared store's list and has no copy, so changes made by any client
  // are visible to it.
  EXPECT_EQ(listener->buddyGroups, &store->buddyGroups);
  // Nothing was stored, yet the load yields the default group "~". Positions in this list start at
  // 1.
  ASSERT_EQ(store->buddyGroups.Size(), 1);
  EXPECT_EQ(store->buddyGroups[1]->GetId(), KOVUnicodeString("~"));
  listener->Release();
}

TEST_F(ListenerTest, InitWithoutLocalPeerPrintsAndSubscribesNothing) {
  KOVIP2PPeerFactory::SetLocalPeer(nullptr);
  auto* listener = new KOVRTCP2PEventListener(client);
  // Capturing starts right before Init, so the comparison covers its output and nothing else. The
  // message is expected on standard output, not in the traces.
  testing::internal::CaptureStdout();
  EXPECT_EQ(listener->Init(), E_FAIL);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot get local peer \n");
  EXPECT_EQ(listener->peer, nullptr);
  EXPECT_EQ(notifier->SubscriptionCount(), 0);
  EXPECT_EQ(KOVRTCP2PDirectory::GetDirectory()->buddyGroups.Size(), 0);
  listener->Release();
}

TEST_F(ListenerTest, InitWithANamelessPeerTouchesNothing) {
  peer->hasName = false;
  auto* listener = new KOVRTCP2PEventListener(client);
  EXPECT_EQ(listener->Init(), E_FAIL);
  // The peer is already held when the missing name makes Init fail. The checks below show that the
  // store and the subscriptions come after the name.
  EXPECT_EQ(listener->peer, peer);
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  EXPECT_TRUE(store->myName.IsEmpty());
  EXPECT_EQ(store->buddyGroups.Size(), 0);
  EXPECT_EQ(notifier->SubscriptionCount(), 0);
  listener->Release();
}

TEST_F(ListenerTest, NotificationsDuringSubscriptionChangeNothing) {
  // The core may publish while Init is still subscribing: births and deaths are ignored
  // until Init has completed, also the death of a buddy.
  StoredByAnEarlierRun("~member");
  notifier->onSubscribed = [&](const std::string& className) {
    // Waits for the last of the six subscriptions. By then the birth and death callbacks are in
    // place, so both notifications do arrive and it is the listener that must ignore them.
    if (className != "KOVP2PSessionNotif") return;
    auto* birth = new KOVP2PPeerBirthNotif;
    birth->setPeerName(KOVUnicodeString("me"));
    notifier->Publish(birth);
    birth->Release();
    auto* death = new KOVP2PPeerDeathNotif;
    death->setPeerName(KOVUnicodeString("~member"));
    notifier->Publish(death);
    death->Release();
  };
  ASSERT_EQ(client->Login(KOVUnicodeString(), KOVUnicodeString(), KOVUnicodeString()), S_OK);
  // Had the early birth of "me" been handled, the client would be logged in here.
  EXPECT_EQ(client->loggedIn, 0);
  EXPECT_TRUE(events.Events().empty());
  // Once subscribed, the same death is reported.
  notifier->onSubscribed = nullptr;
  auto* death = new KOVP2PPeerDeathNotif;
  death->setPeerName(KOVUnicodeString("~member"));
  peer->Publish(death);
  EXPECT_EQ(events.Names(), std::vector<std::string>{"UserStatusChanged"});
}

TEST_F(ListenerTest, MetaClassIsRetrievedOnceAndNamesTheClass) {
  auto* first = new KOVRTCP2PEventListener(client);
  auto* second = new KOVRTCP2PEventListener(client);
  KOVMetaClass* meta = first->GetMetaObject();
  EXPECT_EQ(second->GetMetaObject(), meta);
  // Two objects asked for their meta class, but it was looked up a single time: the result is
  // shared by the whole class.
  EXPECT_EQ(KOVMetaObjectRetrievalCount("KOVRTCP2PEventListener"), 1);
  EXPECT_STREQ(first->IsA(), "KOVRTCP2PEventListener");
  // The answer covers the class itself and its base, and is 0 for an unrelated class.
  EXPECT_EQ(first->IsAKindOf("KOVRTCP2PEventListener"), 1);
  EXPECT_EQ(first->IsAKindOf("KOVBaseUnknown"), 1);
  EXPECT_EQ(first->IsAKindOf("KOVRTCClientP2PImpl"), 0);
  EXPECT_EQ(meta->GetBase(), KOVBaseUnknown::MetaObject());
  first->Release();
  second->Release();
}

TEST_F(ListenerTest, ASecondClientLoadsIntoTheSharedStoreWithoutDuplicates) {
  // Stored: the default group and "friends" holding bob, with a description for Away.
  StoredByAnEarlierRun("bob");
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  KOVRTCClientP2PImpl* other = NewClient(7);
  // Both clients load the same files into one store. The second load must recognise the groups
  // already there, or the list would hold 4 groups instead of 2.
  for (KOVRTCClientP2PImpl* c : {client, other}) {
    ASSERT_EQ(c->Login(KOVUnicodeString(), KOVUnicodeString(), KOVUnicodeString()), S_OK);
  }
  ASSERT_EQ(store->buddyGroups.Size(), 2);
  EXPECT_EQ(store->buddyGroups[1]->GetId(), KOVUnicodeString("~"));
  EXPECT_EQ(store->buddyGroups[2]->GetId(), KOVUnicodeString("friends"));
  EXPECT_EQ(store->statusCodes.Size(), 1);
  // The host's buddy list, and what the next save writes back: still one copy of each group.
  peer->PublishBirth("me");
  // The birth reaches the listeners of both clients, and the events of those logins are not what
  // is checked next.
  events.Clear();
  ASSERT_EQ(client->RequestBuddyList(), S_OK);
  ASSERT_EQ(events.Named("BuddyList").size(), 1u);
  EXPECT_EQ(Describe(events.Named("BuddyList")[0][2].groups), "~:~[] friends:friends[bob/bob]");
  // Works because the birth logged this client in as well. It saves the shared store, so a group
  // duplicated by either load would show up on disk.
  ASSERT_EQ(other->Logout(), S_OK);
  other->Release();
  EXPECT_EQ(Describe(StoredGroupsOnDisk("me")), "~:~[] friends:friends[bob/bob]");
}
}  // namespace
