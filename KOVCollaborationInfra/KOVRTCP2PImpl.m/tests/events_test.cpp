// The event catalogue: every event's name, parameter count, order and kinds, and what happens
// when memory for an event cannot be had.
#include <gtest/gtest.h>

#include <functional>

#include "KOVRTCEventMessage.h"
#include "KOVRTCGroupImpl.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PEvents.h"
#include "KOVRTCUserImpl.h"
#include "ModuleFixture.h"

namespace {
using K = KOVRTCParamKind;

// One catalogue row. `kinds` does double duty: it gives the expected parameters in order, and its
// size tells the allocation test how many failures to try.
struct EventShape {
  const char* name;
  // Every row has the same signature so that the loops can treat all events alike; a raiser uses
  // the user, the group or neither, as its event needs.
  std::function<void(int sessionId, KOVIRTCUser* user, KOVIRTCGroup* group)> raise;
  std::vector<K> kinds;
};

// Three different texts, handed to the raisers that take plain strings.
const KOVUnicodeString A("a"), B("b"), C("c");

// "BuddyListUser" appears twice on purpose: two raisers produce that event, both with five
// parameters, but the third is a string in one and a second user in the other. A row's name is
// therefore not a unique key.
std::vector<EventShape> Catalogue() {
  return {
      {"Login",
       [](int s, KOVIRTCUser* u, KOVIRTCGroup*) { RaiseLoginEvent(s, 1, u); },
       {K::Int, K::TSString, K::User, K::Int}},
      {"BuddyListGroup",
       [](int s, KOVIRTCUser*, KOVIRTCGroup* g) { RaiseBuddyListGroupEvent(s, 2, g, A, B, C); },
       {K::Int, K::Group, K::String, K::String, K::String}},
      {"BuddyListUser",
       [](int s, KOVIRTCUser* u, KOVIRTCGroup*) { RaiseBuddyListUserEvent(s, 0, u, A, B, C); },
       {K::Int, K::User, K::String, K::String, K::String}},
      {"BuddyListUser",
       [](int s, KOVIRTCUser* u, KOVIRTCGroup*) { RaiseBuddyListUserNotRemovedEvent(s, u, B); },
       {K::Int, K::User, K::User, K::String, K::String}},
      {"BuddyListExpanded",
       [](int s, KOVIRTCUser*, KOVIRTCGroup*) { RaiseBuddyListExpandedEvent(s); },
       {K::Int, K::StringList}},
      {"BuddyList",
       [](int s, KOVIRTCUser*, KOVIRTCGroup* g) {
         // This raiser takes a list, so the fixture's single group is wrapped in one.
         KOVListPtrKOVIRTCGroup groups;
         groups.Append(g);
         RaiseBuddyListEvent(s, groups);
       },
       {K::Int, K::GroupList, K::Int}},
      {"GroupContent",
       [](int s, KOVIRTCUser*, KOVIRTCGroup* g) { RaiseGroupContentEvent(s, 1, g, A); },
       {K::Int, K::Group, K::String, K::Int}},
      {"GroupsResolved",
       [](int s, KOVIRTCUser*, KOVIRTCGroup*) { RaiseGroupsResolvedEvent(s, A); },
       {K::Int, K::String, K::StringList, K::StringList, K::Int}},
      {"UsersResolved",
       [](int s, KOVIRTCUser*, KOVIRTCGroup*) {
         RaiseUsersResolvedEvent(s, A, Names({"x"}), Names({"x"}));
       },
       {K::Int, K::String, K::StringList, K::StringList, K::Int}},
      {"WatchListUser",
       [](int s, KOVIRTCUser* u, KOVIRTCGroup*) { RaiseWatchListUserEvent(s, u, A, B); },
       {K::Int, K::User, K::String, K::String}},
      {"WatchList",
       [](int s, KOVIRTCUser*, KOVIRTCGroup*) { RaiseWatchListEvent(s, A); },
       {K::Int, K::String}},
      {"UserStatusChanged",
       [](int s, KOVIRTCUser* u, KOVIRTCGroup*) { RaiseUserStatusChangedEvent(s, u); },
       {K::UserList}},
      {"MyStatusChanged",
       [](int s, KOVIRTCUser*, KOVIRTCGroup*) { RaiseMyStatusChangedEvent(s, 4, A); },
       {K::Int, K::String}},
      {"InstantMessageReceived",
       [](int s, KOVIRTCUser*, KOVIRTCGroup*) {
         RaiseInstantMessageReceivedEvent(s, KOVSysTSUnicodeString("bob"),
                                          KOVSysTSUnicodeString("hi"));
       },
       {K::TSString, K::TSString, K::TSString, K::Bool, K::Int}},
      {"SplittedDataReceived",
       [](int s, KOVIRTCUser*, KOVIRTCGroup*) {
         const unsigned char bytes[] = {0, 1, 2};
         RaiseSplittedDataReceivedEvent(s, KOVSysTSUnicodeString("bob"), KOVSysTSUnicodeString("t"),
                                        KOVBinary(3, bytes), 3, true);
       },
       {K::TSString, K::TSString, K::TSString, K::Bytes, K::Int, K::Bool, K::Bool, K::Int}},
      {"Session",
       [](int s, KOVIRTCUser*, KOVIRTCGroup*) {
         RaiseSessionEvent(s, 3, 2, KOVSysTSUnicodeString("bob"), KOVSysTSUnicodeString("bob"), 0);
       },
       {K::Int, K::Int, K::TSString, K::TSString, K::Bool, K::Int, K::Int, K::Bool, K::Int, K::Bool,
        K::Int}},
  };
}

class EventsTest : public ModuleTest {
 protected:
  // The live counts are taken after the user and the group are made, so they include both.
  // TearDown must compare before it releases them, or the counts would be off by one each.
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_GE(KOVRTCP2PDirectory::MakeUser(KOVUnicodeString("bob"), user), 0);
    ASSERT_GE(KOVRTCP2PDirectory::MakeGroup(KOVUnicodeString("friends"), group), 0);
    usersBefore = KOVRTCUserImpl::LiveCount();
    groupsBefore = KOVRTCGroupImpl::LiveCount();
  }
  void TearDown() override {
    // Each raiser gave back every reference it took.
    EXPECT_EQ(KOVRTCUserImpl::LiveCount(), usersBefore);
    EXPECT_EQ(KOVRTCGroupImpl::LiveCount(), groupsBefore);
    user->Release();
    group->Release();
    // Turns off any injected allocation failure, so that none is carried into the next test.
    KOVRTCMessagesFailAllocations(0, 0);
    ModuleTest::TearDown();
  }
  KOVIRTCUser* user = nullptr;
  KOVIRTCGroup* group = nullptr;
  int usersBefore = 0, groupsBefore = 0;
};

