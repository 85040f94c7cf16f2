// Presence callbacks: births, deaths, closes and status changes become events.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FakePeerFixture.h"
#include "KOVP2PNotifications.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PEventListener.h"
#include "KOVRTCTrace.h"
#include "KOVRTCUtilities.h"
#include "ModuleFixture.h"
#include "TraceRecorder.h"

namespace {
// A null name leaves setPeerName uncalled, which is how the tests build a notification without a
// name. Callers pass the result straight to Publish and do not touch it again.
template <typename Notification>
Notification* Named(const char* name) {
  auto* n = new Notification;
  if (name) n->setPeerName(KOVUnicodeString(name));
  return n;
}

// A null name is passed on to Named. An empty description is a case of its own: for the local peer
// the listener then looks for another text.
KOVP2PChangeStatusNotif* StatusChange(const char* name, int status, const char* description) {
  auto* n = Named<KOVP2PChangeStatusNotif>(name);
  n->status = status;
  n->description = KOVUnicodeString(description);
  return n;
}

class PresenceTest : public FakePeerTest {
 protected:
  PresenceTest() : FakePeerTest(11) {}
  void SetUp() override {
    FakePeerTest::SetUp();
    ASSERT_EQ(client->Login(KOVUnicodeString(), KOVUnicodeString(), KOVUnicodeString()), S_OK);
    // "bob" is a buddy, "wanda" is watched, "zed" is neither: as the host makes them.
    KOVIRTCGroup* defaultGroup = nullptr;
    ASSERT_EQ(KOVRTCP2PDirectory::MakeGroup(KOVUnicodeString("~"), defaultGroup), S_OK);
    const HRESULT added =
        client->AddUsersInBuddyListGroup(Names({"bob"}), Names({"Bob B."}), defaultGroup);
    defaultGroup->Release();
    ASSERT_EQ(added, S_OK);
    ASSERT_EQ(client->AddUsersInWatchList(Names({"wanda"}), Names({"Wanda W."}),
                                          KOVUnicodeString("team")),
              S_OK);
    ASSERT_EQ(events.Names(), (std::vector<std::string>{"BuddyListUser", "WatchListUser"}));
    events.Clear();
  }
};

// Login by itself does not complete the login. The birth of the client's own peer does: it sets
// loggedIn and raises the event.
TEST_F(PresenceTest, LocalBirthLogsInAndRaisesLogin) {
  peer->Publish(Named<KOVP2PPeerBirthNotif>("me"));
  EXPECT_EQ(client->loggedIn, 1);
  ASSERT_EQ(events.Names(), std::vector<std::string>{"Login"});
  const RecordedEvent& login = events.Events()[0];
  EXPECT_EQ(login.sessionId, 11);
  // Event arguments count from 1. The first is 0 for a completed login, while a close notification
  // raises the same event with 1.
  EXPECT_EQ(login[1].number, 0);
  EXPECT_EQ(login[2].text, "");
  EXPECT_EQ(login[3].user.id, "me");
  EXPECT_EQ(login[3].user.status, 0);
  EXPECT_EQ(login[4].number, 0);
  EXPECT_TRUE(traces.Contains("Peer Birth for  : me"));
}

TEST_F(PresenceTest, BirthsAndDeathsOfOtherPeersAreReportedWhenRelevant) {
  struct Case {
    const char* name;
    bool birth;
    bool reported;
    int status;
  };
  // A birth reports status 0 and a death status 5, for buddies and watched peers alike. For "zed"
  // and for "Bob", which differs from the buddy in case alone, nothing may be raised.
  const Case cases[] = {
      {"bob", true, true, 0},  {"wanda", true, true, 0},  {"zed", true, false, 0},
      {"bob", false, true, 5}, {"wanda", false, true, 5}, {"zed", false, false, 0},
      {"Bob", true, false, 0},  // identities are exact
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.birth ? "birth of " : "death of ") + c.name);
    events.Clear();
    if (c.birth) {
      peer->Publish(Named<KOVP2PPeerBirthNotif>(c.name));
    } else {
      peer->Publish(Named<KOVP2PPeerDeathNotif>(c.name));
    }
    if (!c.reported) {
      EXPECT_TRUE(events.Events().empty());
      continue;
    }
    ASSERT_EQ(events.Names(), std::vector<std::string>{"UserStatusChanged"});
    const RecordedEvent& e = events.Events()[0];
    EXPECT_EQ(e.sessionId, 11);
    ASSERT_EQ(e[1].users.size(), 1u);
    EXPECT_EQ(e[1].users[0].id, c.name);
    EXPECT_EQ(e[1].users[0].status, c.status);
  }
  // None of the births was that of "me", so the client must still count as not logged in.
  EXPECT_EQ(client->loggedIn, 0);
}

