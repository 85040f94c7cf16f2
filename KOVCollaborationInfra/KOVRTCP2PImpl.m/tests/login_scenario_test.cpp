// A whole session on the in-process core, through the adapter as a host calls it: login,
// presence of a stored buddy, the local status, logout, login again, and a new process that
// finds the same buddy list on disk.
#include <gtest/gtest.h>

#include "KOVP2PCore.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PPersistence.h"
#include "KOVSysPreferenceRepository.h"
#include "ModuleFixture.h"

namespace {
class LoginScenarioTest : public ModuleTest {
 protected:
  // Writes a buddy list holding "friends" with bob, as an earlier run would have left it.
  void StoreBuddyListOfAnEarlierRun() {
    KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
    store->myName = KOVUnicodeString("alice");
    ASSERT_EQ(LoadBuddyList(store), S_OK);
    KOVIRTCGroup* friends = nullptr;
    ASSERT_GE(KOVRTCP2PDirectory::MakeGroup(KOVUnicodeString("friends"), friends), 0);
    KOVIRTCUser* bob = nullptr;
    ASSERT_GE(KOVRTCP2PDirectory::MakeUser(KOVUnicodeString("bob"), bob), 0);
    friends->AddUser(bob);
    bob->Release();
    store->buddyGroups.Append(friends);
    SaveBuddyList(store);
    KOVRTCP2PDirectory::ResetForTesting();
    KOVSysPreferenceRepository::ResetForTesting();
  }
  static const UserSnapshot& OnlyUser(const RecordedEvent& e) { return e[1].users.at(0); }
};

TEST_F(LoginScenarioTest, SessionOnTheInProcessCore) {
  StoreBuddyListOfAnEarlierRun();
  KOVP2PCore core("alice");
  core.InstallAsLocalPeer();
  KOVRTCClientP2PImpl* client = NewClient(21);
  KOVIRTCClientEx* host = NewAdapter(client);
  client->Release();
  const KOVUnicodeString none;

  // Login: nothing is reported until the core delivers the local birth.
  ASSERT_EQ(host->Login(KOVUnicodeString("alice"), none, none), S_OK);
  EXPECT_TRUE(events.Events().empty());
  core.DeliverPending();
  ASSERT_GE(events.Events().size(), 1u);
  EXPECT_EQ(events.Events()[0].name, "Login");
  EXPECT_EQ(events.Events()[0][1].number, 0);
  EXPECT_EQ(events.Events()[0][3].user.id, "alice");
  EXPECT_EQ(client->loggedIn, 1);
  // The announced status 0 comes back as the local user's change, named "Available".
  ASSERT_EQ(events.Named("MyStatusChanged").size(), 1u);
  EXPECT_EQ(events.Named("MyStatusChanged")[0][2].text, "Available");
  for (const auto& e : events.Events()) EXPECT_EQ(e.sessionId, 21);

  // The stored buddy appears, changes status, vanishes.
  events.Clear();
  core.AddRemotePeer(KOVUnicodeString("bob"), 1, KOVUnicodeString("around"));
  core.SetRemoteStatus(KOVUnicodeString("bob"), 2, KOVUnicodeString("in a call"));
  core.RemoveRemotePeer(KOVUnicodeString("bob"));
  core.AddRemotePeer(KOVUnicodeString("stranger"));
  EXPECT_EQ(core.DeliverPending(), 4);
  auto changes = events.Named("UserStatusChanged");
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(OnlyUser(changes[0]).id, "bob");
  EXPECT_EQ(OnlyUser(changes[0]).status, 0);
  EXPECT_EQ(OnlyUser(changes[1]).status, 2);
  EXPECT_EQ(OnlyUser(changes[1]).description, "in a call");
  EXPECT_EQ(OnlyUser(changes[2]).status, 5);

  // The local status, with a description of its own.
  events.Clear();
  ASSERT_EQ(host->ChangeMyStatus(4, KOVUnicodeString("deep work")), S_OK);
  core.DeliverPending();
  ASSERT_EQ(events.Names(), (std::vector<std::string>{"UserStatusChanged", "MyStatusChanged"}));
  EXPECT_EQ(OnlyUser(events.Events()[0]).status, 4);
  EXPECT_EQ(events.Events()[1][1].number, 4);
  EXPECT_EQ(events.Events()[1][2].text, "deep work");

  // Logout: the close notification reports "Login" 1.
  events.Clear();
  ASSERT_EQ(host->Logout(), S_OK);
  EXPECT_EQ(client->loggedIn, 0);
  core.DeliverPending();
  ASSERT_EQ(events.Names(), std::vector<std::string>{"Login"});
  EXPECT_EQ(events.Events()[0][1].number, 1);

  // Login again on the same client: same peer, same listener, status 0 announced.
  KOVIP2PPeer* peer = client->peer;
  auto* listener = client->listener;
  events.Clear();
  core.ResetCallCounts();
  ASSERT_EQ(host->Login(KOVUnicodeString("alice"), none, none), S_OK);
  EXPECT_EQ(client->peer, peer);
  EXPECT_EQ(client->listener, listener);
  EXPECT_EQ(core.CallCount(KOVP2PPeerCall::Initialize), 1);
  EXPECT_EQ(core.LastStatusArgument(), 0);
  core.DeliverPending();
  ASSERT_FALSE(events.Events().empty());
  EXPECT_EQ(events.Events()[0].name, "Login");
  EXPECT_EQ(events.Events()[0][1].number, 0);
  host->Release();

  // A new process: the buddy list comes back from disk.
  KOVRTCP2PDirectory::ResetForTesting();
  KOVSysPreferenceRepository::ResetForTesting();
  KOVRTCClientP2PImpl* next = NewClient(22);
  ASSERT_EQ(next->Login(none, none, none), S_OK);
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  ASSERT_EQ(store->buddyGroups.Size(), 2);
  EXPECT_EQ(store->buddyGroups[1]->GetId(), KOVUnicodeString("~"));
  GroupSnapshot friends = SnapshotOf(store->buddyGroups[2]);
  EXPECT_EQ(friends.id, "friends");
  ASSERT_EQ(friends.users.size(), 1u);
  EXPECT_EQ(friends.users[0].id, "bob");
  EXPECT_EQ(friends.users[0].status, 5);
  next->Release();
}
}  // namespace
