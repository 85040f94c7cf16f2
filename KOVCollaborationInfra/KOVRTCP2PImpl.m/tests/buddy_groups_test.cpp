// Buddy-list groups: adding, removing and renaming groups, each outcome with its event, the
// state of the list and whether it was saved (before the event) or left alone.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BuddyListFixture.h"
#include "EventExpectations.h"
#include "KOVRTCP2PPersistence.h"

namespace {
const KOVUnicodeString kNone;

// A group put in the list before the operation, with members put straight in.
struct GroupSetup {
  // Shown as both identifier and name in the expected states: a group set up as "friends" with the
  // id "other" is listed as friends:friends.
  const char* name;
  // Differing ids let a case put two groups with the same name, and so the same identifier, in one
  // list.
  const char* id;
  std::vector<const char*> members;
};

// Which object the operation is given: the stored group itself, or an object of the caller's
// own with that identifier (and, when set, a name of its own).
enum class Given { Stored, Own };

// Test names and failure messages show each case by its label.
template <typename Case>
std::string LabelOf(const ::testing::TestParamInfo<Case>& info) {
  return info.param.label;
}

// Checks one BuddyListGroup event in full. Its parameters count from 1: the outcome code, the
// group object, the identifier, the name and the new name. The group is compared by address, so
// another object with the same identifier does not pass, and a null group means that the event
// must carry none.
void ExpectGroupEvent(const RecordedEvent& e, int code, const KOVIRTCGroup* group,
                      const std::string& id, const std::string& name, const std::string& newName) {
  EXPECT_EQ(e.name, "BuddyListGroup");
  EXPECT_EQ(e.sessionId, 41);
  // The reads below need all five parameters. A failure here leaves only this helper; the calling
  // test goes on.
  ASSERT_EQ(e.params.size(), 5u);
  EXPECT_EQ(e[1].kind, KOVRTCParamKind::Int);
  EXPECT_EQ(e[1].number, code);
  EXPECT_EQ(e[2].kind, KOVRTCParamKind::Group);
  EXPECT_EQ(e[2].group.present, group != nullptr);
  EXPECT_EQ(e[2].group.object, group);
  for (int position : {3, 4, 5}) EXPECT_EQ(e[position].kind, KOVRTCParamKind::String);
  EXPECT_EQ(e[3].text, id);
  EXPECT_EQ(e[4].text, name);
  EXPECT_EQ(e[5].text, newName);
}

// Common steps of the group tests: Arrange builds the starting list, Pick chooses the object
// handed to the client, and ExpectSaved compares the file with memory afterwards.
class GroupsTest : public BuddyListTest {
 protected:
  void Arrange(const std::vector<GroupSetup>& groups, bool emptyList) {
    if (emptyList) {
      // Leaves a list without even the default group, which is why the EmptyBuddyList cases expect
      // an empty state. The local name is set again after the reset.
      KOVRTCP2PDirectory::ResetForTesting();
      store->myName = KOVUnicodeString("me");
    }
    for (const GroupSetup& setup : groups) {
      KOVIRTCGroup* group = AddGroup(setup.name, setup.id);
      for (const char* member : setup.members) PutMembers(group, {member});
    }
    Arranged();
  }
  // An own object is a different object with the same identifier, so the client can reach the
  // stored group only by comparing identifiers. A null ownName leaves the name NewGroup gave it;
  // for a stored group ownName is not used.
  KOVIRTCGroup* Pick(Given given, const char* id, const char* ownName) {
    if (given == Given::Stored) return StoredGroup(id);
    KOVIRTCGroup* own = NewGroup(id);
    if (ownName) own->SetName(KOVUnicodeString(ownName));
    return own;
  }
  // A save happened before the one event and the file holds what memory holds; or nothing
  // was written at all.
  void ExpectSaved(bool saved) {
    if (saved) {
      // One event must have been recorded before its entry is read. The entry tells whether the
      // file was already written when the event arrived.
      ASSERT_EQ(fileAtEvent.size(), 1u);
      EXPECT_TRUE(fileAtEvent[0]) << "saved after the event";
      // Catches a save made too early: a file written before the list changed would differ from
      // memory here.
      EXPECT_EQ(DiskState(), MemoryState());
    } else {
      EXPECT_FALSE(FileWritten());
    }
  }
};

// --- AddPrivateGroupInBuddyList

struct AddCase {
  const char* label;
  std::vector<GroupSetup> before;
  const char* name;
  const char* id;
  // Expected first parameter of the event: 0 when the group was made, 3 when the identifier was
  // taken.
  int code;
  // The list after the call, in list order, each group as identifier:name[members] and each member
  // as identifier/name. An untouched list with only the default group reads ~:~[].
  std::string after;
};

const AddCase kAddCases[] = {
    {"NewIdentifier", {}, "friends", "friends", 0, "~:~[] friends:friends[]"},
    {"IdentifierTaken", {{"work", "work", {}}}, "friends", "work", 3, "~:~[] work:work[]"},
    // The identifier given only tests for a clash: the new group is made from the name.
    {"NameTakenIdentifierFree",
     {{"friends", "friends", {}}},
     "friends",
     "other",
     0,
     "~:~[] friends:friends[] friends:friends[]"},
    {"DefaultIdentifier", {}, "home", "~", 3, "~:~[]"},
    // The identifier is compared exactly: no case folding.
    {"IdentifierDiffersInCase",
     {{"work", "work", {}}},
     "Work",
     "Work",
     0,
     "~:~[] work:work[] Work:Work[]"},
};

void PrintTo(const AddCase& c, std::ostream* out) { *out << c.label; }

class AddPrivateGroupTest : public GroupsTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddPrivateGroupTest, ReportsAndSavesTheOutcome) {
  const AddCase& c = GetParam();
  Arrange(c.before, false);