// A host may change a stored group through the group object it was given: the peers of that
// change are reported from then on, or no longer.
TEST_F(PresenceTest, RelevanceFollowsDirectChangesOfAStoredGroup) {
  KOVIRTCGroup* stored = KOVRTCP2PDirectory::GetDirectory()->buddyGroups[1];
  KOVIRTCUser* carol = nullptr;
  KOVRTCP2PDirectory::MakeUser(KOVUnicodeString("carol"), carol);
  // The steps build on one another and must keep their order. Adding carol twice takes two
  // removals to undo: after the first she is still reported, after the second no longer.
  const struct Step {
    const char* label;
    std::function<void()> change;
    bool reported;
  } steps[] = {
      {"nobody's buddy yet", [] {}, false},
      {"added through the group object", [&] { stored->AddUser(carol); }, true},
      {"added a second time", [&] { stored->AddUser(carol); }, true},
      {"one of the two removed", [&] { stored->RemoveUser(carol); }, true},
      {"the other removed", [&] { stored->RemoveUser(carol); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.change();
    events.Clear();
    peer->Publish(Named<KOVP2PPeerBirthNotif>("carol"));
    EXPECT_EQ(
        step.reported ? std::vector<std::string>{"UserStatusChanged"} : std::vector<std::string>{},
        events.Names());
  }
  // Gives back the test's own reference, which kept carol usable for the birth after the last
  // removal.
  carol->Release();
}

// Peers nobody follows are dropped before any user object is made for them, and traces are
// formatted only for a sink that wants them: neither may change a line a sink sees, nor an
// event. Every kind of notification, for every kind of peer, traced in full; then again with
// a sink that wants errors only, which must see none of these lines and the same events.
TEST_F(PresenceTest, TracesAndEventsAreTheSameWhateverTheSinkWants) {
  using Lines = std::vector<std::string>;
  const std::string birth = "KOVRTCP2PEventListener::peerBirthCB";
  const std::string death = "KOVRTCP2PEventListener::peerDeathCB";
  const std::string status = "KOVRTCP2PEventListener::peerStatusChangeCB";
  const std::string close = "KOVRTCP2PEventListener::peerCloseCB";
  struct Case {
    // A function and not a finished object, because each case is published twice and needs a fresh
    // notification each time.
    const char* label;
    std::function<KOVNotification*()> make;
    Lines lines;
    Lines events;
  };
  // Strangers and buddies leave the same lines, so the traces alone do not tell whether an event
  // was raised. The line break in a name is traced as a backslash and an n, which keeps the name
  // on one line.
  const Case cases[] = {
      {"birth of a stranger",
       [] { return Named<KOVP2PPeerBirthNotif>("zed"); },
       {"Enter " + birth, "Peer Birth for  : zed", "Exit " + birth},
       {}},
      {"birth of a buddy",
       [] { return Named<KOVP2PPeerBirthNotif>("bob"); },
       {"Enter " + birth, "Peer Birth for  : bob", "Exit " + birth},
       {"UserStatusChanged"}},
      {"birth of a watched peer",
       [] { return Named<KOVP2PPeerBirthNotif>("wanda"); },
       {"Enter " + birth, "Peer Birth for  : wanda", "Exit " + birth},
       {"UserStatusChanged"}},
      {"birth of a stranger with a line break in the name",
       [] { return Named<KOVP2PPeerBirthNotif>("z\ned"); },
       {"Enter " + birth, "Peer Birth for  : z\\ned", "Exit " + birth},
       {}},
      {"death of a stranger",
       [] { return Named<KOVP2PPeerDeathNotif>("zed"); },
       {"Enter " + death, "Exit " + death},
       {}},
      {"death of a buddy",
       [] { return Named<KOVP2PPeerDeathNotif>("bob"); },
       {"Enter " + death, "Exit " + death},
       {"UserStatusChanged"}},
      {"death of myself",
       [] { return Named<KOVP2PPeerDeathNotif>("me"); },
       {"Enter " + death, "Peer Death for myself : me", "Exit " + death},
       {}},
      {"status of a stranger",
       [] { return StatusChange("zed", 1, "away"); },
       {"Enter " + status, "Exit " + status},
       {}},
      {"status of a buddy",
       [] { return StatusChange("bob", 1, "away"); },
       {"Enter " + status, "Exit " + status},
       {"UserStatusChanged"}},
      {"status of myself",
       [] { return StatusChange("me", 2, ""); },
       {"Enter " + status, "Peer status change for myself : me", "Exit " + status},
       {"UserStatusChanged", "MyStatusChanged"}},
      {"close",
       [] { return Named<KOVP2PClosePeerNotif>("me"); },
       {"Enter " + close, "ClosePeer for myself : me", "Exit " + close},
       {"Login"}},
  };
  for (const bool everything : {true, false}) {
    std::optional<TraceRecorder> errors;
    // While this second recorder exists, the fixture's own recorder receives nothing, which is why
    // the expected lines are empty in that pass. The expected events stay the same.
    if (!everything) errors.emplace(KOVRTCTrace::SeverityBit(3));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (everything ? ", every line" : ", errors only"));
      traces.Clear();
      events.Clear();
      peer->Publish(c.make());
      EXPECT_EQ(everything ? c.lines : Lines{}, traces.Texts());
      EXPECT_EQ(c.events, events.Names());
    }
    if (errors) {
      // None of the cases is an error, so a sink that asked for errors alone must have received no
      // line.
      EXPECT_EQ(Lines{}, errors->Texts());
    }
  }
}

