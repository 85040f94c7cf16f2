// A whole buddy-list session as a host drives it: through the interface adapter, on the
// in-process P2P core, from login to a second run of the process that loads what the first
// one left.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BuddyListFixture.h"
#include "KOVP2PCore.h"
#include "KOVRTCGroupImpl.h"
#include "KOVRTCUserImpl.h"
#include "KOVSysPreferenceRepository.h"

namespace {
const KOVUnicodeString kNone;

// "id:status:description" of every member, group by group.
std::vector<std::string> PresenceOf(const std::vector<GroupSnapshot>& groups) {
  std::vector<std::string> result;
  for (const GroupSnapshot& group : groups) {
    for (const UserSnapshot& user : group.users) {
      result.push_back(group.id + "/" + user.id + ":" + std::to_string(user.status) + ":" +
                       user.description);
    }
  }
  return result;
}

std::vector<GroupSnapshot> StoredGroups() {
  std::vector<GroupSnapshot> groups;
  const KOVListPtrKOVIRTCGroup& stored = KOVRTCP2PDirectory::GetDirectory()->buddyGroups;
  for (int i = 1; i <= stored.Size(); ++i) {
    if (stored[i]) groups.push_back(SnapshotOf(stored[i]));
  }
  return groups;
}

class BuddyListScenarioTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    usersAtStart_ = KOVRTCUserImpl::LiveCount();
    groupsAtStart_ = KOVRTCGroupImpl::LiveCount();
  }
  void TearDown() override {
    for (IUnknown* object : owned_) object->Release();
    core_.reset();
    KOVRTCP2PDirectory::ResetForTesting();
    EXPECT_EQ(KOVRTCUserImpl::LiveCount(), usersAtStart_);
    EXPECT_EQ(KOVRTCGroupImpl::LiveCount(), groupsAtStart_);
    ModuleTest::TearDown();
  }

  // A core of the local user "me" with alice and bob present; installed as the local peer.
  KOVP2PCore& StartCore(int bobStatus, const char* bobDescription) {
    core_.reset();
    core_ = std::make_unique<KOVP2PCore>("me");
    core_->InstallAsLocalPeer();
    EXPECT_EQ(core_->AddRemotePeer(KOVUnicodeString("alice"), 1, KOVUnicodeString("in a meeting")),
              S_OK);
    EXPECT_EQ(
        core_->AddRemotePeer(KOVUnicodeString("bob"), bobStatus, KOVUnicodeString(bobDescription)),
        S_OK);
    return *core_;
  }

  // Objects a host holds of its own, naming groups and users by identifier.
  KOVIRTCGroup* HostGroup(const char* id) {
    KOVIRTCGroup* group = nullptr;
    EXPECT_EQ(KOVRTCP2PDirectory::MakeGroup(KOVUnicodeString(id), group), S_OK);
    owned_.push_back(group);
    return group;
  }
  KOVIRTCUser* HostUser(const char* id) {
    KOVIRTCUser* user = nullptr;
    EXPECT_EQ(KOVRTCP2PDirectory::MakeUser(KOVUnicodeString(id), user), S_OK);
    owned_.push_back(user);
    return user;
  }

  // The action code of the last event, which must be `name` on `session`.
  int LastCode(const char* name, int session) const {
    const RecordedEvent& e = events.Events().back();
    EXPECT_EQ(e.name, name);
    EXPECT_EQ(e.sessionId, session);
    return e[1].number;
  }

  // Logs in through the adapter and delivers the core's notifications: "Login" arrives.
  void LogIn(KOVIRTCClientEx* host, KOVRTCClientP2PImpl* client, int session) {
    ASSERT_EQ(host->Login(KOVUnicodeString("me"), kNone, kNone), S_OK);
    core_->DeliverPending();
    ASSERT_FALSE(events.Named("Login").empty());
    const RecordedEvent login = events.Named("Login").back();
    EXPECT_EQ(login.sessionId, session);
    EXPECT_EQ(login[1].number, 0);
    EXPECT_EQ(login[3].user.id, "me");
    EXPECT_EQ(client->loggedIn, 1);
  }

 private:
  std::unique_ptr<KOVP2PCore> core_;
  std::vector<IUnknown*> owned_;
  int usersAtStart_ = 0;
  int groupsAtStart_ = 0;
};