  // A taken identifier is no failure of the call: the result is S_OK either way, and the event's
  // code tells the outcome.
  ASSERT_EQ(client->AddPrivateGroupInBuddyList(KOVUnicodeString(c.name), KOVUnicodeString(c.id)),
            S_OK);

  ASSERT_EQ(events.Events().size(), 1u);
  // A new group is appended, and positions count from 1, so Size() is the position of the one just
  // made. A refused request must report no group.
  const KOVIRTCGroup* made = c.code == 0 ? store->buddyGroups[store->buddyGroups.Size()] : nullptr;
  // The name is expected as the identifier too, whatever identifier was asked for: the case with
  // name "home" and identifier "~" reports home twice.
  ExpectGroupEvent(events.Events()[0], c.code, made, c.name, c.name, "");
  EXPECT_EQ(MemoryState(), c.after);
  ExpectSaved(c.code == 0);
  ASSERT_FALSE(traces.Lines().empty());
  EXPECT_EQ(
      traces.Lines()[0].text,
      std::string("KOVRTCClientP2PImpl::AddPrivateGroupInBuddyList(") + c.name + ", " + c.id + ")");
  // Compared with == so that the line must also be absent when nothing was added.
  EXPECT_EQ(traces.Contains(std::string("Adding group(") + c.name + ")"), c.code == 0);
}

// Each label becomes part of a test name, so gtest needs the labels of one table to be distinct
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, AddPrivateGroupTest, ::testing::ValuesIn(kAddCases),
                         LabelOf<AddCase>);

// --- RemoveGroupFromBuddyList

struct RemoveCase {
  const char* label;
  std::vector<GroupSetup> before;
  // Start without any group, the default one included.
  bool emptyList;
  Given given;
  // Looked up in the list for Given::Stored, given to a new object for Given::Own.
  const char* id;
  const char* ownName;
  // 1 when a group was removed, 4 when none was.
  int code;
  std::string after;
};

