// Buddy-list users: adding with the presence the P2P core gives, removing and renaming, each
// user reported once (successes before the save, refusals after it), and what was saved.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "BuddyListFixture.h"

namespace {
template <typename Case>
std::string LabelOf(const ::testing::TestParamInfo<Case>& info) {
  return info.param.label;
}

std::string AddressText(const void* object) {
  char text[32];
  std::snprintf(text, sizeof text, "%lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object)));
  return text;
}

class UsersTest : public BuddyListTest {
 protected:
  // The fake core's answers: alice and bob are present, the local user "me" is busy.
  FakePeer* GiveKnowingPeer(const char* name) {
    FakePeer* peer = GivePeer(name);
    peer->peerStates["alice"] = {1, "in a meeting"};
    peer->peerStates["bob"] = {0, "here"};
    peer->myStatus = 2;
    peer->myDescription = "busy coding";
    return peer;
  }
  // Adds the group "friends" (identifier friends) holding `members`.
  KOVIRTCGroup* ArrangeFriends(std::initializer_list<const char*> members) {
    KOVIRTCGroup* friends = AddGroup("friends");
    PutMembers(friends, members);
    return friends;
  }
  static void ExpectUserEventShape(const RecordedEvent& e, int code, const std::string& groupId,
                                   const std::string& newName) {
    EXPECT_EQ(e.name, "BuddyListUser");
    EXPECT_EQ(e.sessionId, kSession);
    ASSERT_EQ(e.params.size(), 5u);
    EXPECT_EQ(e[1].kind, KOVRTCParamKind::Int);
    EXPECT_EQ(e[1].number, code);
    EXPECT_EQ(e[2].kind, KOVRTCParamKind::User);
    EXPECT_EQ(e[4].kind, KOVRTCParamKind::String);
    EXPECT_EQ(e[4].text, groupId);
    EXPECT_EQ(e[5].kind, KOVRTCParamKind::String);
    EXPECT_EQ(e[5].text, newName);
  }
};

// --- AddUsersInBuddyListGroup

enum class PeerKind { None, Named, Nameless };

struct Reported {
  int code;
  const char* name;
  int status;  // for code 0
  const char* description;
};

struct AddUsersCase {
  const char* label;
  PeerKind peer;
  std::vector<const char*> before;  // members of "friends"
  std::vector<const char*> names;
  std::vector<Reported> reported;
  std::vector<std::string> after;
  int peerStatusCalls;
};

void PrintTo(const AddUsersCase& c, std::ostream* out) { *out << c.label; }

const AddUsersCase kAddCases[] = {
    {"NewNameAndExistingMember",
     PeerKind::Named,
     {"bob"},
     {"alice", "bob"},
     {{0, "alice", 1, "in a meeting"}, {3, "bob", 0, ""}},
     {"bob", "alice"},
     1},
    // The membership test reads the group as it is now: the second entry finds the first.
    {"SameNewNameTwice",
     PeerKind::Named,
     {},
     {"alice", "alice"},
     {{0, "alice", 1, "in a meeting"}, {3, "alice", 0, ""}},
     {"alice"},
     1},
    // The local user's own name is never tested for membership and takes the local presence.
    {"LocalUserAlreadyMember",
     PeerKind::Named,
     {"me"},
     {"me"},
     {{0, "me", 2, "busy coding"}},
     {"me", "me"},
     0},
    {"LocalUserTwice",
     PeerKind::Named,
     {},
     {"me", "me"},
     {{0, "me", 2, "busy coding"}, {0, "me", 2, "busy coding"}},
     {"me", "me"},
     0},
    {"CoreKnowsNothingOfTheName", PeerKind::Named, {}, {"dave"}, {{0, "dave", 5, ""}}, {"dave"}, 1},
    {"NoPeer",
     PeerKind::None,
     {},
     {"alice", "bob"},
     {{0, "alice", 5, ""}, {0, "bob", 5, ""}},
     {"alice", "bob"},
     0},
    // Without a local name, "me" is a name like any other: tested and refused.
    {"NamelessPeer",
     PeerKind::Nameless,
     {"me"},
     {"me", "bob"},
     {{0, "bob", 0, "here"}, {3, "me", 0, ""}},
     {"me", "bob"},
     1},
    {"RefusalsFollowSuccessesInListOrder",
     PeerKind::Named,
     {"bob", "carol"},
     {"carol", "alice", "bob", "dave"},
     {{0, "alice", 1, "in a meeting"}, {0, "dave", 5, ""}, {3, "carol", 0, ""}, {3, "bob", 0, ""}},
     {"bob", "carol", "alice", "dave"},
     2},
};

class AddUsersTest : public UsersTest, public ::testing::WithParamInterface<AddUsersCase> {};

TEST_P(AddUsersTest, ReportsEachNameAndSavesBeforeTheRefusals) {
  const AddUsersCase& c = GetParam();
  FakePeer* peer = nullptr;
  if (c.peer != PeerKind::None) peer = GiveKnowingPeer(c.peer == PeerKind::Named ? "me" : nullptr);
  KOVIRTCGroup* friends = ArrangeFriends({});
  for (const char* member : c.before) PutMembers(friends, {member});
  Arranged();
  KOVListValKOVUnicodeString names;
  for (const char* name : c.names) names.Append(KOVUnicodeString(name));

  // The caller's group object only names the stored one by its identifier.
  ASSERT_EQ(client->AddUsersInBuddyListGroup(names, Names({"ignored"}), NewGroup("friends")), S_OK);

  const auto& reported = events.Events();
  ASSERT_EQ(reported.size(), c.reported.size());
  ASSERT_EQ(fileAtEvent.size(), reported.size());
  std::vector<std::string> added;
  for (size_t i = 0; i < reported.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i + 1));
    const Reported& want = c.reported[i];
    const RecordedEvent& e = reported[i];
    ExpectUserEventShape(e, want.code, "friends", "");
    EXPECT_EQ(e[3].kind, KOVRTCParamKind::String);
    EXPECT_EQ(e[3].text, want.name);
    if (want.code == 0) {
      EXPECT_FALSE(fileAtEvent[i]) << "an addition is reported before the save";
      ASSERT_TRUE(e[2].user.present);
      EXPECT_EQ(e[2].user.id, want.name);
      EXPECT_EQ(e[2].user.status, want.status);
      EXPECT_EQ(e[2].user.description, want.description);
      EXPECT_TRUE(traces.Contains(std::string("Adding user(") + want.name + ")"));
      added.push_back(want.name);
    } else {
      EXPECT_TRUE(fileAtEvent[i]) << "a refusal is reported after the save";
      EXPECT_FALSE(e[2].user.present);
    }
  }
  EXPECT_EQ(MemberIds(friends), c.after);
  // The reported users are the stored members, with the presence they were added with.
  const std::vector<UserSnapshot> members = SnapshotOf(friends).users;
  ASSERT_GE(members.size(), added.size());
  for (size_t k = 0, i = 0; i < reported.size(); ++i) {
    if (reported[i][1].number != 0) continue;
    const UserSnapshot& member = members[members.size() - added.size() + k++];
    EXPECT_EQ(reported[i][2].user.object, member.object);
    EXPECT_EQ(member.status, reported[i][2].user.status);
  }
  EXPECT_EQ(DiskState(), MemoryState());
  if (peer) {
    EXPECT_EQ(peer->CallCount("GetPeerStatus"), c.peerStatusCalls);
  }
  EXPECT_TRUE(traces.Contains("Enter KOVRTCClientP2PImpl::AddUsersInBuddyListGroup"));
  EXPECT_TRUE(traces.Contains("Exit KOVRTCClientP2PImpl::AddUsersInBuddyListGroup"));
}