TEST_F(BuddyListScenarioTest, BuddyListBuiltEditedAndLoadedAgainByTheNextRun) {
  // --- First run: log in with alice and bob present, carol absent.
  KOVP2PCore& core = StartCore(0, "here");
  KOVRTCClientP2PImpl* client = NewClient(41);
  KOVIRTCClientEx* host = NewAdapter(client);
  LogIn(host, client, 41);

  // Two groups, with present and absent users; the presence comes from the core.
  ASSERT_EQ(
      host->AddPrivateGroupInBuddyList(KOVUnicodeString("friends"), KOVUnicodeString("friends")),
      S_OK);
  EXPECT_EQ(LastCode("BuddyListGroup", 41), 0);
  ASSERT_EQ(host->AddPrivateGroupInBuddyList(KOVUnicodeString("work"), KOVUnicodeString("work")),
            S_OK);
  EXPECT_EQ(LastCode("BuddyListGroup", 41), 0);
  events.Clear();
  ASSERT_EQ(
      host->AddUsersInBuddyListGroup(Names({"alice", "carol"}), Names({}), HostGroup("friends")),
      S_OK);
  ASSERT_EQ(host->AddUsersInBuddyListGroup(Names({"bob", "me"}), Names({}), HostGroup("work")),
            S_OK);
  std::vector<std::string> added;
  for (const RecordedEvent& e : events.Named("BuddyListUser")) {
    EXPECT_EQ(e.sessionId, 41);
    EXPECT_EQ(e[1].number, 0);
    added.push_back(e[4].text + "/" + e[2].user.id + ":" + std::to_string(e[2].user.status) + ":" +
                    e[2].user.description);
  }
  EXPECT_EQ(added, (std::vector<std::string>{"friends/alice:1:in a meeting",
                                             "friends/carol:5:", "work/bob:0:here", "work/me:0:"}));

  // Presence changes of buddies arrive as the core reports them, and in the next buddy list.
  events.Clear();
  ASSERT_EQ(core.SetRemoteStatus(KOVUnicodeString("bob"), 2, KOVUnicodeString("do not disturb")),
            S_OK);
  ASSERT_EQ(core.AddRemotePeer(KOVUnicodeString("carol"), 4, KOVUnicodeString("busy")), S_OK);
  core.DeliverPending();
  auto changes = events.Named("UserStatusChanged");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].sessionId, 41);
  ASSERT_EQ(changes[0][1].users.size(), 1u);
  EXPECT_EQ(changes[0][1].users[0].id, "bob");
  EXPECT_EQ(changes[0][1].users[0].status, 2);
  ASSERT_EQ(changes[1][1].users.size(), 1u);
  EXPECT_EQ(changes[1][1].users[0].id, "carol");

  ASSERT_EQ(host->RequestBuddyList(), S_OK);
  ASSERT_EQ(events.Named("BuddyList").size(), 1u);
  const RecordedEvent built = events.Named("BuddyList")[0];
  EXPECT_EQ(built.sessionId, 41);
  EXPECT_EQ(Describe(built[2].groups),
            "~:~[] friends:friends[alice/alice carol/carol] work:work[bob/bob me/me]");
  EXPECT_EQ(PresenceOf(built[2].groups),
            (std::vector<std::string>{"friends/alice:1:in a meeting", "friends/carol:4:busy",
                                      "work/bob:2:do not disturb", "work/me:0:"}));

  // Rename and remove, groups and users; a group added and removed again leaves no trace.
  events.Clear();
  ASSERT_EQ(host->RenameGroupInBuddyList(HostGroup("friends"), KOVUnicodeString("pals")), S_OK);
  EXPECT_EQ(LastCode("BuddyListGroup", 41), 2);
  ASSERT_EQ(host->RenameUserInBuddyList(HostUser("alice"), KOVUnicodeString("friends"),
                                        KOVUnicodeString("Ally")),
            S_OK);
  EXPECT_EQ(LastCode("BuddyListUser", 41), 2);
  KOVListPtrKOVIRTCUser leaving;
  leaving.Append(HostUser("carol"));
  ASSERT_EQ(host->RemoveUsersFromBuddyList(leaving, HostGroup("friends")), S_OK);
  EXPECT_EQ(LastCode("BuddyListUser", 41), 1);
  ASSERT_EQ(host->AddPrivateGroupInBuddyList(KOVUnicodeString("old"), KOVUnicodeString("old")),
            S_OK);
  ASSERT_EQ(host->RemoveGroupFromBuddyList(HostGroup("old")), S_OK);
  EXPECT_EQ(LastCode("BuddyListGroup", 41), 1);
  // The default group stays whatever is asked.
  ASSERT_EQ(host->RemoveGroupFromBuddyList(HostGroup("~")), S_OK);
  EXPECT_EQ(LastCode("BuddyListGroup", 41), 4);

  ASSERT_EQ(host->RequestBuddyList(), S_OK);
  const RecordedEvent last = events.Named("BuddyList").back();
  const std::string lastList = Describe(last[2].groups);
  EXPECT_EQ(lastList, "~:~[] friends:pals[alice/Ally] work:work[bob/bob me/me]");
  EXPECT_EQ(PresenceOf(last[2].groups),
            (std::vector<std::string>{"friends/alice:1:in a meeting", "work/bob:2:do not disturb",
                                      "work/me:0:"}));

  ASSERT_EQ(host->Logout(), S_OK);
  host->Release();
  client->Release();

  // --- Second run: a new process state, a new core, a new client.
  KOVRTCP2PDirectory::ResetForTesting();
  KOVSysPreferenceRepository::ResetForTesting();
  events.Clear();
  KOVP2PCore& again = StartCore(2, "do not disturb");
  KOVRTCClientP2PImpl* next = NewClient(42);
  KOVIRTCClientEx* nextHost = NewAdapter(next);
  LogIn(nextHost, next, 42);

  // Loaded exactly as the last buddy list showed it, every member absent until refreshed.
  EXPECT_EQ(Describe(StoredGroups()), lastList);
  for (const std::string& presence : PresenceOf(StoredGroups())) {
    EXPECT_NE(presence.find(":5:"), std::string::npos) << presence;
  }
  events.Clear();
  ASSERT_EQ(nextHost->RequestBuddyList(), S_OK);
  ASSERT_EQ(events.Named("BuddyList").size(), 1u);
  const RecordedEvent reloaded = events.Named("BuddyList")[0];
  EXPECT_EQ(reloaded.sessionId, 42);
  EXPECT_EQ(Describe(reloaded[2].groups), lastList);
  EXPECT_EQ(PresenceOf(reloaded[2].groups), PresenceOf(last[2].groups));
  // Asked once for each member but the local user: alice and bob.
  EXPECT_EQ(again.CallCount(KOVP2PPeerCall::GetPeerStatus), 2);

  ASSERT_EQ(nextHost->Logout(), S_OK);
  nextHost->Release();
  next->Release();
}
}  // namespace