// A given object named "~" is refused even when its identifier belongs to an ordinary group:
// GroupNamedLikeTheDefault passes identifier x, which the list holds, and still expects 4 and an
// unchanged list.
const RemoveCase kRemoveCases[] = {
    {"StoredGroup",
     {{"friends", "friends", {}}},
     false,
     Given::Stored,
     "friends",
     nullptr,
     1,
     "~:~[]"},
    {"OwnObjectWithTheIdentifier",
     {{"friends", "friends", {}}, {"work", "work", {}}},
     false,
     Given::Own,
     "friends",
     nullptr,
     1,
     "~:~[] work:work[]"},
    // Only the first group with the identifier goes; the second keeps its member.
    {"FirstOfTwoWithTheIdentifier",
     {{"friends", "friends", {}}, {"friends", "other", {"alice"}}},
     false,
     Given::Stored,
     "friends",
     nullptr,
     1,
     "~:~[] friends:friends[alice/alice]"},
    // A group's users leave with it; the same user in another group stays there.
    {"UsersLeaveWithTheirGroup",
     {{"friends", "friends", {"alice", "bob"}}, {"work", "work", {"alice"}}},
     false,
     Given::Stored,
     "friends",
     nullptr,
     1,
     "~:~[] work:work[alice/alice]"},
    {"DefaultGroup", {}, false, Given::Stored, "~", nullptr, 4, "~:~[]"},
    {"GroupNamedLikeTheDefault", {{"x", "x", {}}}, false, Given::Own, "x", "~", 4, "~:~[] x:x[]"},
    {"IdentifierInNoStoredGroup",
     {{"friends", "friends", {}}},
     false,
     Given::Own,
     "work",
     nullptr,
     4,
     "~:~[] friends:friends[]"},
    {"EmptyBuddyList", {}, true, Given::Own, "friends", nullptr, 4, ""},
};

void PrintTo(const RemoveCase& c, std::ostream* out) { *out << c.label; }

class RemoveGroupTest : public GroupsTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveGroupTest, ReportsAndSavesTheOutcome) {
  const RemoveCase& c = GetParam();
  Arrange(c.before, c.emptyList);
  KOVIRTCGroup* given = Pick(c.given, c.id, c.ownName);
  ASSERT_NE(given, nullptr);
  // The event reports the caller's object as it is, whatever happens to the stored one.
  given->AddRef();

  ASSERT_EQ(client->RemoveGroupFromBuddyList(given), S_OK);

  ASSERT_EQ(events.Events().size(), 1u);
  // Identifier and name are those of the given object, also on a refusal: GroupNamedLikeTheDefault
  // reports x and ~, although the stored group is named x.
  ExpectGroupEvent(events.Events()[0], c.code, given, c.id, c.ownName ? c.ownName : c.id, "");
  EXPECT_EQ(MemoryState(), c.after);
  ExpectSaved(c.code == 1);
  EXPECT_EQ(traces.Contains(std::string("Removing group(") + c.id + ")"), c.code == 1);
  EXPECT_TRUE(traces.Contains("Enter KOVRTCClientP2PImpl::RemoveGroupFromBuddyList"));
  EXPECT_TRUE(traces.Contains("Exit KOVRTCClientP2PImpl::RemoveGroupFromBuddyList"));
  // Gives back the reference taken before the call, only now that the checks no longer need the
  // object.
  given->Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoveGroupTest, ::testing::ValuesIn(kRemoveCases),
                         LabelOf<RemoveCase>);

// --- RenameGroupInBuddyList

struct RenameCase {
  const char* label;
  std::vector<GroupSetup> before;
  bool emptyList;
  Given given;
  const char* id;
  const char* ownName;
  const char* newName;
  // 2 when a group was renamed, 5 when no stored group has the identifier.
  int code;
  const char* reportedName;  // parameter 4: the given object's name after the operation
  std::string after;
};

