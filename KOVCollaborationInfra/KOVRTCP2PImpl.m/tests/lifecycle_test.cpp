// Login, Logout and ChangeMyStatus on a hand-written peer.
#include <gtest/gtest.h>

#include "FakePeerFixture.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PEventListener.h"
#include "KOVSysPreferenceRepository.h"
#include "BuddyListFixture.h"
#include "EventExpectations.h"
#include "ModuleFixture.h"

namespace {
// Default-constructed and so empty. Login takes it as its third argument, and ChangeMyStatus reads
// it as "no description given" and sends the stored one instead.
const KOVUnicodeString kNone;

class LifecycleTest : public FakePeerTest {
 protected:
  // The 4 comes back in the Login event: ExpectEvent below asks for it as the event's second
  // value.
  LifecycleTest() : FakePeerTest(4) {}
  HRESULT Login() { return client->Login(KOVUnicodeString("a"), KOVUnicodeString("b"), kNone); }
  // Logs in as a host sees it happen: Login, then the core announces the local peer's birth
  // and the "Login" event comes.
  void LogIn() {
    // A failed assertion returns from LogIn only. The calling test goes on, so its later failures
    // may just follow from one reported here.
    ASSERT_EQ(Login(), S_OK);
    // The name must be the local peer's own, "me", and Login must come first, because it is Login
    // that subscribes the listener to births.
    peer->PublishBirth("me");
    ASSERT_EQ(events.Names(), std::vector<std::string>{"Login"});
    ASSERT_EQ(client->loggedIn, 1);
    // Callers can then check for an empty event list without counting the login.
    events.Clear();
  }
  KOVRTCP2PDirectory* Store() { return KOVRTCP2PDirectory::GetDirectory(); }
};

TEST_F(LifecycleTest, LoginPreparesPeerAndListenerAndAnnouncesAvailable) {
  ASSERT_EQ(Login(), S_OK);
  EXPECT_EQ(client->peer, peer);
  ASSERT_NE(client->listener, nullptr);
  EXPECT_EQ(client->loggedIn, 0);  // only the local peer's birth logs the client in
  EXPECT_EQ(peer->CallCount("Initialize"), 1);
  // The status is the last thing sent to the peer, after Initialize. The text after the comma is
  // empty because nothing is stored for status 0.
  EXPECT_EQ(peer->calls.back(), "ChangeStatus(0,)");
  // The store takes its name from the peer, not from the "a" passed to Login.
  EXPECT_EQ(Store()->myName, KOVUnicodeString("me"));
  EXPECT_TRUE(traces.Contains("KOVRTCClientP2PImpl::Login(a, ***, )"));  // b is a secret
  EXPECT_TRUE(traces.Contains("Enter KOVRTCClientP2PImpl::_InitP2PClient"));
  EXPECT_TRUE(events.Events().empty());
  // The listener is subscribed: the core's birth of the local peer logs the client in.
  EXPECT_EQ(peer->notifier->SubscriptionCount(), 6);
  peer->PublishBirth("me");
  ASSERT_EQ(events.Names(), std::vector<std::string>{"Login"});
  // The first parameter is 0 for a login; the login scenario test finds 1 in the same place after
  // a logout. The user is the one named by the birth.
  ExpectEvent(events.Events()[0], "Login", 4,
              {IntParam(0), TSStringParam(""), UserParam("me"), IntParam(0)});
  EXPECT_EQ(client->loggedIn, 1);
}

TEST_F(LifecycleTest, LoginAnnouncesTheDescriptionStoredForAvailable) {
  // Set before Login, so the load that Login triggers must leave this text in place for the
  // announcement.
  Store()->SetStatusText(0, KOVUnicodeString("at my desk"));
  ASSERT_EQ(Login(), S_OK);
  EXPECT_EQ(peer->calls.back(), "ChangeStatus(0,at my desk)");
}

TEST_F(LifecycleTest, LoginWhileLoggedInCallsNothing) {
  LogIn();
  // Drops the calls of the first login, so that an empty log proves the second Login returned
  // before touching the peer.
  peer->calls.clear();
  EXPECT_EQ(Login(), S_OK);
  EXPECT_TRUE(peer->calls.empty());
  EXPECT_EQ(peer->notifier->SubscriptionCount(), 6);
  EXPECT_TRUE(events.Events().empty());
}

TEST_F(LifecycleTest, TwoLoginsBeforeTheBirthInitialiseTwiceWithOneListener) {
  ASSERT_EQ(Login(), S_OK);
  KOVRTCP2PEventListener* listener = client->listener;
  // loggedIn is still 0 because no birth has come, so this Login runs in full: Initialize and
  // ChangeStatus are called again. The existing listener is kept, which leaves 6 subscriptions and
  // not 12.
  ASSERT_EQ(Login(), S_OK);
  EXPECT_EQ(client->listener, listener);
  EXPECT_EQ(peer->CallCount("Initialize"), 2);
  EXPECT_EQ(peer->CallCount("ChangeStatus"), 2);
  EXPECT_EQ(peer->notifier->SubscriptionCount(), 6);
}

TEST_F(LifecycleTest, LogoutBeforeLoginDoesNothing) {
  EXPECT_EQ(client->Logout(), S_OK);
  // A save would leave a file even with no groups, as the last test shows, so zero files means
  // Logout returned before saving.
  EXPECT_EQ(StoredFileCount(), 0);
  EXPECT_TRUE(peer->calls.empty());
}

TEST_F(LifecycleTest, LogoutSavesStopsAndLoginAgainReusesPeerAndListener) {
  LogIn();
  ASSERT_EQ(client->ChangeMyStatus(1, KOVUnicodeString("back soon")), S_OK);
  KOVRTCP2PEventListener* listener = client->listener;
  ASSERT_EQ(client->Logout(), S_OK);
  EXPECT_EQ(client->loggedIn, 0);
  EXPECT_EQ(peer->calls.back(), "Stop");
  // Saved: the default group, and the description, as a new process reads them.
  EXPECT_EQ(Describe(StoredGroupsOnDisk("me")), "~:~[]");
  const unsigned char backSoon[] = "back soon";
  // Status 1 is stored under the name "Away". The size is 10 because the 9 characters of "back
  // soon" are followed by a zero byte, which is stored too.
  EXPECT_EQ(StoredDescription("me", "Away"),
            std::make_pair(10, std::vector<unsigned char>(backSoon, backSoon + 10)));
  EXPECT_TRUE(events.Events().empty()) << "the host learns of the logout from the core";

  peer->calls.clear();
  ASSERT_EQ(Login(), S_OK);
  EXPECT_EQ(client->peer, peer);
  EXPECT_EQ(client->listener, listener);
  EXPECT_EQ(peer->calls.front(), "Initialize");
  // The text given for status 1 must not leak into the announcement of status 0, which has no
  // description of its own.
  EXPECT_EQ(peer->calls.back(), "ChangeStatus(0,)");
  // Logout keeps the listener subscribed, which is how the core's close notification can still
  // reach the host. A second login must therefore add no subscriptions.
  EXPECT_EQ(peer->notifier->SubscriptionCount(), 6);
}

TEST_F(LifecycleTest, ChangeMyStatusStoresANewDescriptionUnderItsStatusName) {
  ASSERT_EQ(Login(), S_OK);
  ASSERT_EQ(client->ChangeMyStatus(2, KOVUnicodeString("in a meeting")), S_OK);
  KOVUnicodeString stored;
  Store()->GetStatusText(2, stored);
  EXPECT_EQ(stored, KOVUnicodeString("in a meeting"));
  // No Logout comes before this, so ChangeMyStatus itself must have written the text. "in a
  // meeting" has 12 characters, and the zero byte makes 13.
  auto [size, bytes] = StoredDescription("me", "Do Not Disturb");
  EXPECT_EQ(size, 13);
  std::vector<unsigned char> expected = {'i', 'n', ' ', 'a', ' ', 'm', 'e',
                                         'e', 't', 'i', 'n', 'g', 0};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(peer->calls.back(), "ChangeStatus(2,in a meeting)");
  EXPECT_TRUE(traces.Contains("KOVRTCClientP2PImpl::ChangeMyStatus(2, in a meeting)"));
}

TEST_F(LifecycleTest, ChangeMyStatusWithoutDescriptionSendsTheStoredOneAndWritesNothing) {
  ASSERT_EQ(Login(), S_OK);
  ASSERT_EQ(client->ChangeMyStatus(1, KOVUnicodeString("gone fishing")), S_OK);
  // Overwrite the repository's value: a write by the next call would show.
  auto* repository = KOVSysPreferenceRepository::GetPreferenceRepository("KOVP2PBuddyList_me");
  const unsigned char marker[] = {'x', 0};
  repository->WritePreference("Away", marker, 2);
  ASSERT_EQ(client->ChangeMyStatus(1, kNone), S_OK);
  // The store still holds "gone fishing" while the repository holds "x", so this also shows that
  // the text sent comes from the store.
  EXPECT_EQ(peer->calls.back(), "ChangeStatus(1,gone fishing)");
  EXPECT_EQ(StoredDescription("me", "Away").second, std::vector<unsigned char>(marker, marker + 2));
}

TEST_F(LifecycleTest, ChangeMyStatusPassesAnyCodeAndTheCoresResult) {
  ASSERT_EQ(Login(), S_OK);
  // Set after Login, which announces status 0 through the same ChangeStatus call. The cast is
  // needed because the value is above 0x7FFFFFFF and does not fit a signed 32-bit HRESULT.
  peer->changeStatusResult = static_cast<HRESULT>(0x80070005);
  EXPECT_EQ(client->ChangeMyStatus(77, KOVUnicodeString("odd")), static_cast<HRESULT>(0x80070005));
  EXPECT_EQ(peer->calls.back(), "ChangeStatus(77,odd)");
}

TEST_F(LifecycleTest, ChangeMyStatusBeforeLoginFailsAndStoresNothing) {
  EXPECT_EQ(client->ChangeMyStatus(2, KOVUnicodeString("busy")), E_FAIL);
  // The refusal must come before the store is changed; otherwise the text for status 2 would
  // remain and be sent by a later call.
  EXPECT_EQ(Store()->statusCodes.Size(), 0);
  EXPECT_TRUE(peer->calls.empty());
}

TEST_F(LifecycleTest, LoginFailuresLeaveTheStatedState) {
  struct Case {
    const char* what;
    // Gets the fixture as an argument so that `peer` is read when the case runs, after SetUp has
    // built the objects for that case.
    std::function<void(LifecycleTest&)> arrange;
    const char* trace;
    // Tells whether Login had already put the peer into the client when it failed: not when there
    // is no peer, but in both later failures.
    bool peerSet;
  };
  const Case cases[] = {
      {"no local peer", [](LifecycleTest&) { KOVIP2PPeerFactory::SetLocalPeer(nullptr); },
       "Cannot get local peer ", false},
      {"Initialize negative", [](LifecycleTest& t) { t.peer->initializeResult = E_FAIL; },
       "Cannot initialize local peer ", true},
      {"listener cannot initialise", [](LifecycleTest& t) { t.peer->hasName = false; },
       "Cannot initialize KOVRTCP2PEventListener ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh fixture. The framework's own SetUp comes before the first
    // TearDown and its own TearDown after the last SetUp, so the calls stay paired.
    TearDown();
    SetUp();
    c.arrange(*this);
    traces.Clear();
    EXPECT_EQ(Login(), E_FAIL);
    EXPECT_EQ(client->peer != nullptr, c.peerSet);
    EXPECT_EQ(client->loggedIn, 0);
    int at = traces.IndexOf(c.trace);
    // Guards the index below: a missing trace gives a negative position, which would become a huge
    // size_t.
    ASSERT_GE(at, 0);
    EXPECT_EQ(traces.Lines()[static_cast<size_t>(at)].severity, 3);
    // `peer` is the fixture's own pointer, so this can be checked even in the case where
    // client->peer is null.
    EXPECT_EQ(peer->CallCount("ChangeStatus"), 0);
  }
}

TEST_F(LifecycleTest, AFailedListenerInitialisationIsRetriedByTheNextLogin) {
  peer->hasName = false;
  ASSERT_EQ(Login(), E_FAIL);
  // The listener stays with the client although its Init failed, so the next Login has to look at
  // initResult and not just at whether a listener exists.
  ASSERT_NE(client->listener, nullptr);
  EXPECT_EQ(peer->notifier->SubscriptionCount(), 0);
  peer->hasName = true;
  ASSERT_EQ(Login(), S_OK);
  EXPECT_EQ(client->listener->initResult, S_OK);
  // The failed attempt subscribed nothing, so the retry ends with exactly one set of six.
  EXPECT_EQ(peer->notifier->SubscriptionCount(), 6);
  EXPECT_EQ(Store()->myName, KOVUnicodeString("me"));
  peer->PublishBirth("me");
  EXPECT_EQ(events.Names(), std::vector<std::string>{"Login"});
}

// A client logged in without a peer cannot come about through the operations (only Login sets
// the peer, and only its listener logs the client in); the failure this row of Logout
// promises is reached by setting the field alone.
TEST_F(LifecycleTest, LogoutWithoutPeerFailsAfterWritingTheLists) {
  client->loggedIn = 1;
  EXPECT_EQ(client->Logout(), E_FAIL);
  // A failed Logout leaves the client logged in, although the lists have been written by then.
  EXPECT_EQ(client->loggedIn, 1);
  EXPECT_TRUE(traces.Contains("Cannot get local peer "));
  // The repository of the empty name was saved, holding no group: nothing had been loaded.
  EXPECT_EQ(StoredFileCount(), 1);
  EXPECT_EQ(Describe(StoredGroupsOnDisk("")), "");
}
}  // namespace