INSTANTIATE_TEST_SUITE_P(Cases, AddUsersTest, ::testing::ValuesIn(kAddCases),
                         LabelOf<AddUsersCase>);

// Every stored group with the identifier counts for the membership test, but users go to the
// first of them.
TEST_F(UsersTest, MembershipLooksInEveryGroupWithTheIdentifierAdditionsGoToTheFirst) {
  GiveKnowingPeer("me");
  KOVIRTCGroup* first = AddGroup("friends");
  KOVIRTCGroup* second = AddGroup("friends", "other");
  PutMembers(second, {"alice"});
  Arranged();

  ASSERT_EQ(client->AddUsersInBuddyListGroup(Names({"alice", "bob"}), Names({}), first), S_OK);

  ASSERT_EQ(events.Events().size(), 2u);
  EXPECT_EQ(events.Events()[0][3].text, "bob");
  EXPECT_EQ(events.Events()[0][1].number, 0);
  EXPECT_EQ(events.Events()[1][3].text, "alice");
  EXPECT_EQ(events.Events()[1][1].number, 3);
  EXPECT_EQ(MemberIds(first), std::vector<std::string>{"bob"});
  EXPECT_EQ(MemberIds(second), std::vector<std::string>{"alice"});
}

// A user's presence is taken when it is added, and stays as it was until a refresh.
TEST_F(UsersTest, AddedUserKeepsThePresenceItWasAddedWith) {
  FakePeer* peer = GiveKnowingPeer("me");
  KOVIRTCGroup* friends = ArrangeFriends({});
  Arranged();
  ASSERT_EQ(client->AddUsersInBuddyListGroup(Names({"alice"}), Names({}), friends), S_OK);
  peer->peerStates["alice"] = {4, "elsewhere"};

  KOVIRTCUser* alice = Member(friends, "alice");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->GetStatus(), 1);
  EXPECT_EQ(std::string(alice->GetStatusDescription().ConvertToChar()), "in a meeting");
}