// Only the stored group takes the new name. Given the stored object itself, the event therefore
// reports "pals" as its name; given the caller's own object named "old", it reports "old" while
// the list shows friends:pals.
const RenameCase kRenameCases[] = {
    {"StoredGroup",
     {{"friends", "friends", {"alice"}}},
     false,
     Given::Stored,
     "friends",
     nullptr,
     "pals",
     2,
     "pals",
     "~:~[] friends:pals[alice/alice]"},
    {"OwnObjectWithTheIdentifier",
     {{"friends", "friends", {}}},
     false,
     Given::Own,
     "friends",
     nullptr,
     "pals",
     2,
     "friends",
     "~:~[] friends:pals[]"},
    {"OwnObjectWithAnotherName",
     {{"friends", "friends", {}}},
     false,
     Given::Own,
     "friends",
     "old",
     "pals",
     2,
     "old",
     "~:~[] friends:pals[]"},
    {"FirstOfTwoWithTheIdentifier",
     {{"friends", "friends", {}}, {"friends", "other", {}}},
     false,
     Given::Stored,
     "friends",
     nullptr,
     "pals",
     2,
     "pals",
     "~:~[] friends:pals[] friends:friends[]"},
    // The default group stays the default group: its identifier is still "~".
    {"DefaultGroup", {}, false, Given::Stored, "~", nullptr, "home", 2, "home", "~:home[]"},
    {"IdentifierInNoStoredGroup",
     {{"friends", "friends", {}}},
     false,
     Given::Own,
     "work",
     nullptr,
     "pals",
     5,
     "work",
     "~:~[] friends:friends[]"},
    {"EmptyBuddyList", {}, true, Given::Own, "friends", nullptr, "pals", 5, "friends", ""},
};

void PrintTo(const RenameCase& c, std::ostream* out) { *out << c.label; }

class RenameGroupTest : public GroupsTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameGroupTest, ReportsAndSavesTheOutcome) {
  const RenameCase& c = GetParam();
  Arrange(c.before, c.emptyList);
  KOVIRTCGroup* given = Pick(c.given, c.id, c.ownName);
  ASSERT_NE(given, nullptr);

  ASSERT_EQ(client->RenameGroupInBuddyList(given, KOVUnicodeString(c.newName)), S_OK);