TEST_F(PresenceTest, DeathOfTheLocalPeerOnlyTraces) {
  peer->Publish(Named<KOVP2PPeerBirthNotif>("me"));
  events.Clear();
  peer->Publish(Named<KOVP2PPeerDeathNotif>("me"));
  EXPECT_TRUE(events.Events().empty());
  EXPECT_TRUE(traces.Contains("Peer Death for myself : me"));
  // The death of the own peer does not log the client out: loggedIn keeps the value the birth gave
  // it.
  EXPECT_EQ(client->loggedIn, 1);
}

// The name in a close notification is merely traced. The event carries the local user "me", even
// when "somebody" is named.
TEST_F(PresenceTest, CloseNotificationRaisesLoginOneForAnyName) {
  peer->Publish(Named<KOVP2PClosePeerNotif>("somebody"));
  ASSERT_EQ(events.Names(), std::vector<std::string>{"Login"});
  EXPECT_EQ(events.Events()[0][1].number, 1);
  EXPECT_EQ(events.Events()[0][3].user.id, "me");
  EXPECT_TRUE(traces.Contains("ClosePeer for myself : somebody"));
  // Without a local name the event still comes, with a null user.
  peer->hasName = false;
  events.Clear();
  peer->Publish(Named<KOVP2PClosePeerNotif>("me"));
  ASSERT_EQ(events.Names(), std::vector<std::string>{"Login"});
  EXPECT_FALSE(events.Events()[0][3].user.present);
}