// Each raiser must produce exactly one event. The session identifier, 77, travels on the event
// itself and is not among the counted parameters, although every raiser takes it first.
TEST_F(EventsTest, EveryEventHasItsNameKindsAndSessionIdentifier) {
  for (const EventShape& shape : Catalogue()) {
    SCOPED_TRACE(shape.name);
    events.Clear();
    shape.raise(77, user, group);
    ASSERT_EQ(events.Events().size(), 1u);
    const RecordedEvent& e = events.Events()[0];
    EXPECT_EQ(e.name, shape.name);
    EXPECT_EQ(e.sessionId, 77);
    ASSERT_EQ(e.params.size(), shape.kinds.size());
    for (size_t i = 0; i < shape.kinds.size(); ++i) {
      EXPECT_EQ(e.params[i].kind, shape.kinds[i]) << "parameter " << i + 1;
    }
  }
}

// Separates what the caller passes from what a raiser fills in on its own. The events are raised
// first and then checked in the same order, `ev[0]` to `ev[6]`.
TEST_F(EventsTest, FixedValuesAreTheCataloguesOwn) {
  RaiseLoginEvent(1, 0, user);
  RaiseBuddyListUserNotRemovedEvent(1, user, A);
  RaiseGroupsResolvedEvent(1, A);
  RaiseUsersResolvedEvent(1, A, Names({"x", "y"}), Names({"x", "y"}));
  RaiseSessionEvent(1, 3, 2, KOVSysTSUnicodeString("bob"), KOVSysTSUnicodeString("bob2"), 5);
  RaiseSplittedDataReceivedEvent(1, KOVSysTSUnicodeString("bob"), KOVSysTSUnicodeString("t"),
                                 KOVBinary(0, nullptr), 0, false);
  RaiseBuddyListExpandedEvent(1);
  const auto& ev = events.Events();
  ASSERT_EQ(ev.size(), 7u);

  // Two ways of counting meet here: events are indexed from 0, but a recorded event's own index
  // counts parameters from 1, so `ev[0][1]` is the first parameter of the first event.
  EXPECT_EQ(ev[0][1].number, 0);
  EXPECT_EQ(ev[0][2].text, "");
  EXPECT_EQ(ev[0][3].user.id, "bob");
  EXPECT_EQ(ev[0][4].number, 0);

  // The raiser was given only a user and a text. The 4, the absent first user and the empty last
  // string are its own; the given user comes third, not second.
  EXPECT_EQ(ev[1][1].number, 4);
  EXPECT_FALSE(ev[1][2].user.present);
  EXPECT_EQ(ev[1][3].user.object, user);
  EXPECT_EQ(ev[1][4].text, "a");
  EXPECT_EQ(ev[1][5].text, "");

  // Only the text comes from the caller: the 2, the two empty lists and the closing E_NOTIMPL are
  // fixed. The cast is needed because the recorder keeps a signed number, while the literal
  // 0x80004001 is unsigned.
  EXPECT_EQ(ev[2][1].number, 2);
  EXPECT_TRUE(ev[2][3].texts.empty());
  EXPECT_TRUE(ev[2][4].texts.empty());
  EXPECT_EQ(ev[2][5].number, static_cast<int>(0x80004001));

  // Unlike the groups event above, this one starts with 0, carries the caller's names in order and
  // ends with -1.
  EXPECT_EQ(ev[3][1].number, 0);
  EXPECT_EQ(ev[3][3].texts, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(ev[3][5].number, -1);

  // Pairs of parameter position and value. The arguments 3, 2 and 5 land at positions 1, 2 and 6,
  // while the 0 at 7 and 9 and the 1 at 11 are fixed.
  const std::vector<std::pair<int, int>> sessionNumbers = {{1, 3}, {2, 2}, {6, 5},
                                                           {7, 0}, {9, 0}, {11, 1}};
  for (auto [position, value] : sessionNumbers)
    EXPECT_EQ(ev[4][position].number, value) << position;
  for (int i : {5, 8, 10}) EXPECT_EQ(ev[4][i].number, 0) << i;  // the false flags
  // Two different names were passed, so swapping parameters 3 and 4 would be noticed.
  EXPECT_EQ(ev[4][3].text, "bob");
  EXPECT_EQ(ev[4][4].text, "bob2");

  // An empty binary, built from a null pointer and count 0, is still reported, with no bytes and
  // size 0. Parameter 7 is the raiser's last argument, here false.
  EXPECT_TRUE(ev[5][4].bytes.empty());
  EXPECT_EQ(ev[5][5].number, 0);
  EXPECT_EQ(ev[5][7].number, 0);

  EXPECT_EQ(ev[6][1].number, 1);
  EXPECT_TRUE(ev[6][2].texts.empty());
}

TEST_F(EventsTest, AnEventWhoseMemoryCannotBeHadIsNotRaisedAndLeaksNothing) {
  for (const EventShape& shape : Catalogue()) {
    // One failing allocation at each position: every parameter, then the message.
    for (size_t failAt = 0; failAt <= shape.kinds.size(); ++failAt) {
      SCOPED_TRACE(std::string(shape.name) + " failing allocation " + std::to_string(failAt));
      events.Clear();
      // The first number is how many allocations succeed beforehand, the second how many then
      // fail; 0 and 0 fail none.
      KOVRTCMessagesFailAllocations(static_cast<int>(failAt), 1);
      shape.raise(1, user, group);
      // Switched off before the checks, so that only the raiser runs under the failure.
      KOVRTCMessagesFailAllocations(0, 0);
      EXPECT_TRUE(events.Events().empty());
      // Parameters built before the failing one may already hold the user or the group. Counts
      // equal to those of SetUp show that giving up on the event destroyed neither and left no
      // extra object behind.
      EXPECT_EQ(KOVRTCUserImpl::LiveCount(), usersBefore);
      EXPECT_EQ(KOVRTCGroupImpl::LiveCount(), groupsBefore);
    }
  }
}
}  // namespace