  ASSERT_EQ(events.Events().size(), 1u);
  // The requested name is reported even when nothing was renamed: EmptyBuddyList expects "pals"
  // together with code 5.
  ExpectGroupEvent(events.Events()[0], c.code, given, c.id, c.reportedName, c.newName);
  EXPECT_EQ(MemoryState(), c.after);
  ExpectSaved(c.code == 2);
  EXPECT_EQ(traces.Contains(std::string("Renaming group(") + c.id + ")"), c.code == 2);
  EXPECT_TRUE(traces.Contains("Enter KOVRTCClientP2PImpl::RenameGroupInBuddyList"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RenameGroupTest, ::testing::ValuesIn(kRenameCases),
                         LabelOf<RenameCase>);

// --- Requests that cannot be examined, and the rename clash

struct RefusedCase {
  const char* label;
  // Must agree with the flag below, since the test looks for this name in the exit trace.
  const char* method;
  bool remove;     // else rename
  const char* id;  // the stored group given; null: a null group
  // Null for removals, where the test never builds a string from it.
  const char* newName;
};

// The test arranges friends and work beside the default group, so the last three new names are all
// taken, one of them by the very group being renamed.
const RefusedCase kRefusedCases[] = {
    {"RemoveNullGroup", "RemoveGroupFromBuddyList", true, nullptr, nullptr},
    {"RenameNullGroup", "RenameGroupInBuddyList", false, nullptr, "pals"},
    {"RenameToEmptyName", "RenameGroupInBuddyList", false, "friends", ""},
    {"RenameToItsOwnName", "RenameGroupInBuddyList", false, "friends", "friends"},
    {"RenameToAnotherGroupsName", "RenameGroupInBuddyList", false, "friends", "work"},
    {"RenameToTheDefaultGroupsName", "RenameGroupInBuddyList", false, "friends", "~"},
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.label; }

class RefusedGroupRequestTest : public GroupsTest,
                                public ::testing::WithParamInterface<RefusedCase> {};

// These requests differ from a group that is merely not found: that gives S_OK and an event with
// code 4 or 5, while these give E_FAIL and no event at all.
TEST_P(RefusedGroupRequestTest, AnswersEFailAndChangesNothing) {
  const RefusedCase& c = GetParam();
  Arrange({{"friends", "friends", {"alice"}}, {"work", "work", {}}}, false);
  const std::string before = MemoryState();
  KOVIRTCGroup* group = c.id ? StoredGroup(c.id) : nullptr;

  HRESULT hr = c.remove ? client->RemoveGroupFromBuddyList(group)
                        : client->RenameGroupInBuddyList(group, KOVUnicodeString(c.newName));

  EXPECT_EQ(hr, E_FAIL);
  EXPECT_TRUE(events.Events().empty());
  EXPECT_EQ(MemoryState(), before);
  EXPECT_FALSE(FileWritten());
  // A line number follows this prefix in the trace, so the test compares only the two ends of the
  // text and does not depend on where the code stands.
  const std::string exitPrefix = std::string("ExitHR KOVRTCClientP2PImpl::") + c.method + " line ";
  bool exitTraced = false;
  for (const TraceLine& line : traces.Lines()) {
    // rfind with position 0 matches only at the start of the text. The 14 characters compared at
    // the end are " hr 0x80004005", the value of E_FAIL; the prefix alone is longer than that, so
    // substr stays in range.
    if (line.text.rfind(exitPrefix, 0) == 0 && line.text.size() > exitPrefix.size() &&
        line.text.substr(line.text.size() - 14) == " hr 0x80004005") {
      // Should several lines match, the last one decides.
      exitTraced = line.severity == 3;
    }
  }
  EXPECT_TRUE(exitTraced);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedGroupRequestTest, ::testing::ValuesIn(kRefusedCases),
                         LabelOf<RefusedCase>);

// --- Sequences

// The identifier a group was made with stays its key after a rename: every later operation
// given that identifier still finds it.
TEST_F(GroupsTest, RenamedGroupIsStillFoundByItsIdentifier) {
  Arrange({{"friends", "friends", {}}}, false);
  ASSERT_EQ(client->RenameGroupInBuddyList(StoredGroup("friends"), KOVUnicodeString("pals")), S_OK);
  KOVIRTCGroup* stored = StoredGroup("friends");
  ASSERT_NE(stored, nullptr);

  // The identifier is still taken, the new name is not an identifier.
  ASSERT_EQ(client->AddPrivateGroupInBuddyList(KOVUnicodeString("x"), KOVUnicodeString("friends")),
            S_OK);
  // The name "x" was free, so the 3 can come only from the identifier, which the rename left in
  // use.
  EXPECT_EQ(events.Events().back()[1].number, 3);
  ASSERT_EQ(client->AddUsersInBuddyListGroup(Names({"alice"}), Names({}), NewGroup("friends")),
            S_OK);
  // The users were added through a new object that merely carries the identifier, yet they must
  // arrive in the stored, renamed group.
  EXPECT_EQ(MemberIds(stored), std::vector<std::string>{"alice"});
  EXPECT_EQ(client->RemoveGroupFromBuddyList(NewGroup("pals")), S_OK);
  // "pals" is only the group's name now, so nothing is found under it and the group stays.
  EXPECT_EQ(events.Events().back()[1].number, 4);
  EXPECT_EQ(MemoryState(), "~:~[] friends:pals[alice/alice]");

  ASSERT_EQ(client->RemoveGroupFromBuddyList(NewGroup("friends")), S_OK);
  EXPECT_EQ(events.Events().back()[1].number, 1);
  EXPECT_EQ(MemoryState(), "~:~[]");
  EXPECT_EQ(DiskState(), "~:~[]");
}

TEST_F(GroupsTest, DefaultGroupCanBeRenamedButNeverRemoved) {
  Arrange({}, false);
  KOVIRTCGroup* home = StoredGroup("~");
  ASSERT_EQ(client->RenameGroupInBuddyList(home, KOVUnicodeString("home")), S_OK);
  // The group is no longer named "~", so here its identifier alone must be enough to refuse the
  // removal.
  ASSERT_EQ(client->RemoveGroupFromBuddyList(home), S_OK);
  KOVIRTCGroup* own = NewGroup("~");
  ASSERT_EQ(client->RemoveGroupFromBuddyList(own), S_OK);

  auto reported = events.Named("BuddyListGroup");
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[0][1].number, 2);
  ExpectGroupEvent(reported[1], 4, home, "~", "home", "");
  // The caller's own object still has the name "~", because the rename touched only the stored
  // group.
  ExpectGroupEvent(reported[2], 4, own, "~", "~", "");
  EXPECT_EQ(MemoryState(), "~:home[]");
  // The rename was saved, and the two refused removals left the file as it was.
  EXPECT_EQ(DiskState(), "~:home[]");
}

// Before any listener set the local user's name, the list is saved under the empty name.
TEST_F(GroupsTest, GroupAddedBeforeTheLocalNameIsKnownIsSavedUnderTheEmptyName) {
  Arrange({}, true);
  // Arrange has just set the name to "me", so it is emptied again before the call.
  store->myName = KOVUnicodeString();
  ASSERT_EQ(
      client->AddPrivateGroupInBuddyList(KOVUnicodeString("friends"), KOVUnicodeString("friends")),
      S_OK);
  // No default group appears: the list started empty, and adding a group does not create one.
  EXPECT_EQ(Describe(StoredGroupsOnDisk("")), "friends:friends[]");
  EXPECT_TRUE(StoredGroupsOnDisk("me").empty());
}

TEST_F(GroupsTest, PublicGroupIsAcceptedWithoutEffect) {
  Arrange({{"friends", "friends", {}}}, false);
  const std::string before = MemoryState();

  EXPECT_EQ(client->AddPublicGroupInBuddyList(KOVUnicodeString("news"), KOVUnicodeString("n1")),
            S_OK);

  // Success is returned, but no event follows that a host could wait for.
  EXPECT_TRUE(events.Events().empty());
  EXPECT_EQ(MemoryState(), before);
  EXPECT_FALSE(FileWritten());
  // The arguments are traced second first.
  EXPECT_EQ(traces.Texts(),
            std::vector<std::string>{"KOVRTCClientP2PImpl::AddPublicGroupInBuddyList(n1, news)"});
}

TEST_F(GroupsTest, ExpandedStateIsReportedTheSameEveryTimeWithoutAPeer) {
  Arrange({}, false);
  KOVListValKOVUnicodeString ids = Names({"~"});
  // Asked once with an identifier and once with an empty list. Both must give the same event, with
  // the number 1 and an empty string list, so the identifiers asked for are not echoed.
  ASSERT_EQ(client->RequestBuddyListExpanded(ids), S_OK);
  ASSERT_EQ(client->RequestBuddyListExpanded(KOVListValKOVUnicodeString()), S_OK);

  ASSERT_EQ(events.Events().size(), 2u);
  for (const RecordedEvent& e : events.Events()) {
    ExpectEvent(e, "BuddyListExpanded", kSession, {IntParam(1), StringListParam({})});
  }
  EXPECT_TRUE(traces.Lines().empty());
  EXPECT_FALSE(FileWritten());
}
}  // namespace