// --- RemoveUsersFromBuddyList

struct RemoveUsersCase {
  const char* label;
  std::vector<const char*> before;   // members of "friends"
  const char* renameFirstTo;         // display name given to the first member, or null
  std::vector<const char*> entries;  // user objects of the caller's own; null: a null entry
  const char* groupId;
  std::vector<int> codes;         // per event, in order
  std::vector<int> entryOfEvent;  // which entry (0-based) each event reports
  std::vector<std::string> after;
};

void PrintTo(const RemoveUsersCase& c, std::ostream* out) { *out << c.label; }

const RemoveUsersCase kRemoveCases[] = {
    {"MemberAndStranger", {"alice"}, nullptr, {"alice", "carol"}, "friends", {1, 4}, {0, 1}, {}},
    {"TwoMembers",
     {"alice", "bob", "carol"},
     nullptr,
     {"alice", "bob"},
     "friends",
     {1, 1},
     {0, 1},
     {"carol"}},
    // Membership is judged on the members read before the first removal.
    {"SameUserTwice",
     {"alice", "bob"},
     nullptr,
     {"alice", "alice"},
     "friends",
     {1, 1},
     {0, 1},
     {"bob"}},
    {"NullEntry", {"alice"}, nullptr, {nullptr, "alice"}, "friends", {1, 4}, {1, 0}, {}},
    {"RefusalsFollowRemovalsInListOrder",
     {"alice", "bob"},
     nullptr,
     {"carol", "alice", "dave", "bob"},
     "friends",
     {1, 1, 4, 4},
     {1, 3, 0, 2},
     {}},
    // More entries than are compared one by one: looked up among the members all the same,
    // a member given twice removed and reported twice.
    {"ManyEntries",
     {"a", "b", "c", "d", "e"},
     nullptr,
     {"z", "a", "y", "b", "x", "c", "w", "d", "v", "e", "a"},
     "friends",
     {1, 1, 1, 1, 1, 1, 4, 4, 4, 4, 4},
     {1, 3, 5, 7, 9, 10, 0, 2, 4, 6, 8},
     {}},
    // Only identifiers are compared: a display name changed since does not matter.
    {"MemberWithChangedDisplayName", {"alice"}, "Ally", {"alice"}, "friends", {1}, {0}, {}},
    {"GroupIdentifierInNoStoredGroup",
     {"alice"},
     nullptr,
     {"alice", "carol"},
     "nowhere",
     {4, 4},
     {0, 1},
     {"alice"}},
};