// The text is chosen in three steps: the description in the notification, then the text stored for
// that status, then the name of the status. Status 4 with neither of the first two is reported as
// "Busy".
TEST_F(PresenceTest, LocalStatusChangeFallsBackToStoredTextThenStatusName) {
  struct Case {
    int status;
    const char* description;
    const char* stored;  // text stored for the status, or null
    const char* reported;
  };
  // A stored text stays for the cases after it, so those without one come first and use other
  // codes. In the last case "back soon" wins although "out for lunch" is stored.
  const Case cases[] = {
      {4, "", nullptr, "Busy"},
      {3, "", nullptr, "Unknown"},
      {1, "", "out for lunch", "out for lunch"},
      {1, "back soon", "out for lunch", "back soon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " '" + c.description + "'");
    if (c.stored)
      KOVRTCP2PDirectory::GetDirectory()->SetStatusText(c.status, KOVUnicodeString(c.stored));
    events.Clear();
    peer->Publish(StatusChange("me", c.status, c.description));
    // One local change raises two events in this order: the one also used for other peers, and one
    // about the local user alone. Both must carry the same status and text.
    ASSERT_EQ(events.Names(), (std::vector<std::string>{"UserStatusChanged", "MyStatusChanged"}));
    const UserSnapshot& user = events.Events()[0][1].users.at(0);
    EXPECT_EQ(user.id, "me");
    EXPECT_EQ(user.status, c.status);
    EXPECT_EQ(user.description, c.reported);
    EXPECT_EQ(events.Events()[1][1].number, c.status);
    EXPECT_EQ(events.Events()[1][2].text, c.reported);
    EXPECT_EQ(events.Events()[1].sessionId, 11);
  }
  EXPECT_TRUE(traces.Contains("Peer status change for myself : me"));
}

// "status description" of the stored buddy bob.
std::string StoredBob() {
  KOVListPtrKOVIRTCUser members;
  KOVRTCP2PDirectory::GetDirectory()->buddyGroups[1]->GetUsers(members);
  EXPECT_EQ(members.Size(), 1);
  const std::string text = members.Size() ? std::to_string(members[1]->GetStatus()) + " " +
                                                members[1]->GetStatusDescription().ConvertToChar()
                                          : "";
  KOVRTCUtilities::Release(members);
  return text;
}

TEST_F(PresenceTest, OtherPeersStatusChangesAreReportedWhenRelevant) {
  // Added while the core knew nothing of bob: absent.
  const std::string before = StoredBob();
  EXPECT_EQ(before, "5 ");
  peer->Publish(StatusChange("bob", 2, "call me later"));
  ASSERT_EQ(events.Names(), std::vector<std::string>{"UserStatusChanged"});
  const UserSnapshot& bob = events.Events()[0][1].users.at(0);
  EXPECT_EQ(bob.status, 2);
  EXPECT_EQ(bob.description, "call me later");
  events.Clear();
  peer->Publish(StatusChange("zed", 2, "x"));
  EXPECT_TRUE(events.Events().empty());
  // The stored buddy keeps the status it was added with: callbacks change nothing stored.
  EXPECT_EQ(StoredBob(), before);
}

TEST_F(PresenceTest, IncompleteNotificationsEndTheirCallbacksAsStated) {
  KOVRTCP2PEventListener* listener = client->listener;
  struct Case {
    const char* what;
    std::function<void()> deliver;
    const char* exit;  // expected exit line prefix
  };
  // A missing name is an error for births and status changes, which leave through "ExitHR". For a
  // close it is not, and the callback ends with a plain "Exit".
  const Case cases[] = {
      {"birth without notification",
       [&] { listener->peerBirthCB(nullptr, nullptr, nullptr, nullptr, 0); },
       "ExitHR KOVRTCP2PEventListener::peerBirthCB line"},
      {"birth without name", [&] { peer->Publish(Named<KOVP2PPeerBirthNotif>(nullptr)); },
       "ExitHR KOVRTCP2PEventListener::peerBirthCB line"},
      {"status change without name", [&] { peer->Publish(StatusChange(nullptr, 1, "")); },
       "ExitHR KOVRTCP2PEventListener::peerStatusChangeCB line"},
      {"close without name", [&] { peer->Publish(Named<KOVP2PClosePeerNotif>(nullptr)); },
       "Exit KOVRTCP2PEventListener::peerCloseCB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    traces.Clear();
    events.Clear();
    c.deliver();
    EXPECT_TRUE(events.Events().empty());
    // Has to be fatal, because calling back() on an empty list of lines is undefined.
    ASSERT_FALSE(traces.Lines().empty());
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test. The rest of the line, with its line number and result code, stays free to change.
    EXPECT_EQ(traces.Lines().back().text.rfind(c.exit, 0), 0u) << traces.Lines().back().text;
  }
  traces.Clear();
  listener->peerBirthCB(nullptr, nullptr, nullptr, nullptr, 0);
  // 0x80070057 is E_INVALIDARG, the usual result for a missing argument.
  EXPECT_NE(traces.Lines().back().text.find("hr 0x80070057"), std::string::npos);
  // A death without notification is not even traced.
  traces.Clear();
  listener->peerDeathCB(nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_TRUE(traces.Lines().empty());
}

TEST_F(PresenceTest, NotificationsAfterTheClientIsGoneReachNothing) {
  // Drops the last reference to the client, which has to end its subscriptions as well. Otherwise
  // the peer would call a listener that is gone.
  client->Release();
  client = NewClient(12);  // TearDown's release
  // The replacement client has not logged in and so has not subscribed. A count above 0 could come
  // from the old client alone.
  EXPECT_EQ(peer->notifier->SubscriptionCount(), 0);
  peer->Publish(Named<KOVP2PPeerBirthNotif>("me"));
  peer->Publish(StatusChange("bob", 1, "x"));
  EXPECT_TRUE(events.Events().empty());
}
}  // namespace
