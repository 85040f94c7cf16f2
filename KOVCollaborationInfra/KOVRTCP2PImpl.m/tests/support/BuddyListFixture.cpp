/*
 * Sets every test between two readings of the live user and group counts, the first taken before
 * the directory exists and the second after it is reset. In between, helpers arrange groups either
 * through the client, with its events and saves, or directly on the group objects. Memory and disk
 * are read as snapshots and written out by one formatter, so the two texts can be compared
 * directly.
 */
#include "BuddyListFixture.h"

#include <filesystem>

#include "KOVRTCEventMessage.h"
#include "KOVRTCGroupImpl.h"
#include "KOVRTCP2PPersistence.h"
#include "KOVRTCUserImpl.h"
#include "KOVRTCUtilities.h"
#include "KOVSysPreferenceRepository.h"

void BuddyListTest::SetUp() {
  ModuleTest::SetUp();
  // Taken before the directory and its default group are made, so that TearDown can expect exactly
  // these numbers again.
  usersAtStart_ = KOVRTCUserImpl::LiveCount();
  groupsAtStart_ = KOVRTCGroupImpl::LiveCount();
  // The callback captures this fixture, so TearDown must remove it before the fixture goes away.
  subscription_ = KOVRTCEventMsgDispatcher::AddSubscriber(
      [this](KOVRTCEventMessage*) { fileAtEvent.push_back(FileWritten()); });
  store = KOVRTCP2PDirectory::GetDirectory();
  ASSERT_NE(store, nullptr);
  store->myName = KOVUnicodeString("me");
  ASSERT_EQ(LoadBuddyList(store), S_OK);
  client = NewClient(kSession);
  ASSERT_NE(client, nullptr);
}

// The client, the objects in `owned_` and the directory can each hold users and groups, so all
// three let go before the counts are compared. The client may be null here if an assertion stopped
// SetUp early.
void BuddyListTest::TearDown() {
  KOVRTCEventMsgDispatcher::RemoveSubscriber(subscription_);
  if (client) client->Release();
  client = nullptr;
  for (IUnknown* object : owned_) object->Release();
  owned_.clear();
  KOVRTCP2PDirectory::ResetForTesting();
  EXPECT_EQ(KOVRTCUserImpl::LiveCount(), usersAtStart_) << "user references not given back";
  EXPECT_EQ(KOVRTCGroupImpl::LiveCount(), groupsAtStart_) << "group references not given back";
  ModuleTest::TearDown();
}

// A peer without a name makes Login answer E_FAIL, yet the client must still have taken hold of
// it, which the second check confirms.
FakePeer* BuddyListTest::GivePeer(const char* name) {
  auto* peer = new FakePeer(name);
  EXPECT_EQ(LogInOn(client, peer), name ? S_OK : E_FAIL);
  EXPECT_EQ(client->peer, peer);
  peer->Release();  // the client holds its own
  return peer;
}

KOVIRTCGroup* BuddyListTest::AddGroup(const char* name, const char* id) {
  EXPECT_EQ(
      client->AddPrivateGroupInBuddyList(KOVUnicodeString(name), KOVUnicodeString(id ? id : name)),
      S_OK);
  const KOVListPtrKOVIRTCGroup& groups = store->buddyGroups;
  // Lists count from 1, so with three groups stored the newest is groups[3]; an empty list gives
  // null.
  return groups.Size() ? groups[groups.Size()] : nullptr;
}

KOVIRTCGroup* BuddyListTest::StoredGroup(const char* id) const {
  for (int i = 1; i <= store->buddyGroups.Size(); ++i) {
    KOVIRTCGroup* group = store->buddyGroups[i];
    if (group && group->GetId() == KOVUnicodeString(id)) return group;
  }
  return nullptr;
}

void BuddyListTest::PutMembers(KOVIRTCGroup* group, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    KOVIRTCUser* user = nullptr;
    ASSERT_EQ(KOVRTCP2PDirectory::MakeUser(KOVUnicodeString(name), user), S_OK);
    group->AddUser(user);
    // MakeUser handed this reference to the helper; the group keeps the user alive from here on.
    user->Release();
  }
}

std::vector<std::string> BuddyListTest::MemberIds(const KOVIRTCGroup* group) {
  std::vector<std::string> ids;
  for (const UserSnapshot& user : SnapshotOf(group).users) ids.push_back(user.id);
  return ids;
}

// GetUsers hands out a reference for every member, so the whole list is released, the match
// included, before the borrowed pointer is returned.
KOVIRTCUser* BuddyListTest::Member(const KOVIRTCGroup* group, const char* id) {
  KOVListPtrKOVIRTCUser members;
  group->GetUsers(members);
  KOVIRTCUser* found = nullptr;
  for (int i = 1; i <= members.Size() && !found; ++i) {
    if (members[i]->GetId() == KOVUnicodeString(id)) found = members[i];
  }
  KOVRTCUtilities::Release(members);  // the group still holds `found`
  return found;
}

KOVIRTCUser* BuddyListTest::NewUser(const char* name) {
  KOVIRTCUser* user = nullptr;
  EXPECT_EQ(KOVRTCP2PDirectory::MakeUser(KOVUnicodeString(name), user), S_OK);
  if (user) owned_.push_back(user);
  return user;
}

KOVIRTCGroup* BuddyListTest::NewGroup(const char* name) {
  KOVIRTCGroup* group = nullptr;
  EXPECT_EQ(KOVRTCP2PDirectory::MakeGroup(KOVUnicodeString(name), group), S_OK);
  if (group) owned_.push_back(group);
  return group;
}

// The groups in memory stay as arranged; only their saved copy and the records of what led there
// are dropped.
void BuddyListTest::Arranged() {
  events.Clear();
  traces.Clear();
  KOVSysPreferenceRepository::ResetForTesting();
  for (const auto& entry : std::filesystem::directory_iterator(storageDir)) {
    std::filesystem::remove_all(entry.path());
  }
  fileAtEvent.clear();
}

// A group "a" named "A" with user "bob" shown as "Bob", followed by an empty group "b" named "B",
// gives "a:A[bob/Bob] b:B[]". No groups give an empty text.
std::string Describe(const std::vector<GroupSnapshot>& groups) {
  std::string text;
  for (const GroupSnapshot& group : groups) {
    if (!text.empty()) text += " ";
    text += group.id + ":" + group.name + "[";
    for (size_t i = 0; i < group.users.size(); ++i) {
      if (i) text += " ";
      text += group.users[i].id + "/" + group.users[i].displayName;
    }
    text += "]";
  }
  return text;
}

std::string BuddyListTest::MemoryState() const {
  std::vector<GroupSnapshot> groups;
  for (int i = 1; i <= store->buddyGroups.Size(); ++i) {
    // Null entries are left out of the text, so it can show fewer groups than the list has
    // positions.
    if (store->buddyGroups[i]) groups.push_back(SnapshotOf(store->buddyGroups[i]));
  }
  return Describe(groups);
}

std::string BuddyListTest::DiskState() { return Describe(StoredGroupsOnDisk("me")); }