class RemoveUsersTest : public UsersTest, public ::testing::WithParamInterface<RemoveUsersCase> {};

TEST_P(RemoveUsersTest, ReportsEachEntryAndSavesBeforeTheRefusals) {
  const RemoveUsersCase& c = GetParam();
  GiveKnowingPeer("me");
  KOVIRTCGroup* friends = ArrangeFriends({});
  for (const char* member : c.before) PutMembers(friends, {member});
  if (c.renameFirstTo)
    Member(friends, c.before[0])->SetDisplayName(KOVUnicodeString(c.renameFirstTo));
  Arranged();
  KOVListPtrKOVIRTCUser entries;
  for (const char* name : c.entries) entries.Append(name ? NewUser(name) : nullptr);

  ASSERT_EQ(client->RemoveUsersFromBuddyList(entries, NewGroup(c.groupId)), S_OK);

  const auto& reported = events.Events();
  ASSERT_EQ(reported.size(), c.codes.size());
  ASSERT_EQ(fileAtEvent.size(), reported.size());
  for (size_t i = 0; i < reported.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i + 1));
    const RecordedEvent& e = reported[i];
    KOVIRTCUser* entry = entries[c.entryOfEvent[i] + 1];
    ExpectUserEventShape(e, c.codes[i], c.groupId, "");
    if (c.codes[i] == 1) {
      EXPECT_FALSE(fileAtEvent[i]) << "a removal is reported before the save";
      EXPECT_EQ(e[2].user.object, entry);
      EXPECT_EQ(e[3].kind, KOVRTCParamKind::String);
      EXPECT_EQ(e[3].text, std::string(entry->GetId().ConvertToChar()));
      EXPECT_TRUE(traces.Contains("Removing user(" + AddressText(entry) + ")"));
    } else {
      EXPECT_TRUE(fileAtEvent[i]) << "a refusal is reported after the save";
      EXPECT_FALSE(e[2].user.present);
      // Code 4 carries the caller's user object itself in third place.
      EXPECT_EQ(e[3].kind, KOVRTCParamKind::User);
      EXPECT_EQ(e[3].user.present, entry != nullptr);
      EXPECT_EQ(e[3].user.object, entry);
    }
  }
  EXPECT_EQ(MemberIds(friends), c.after);
  EXPECT_TRUE(FileWritten());  // saved also when nothing was removed
  EXPECT_EQ(DiskState(), MemoryState());
  EXPECT_TRUE(traces.Contains("Exit KOVRTCClientP2PImpl::RemoveUsersFromBuddyList"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoveUsersTest, ::testing::ValuesIn(kRemoveCases),
                         LabelOf<RemoveUsersCase>);

// The stored member passed back by the caller (the usual case for a host holding the list) is
// removed and still reported whole.
TEST_F(UsersTest, RemovingTheStoredMemberObjectItselfReportsIt) {
  KOVIRTCGroup* friends = ArrangeFriends({"alice"});
  Arranged();
  KOVListPtrKOVIRTCUser entries;
  entries.Append(Member(friends, "alice"));  // borrowed from the group

  ASSERT_EQ(client->RemoveUsersFromBuddyList(entries, friends), S_OK);

  ASSERT_EQ(events.Events().size(), 1u);
  EXPECT_EQ(events.Events()[0][1].number, 1);
  EXPECT_EQ(events.Events()[0][2].user.id, "alice");
  EXPECT_TRUE(MemberIds(friends).empty());
}

// The stored member itself, given twice: it goes with its first removal from the group, and
// must still be there to be reported the second time (the group lets it go at once).
TEST_F(UsersTest, TheStoredMemberObjectGivenTwiceIsReportedTwice) {
  KOVIRTCGroup* friends = ArrangeFriends({"alice", "bob"});
  Arranged();
  KOVListPtrKOVIRTCUser entries;
  KOVIRTCUser* alice = Member(friends, "alice");  // borrowed from the group
  entries.Append(alice);
  entries.Append(alice);

  ASSERT_EQ(client->RemoveUsersFromBuddyList(entries, friends), S_OK);

  ASSERT_EQ(events.Events().size(), 2u);
  for (const RecordedEvent& e : events.Events()) {
    EXPECT_EQ(e[1].number, 1);
    EXPECT_EQ(e[2].user.id, "alice");
    EXPECT_EQ(e[3].text, "alice");
  }
  EXPECT_EQ(MemberIds(friends), std::vector<std::string>{"bob"});
}

// --- RenameUserInBuddyList

struct RenameUserCase {
  const char* label;
  bool storedUser;  // give the stored member of "friends" (first group), else an own object
  const char* user;
  const char* groupId;
  int code;
  std::string after;
};

void PrintTo(const RenameUserCase& c, std::ostream* out) { *out << c.label; }

// Arrangement: friends holds alice and bob, a second group with identifier friends holds
// alice, a third one holds nobody, work holds carol.
const char kArranged[] =
    "~:~[] friends:friends[alice/alice bob/bob] friends:friends[alice/alice] "
    "friends:friends[] work:work[carol/carol]";

const RenameUserCase kRenameCases[] = {
    {"MemberOfOneGroup", false, "bob", "friends", 2,
     "~:~[] friends:friends[alice/alice bob/Bobby] friends:friends[alice/alice] "
     "friends:friends[] work:work[carol/carol]"},
    // With several groups carrying the identifier, the last one holding the user wins; a
    // later group without it does not undo the find.
    {"LastOfSeveralGroupsWithTheIdentifier", false, "alice", "friends", 2,
     "~:~[] friends:friends[alice/alice bob/bob] friends:friends[alice/Bobby] "
     "friends:friends[] work:work[carol/carol]"},
    {"StoredMemberGiven", true, "bob", "friends", 2,
     "~:~[] friends:friends[alice/alice bob/Bobby] friends:friends[alice/alice] "
     "friends:friends[] work:work[carol/carol]"},
    {"UserInAnotherGroupOnly", false, "carol", "friends", 5, kArranged},
    {"GroupIdentifierInNoStoredGroup", false, "alice", "nowhere", 5, kArranged},
};

class RenameUserTest : public UsersTest, public ::testing::WithParamInterface<RenameUserCase> {};

TEST_P(RenameUserTest, RenamesTheStoredMemberAndReports) {
  const RenameUserCase& c = GetParam();
  KOVIRTCGroup* friends = ArrangeFriends({"alice", "bob"});
  PutMembers(AddGroup("friends", "second"), {"alice"});
  AddGroup("friends", "third");
  PutMembers(AddGroup("work"), {"carol"});
  Arranged();
  ASSERT_EQ(MemoryState(), kArranged);
  KOVIRTCUser* user = c.storedUser ? Member(friends, c.user) : NewUser(c.user);

  ASSERT_EQ(
      client->RenameUserInBuddyList(user, KOVUnicodeString(c.groupId), KOVUnicodeString("Bobby")),
      S_OK);

  ASSERT_EQ(events.Events().size(), 1u);
  const RecordedEvent& e = events.Events()[0];
  ExpectUserEventShape(e, c.code, c.groupId, "Bobby");
  EXPECT_EQ(e[2].user.object, user);
  // The caller's own object changes only when it is the stored member.
  EXPECT_EQ(e[2].user.displayName, c.storedUser ? "Bobby" : c.user);
  EXPECT_EQ(e[3].kind, KOVRTCParamKind::String);
  EXPECT_EQ(e[3].text, c.user);
  EXPECT_EQ(MemoryState(), c.after);
  if (c.code == 2) {
    EXPECT_TRUE(fileAtEvent[0]) << "saved before the event";
    EXPECT_EQ(DiskState(), c.after);
  } else {
    EXPECT_FALSE(FileWritten());
  }
  EXPECT_EQ(traces.Lines()[0].text,
            std::string("KOVRTCClientP2PImpl::RenameUserInBuddyList(") + c.user + ")");
  EXPECT_EQ(traces.Contains(std::string("Renaming user(") + c.user + ")"), c.code == 2);
  EXPECT_EQ(traces.Lines().size(), c.code == 2 ? 2u : 1u);  // no traced method around it
}

INSTANTIATE_TEST_SUITE_P(Cases, RenameUserTest, ::testing::ValuesIn(kRenameCases),
                         LabelOf<RenameUserCase>);

// --- Requests that cannot be examined

enum class Op { Add, Remove, Rename };

struct RefusedCase {
  const char* label;
  Op op;
  bool nullObject;         // a null group (add, remove) or a null user (rename)
  const char* groupId;     // the group given (add, remove) or the identifier (rename)
  bool emptyList;          // add, remove
  const char* newName;     // rename
  const char* entryTrace;  // rename's only trace
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.label; }

const RefusedCase kRefusedCases[] = {
    {"AddNoNames", Op::Add, false, "friends", true, nullptr, nullptr},
    {"AddToNullGroup", Op::Add, true, nullptr, false, nullptr, nullptr},
    {"AddToGroupInNoStoredGroup", Op::Add, false, "nowhere", false, nullptr, nullptr},
    {"RemoveNoUsers", Op::Remove, false, "friends", true, nullptr, nullptr},
    {"RemoveFromNullGroup", Op::Remove, true, nullptr, false, nullptr, nullptr},
    {"RenameNullUser", Op::Rename, true, "friends", false, "Ally",
     "KOVRTCClientP2PImpl::RenameUserInBuddyList(NULL)"},
    {"RenameInEmptyGroupIdentifier", Op::Rename, false, "", false, "Ally",
     "KOVRTCClientP2PImpl::RenameUserInBuddyList(alice)"},
    {"RenameToEmptyName", Op::Rename, false, "friends", false, "",
     "KOVRTCClientP2PImpl::RenameUserInBuddyList(alice)"},
};

class RefusedUserRequestTest : public UsersTest,
                               public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedUserRequestTest, AnswersEFailAndChangesNothing) {
  const RefusedCase& c = GetParam();
  GiveKnowingPeer("me");
  ArrangeFriends({"alice"});
  Arranged();
  const std::string before = MemoryState();

  HRESULT hr = S_OK;
  const char* method = nullptr;
  switch (c.op) {
    case Op::Add:
      method = "AddUsersInBuddyListGroup";
      hr = client->AddUsersInBuddyListGroup(c.emptyList ? Names({}) : Names({"bob"}), Names({}),
                                            c.nullObject ? nullptr : NewGroup(c.groupId));
      break;
    case Op::Remove: {
      method = "RemoveUsersFromBuddyList";
      KOVListPtrKOVIRTCUser users;
      if (!c.emptyList) users.Append(NewUser("alice"));
      hr = client->RemoveUsersFromBuddyList(users, c.nullObject ? nullptr : NewGroup(c.groupId));
      break;
    }
    case Op::Rename:
      hr = client->RenameUserInBuddyList(c.nullObject ? nullptr : NewUser("alice"),
                                         KOVUnicodeString(c.groupId), KOVUnicodeString(c.newName));
      break;
  }

  EXPECT_EQ(hr, E_FAIL);
  EXPECT_TRUE(events.Events().empty());
  EXPECT_EQ(MemoryState(), before);
  EXPECT_FALSE(FileWritten());
  if (c.entryTrace) {
    EXPECT_EQ(traces.Texts(), std::vector<std::string>{c.entryTrace});
  } else {
    const std::string prefix = std::string("ExitHR KOVRTCClientP2PImpl::") + method + " line ";
    ASSERT_FALSE(traces.Lines().empty());
    const TraceLine& last = traces.Lines().back();
    EXPECT_EQ(last.text.rfind(prefix, 0), 0u) << last.text;
    EXPECT_NE(last.text.find(" hr 0x80004005"), std::string::npos) << last.text;
    EXPECT_EQ(last.severity, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedUserRequestTest, ::testing::ValuesIn(kRefusedCases),
                         LabelOf<RefusedCase>);
}  // namespace
