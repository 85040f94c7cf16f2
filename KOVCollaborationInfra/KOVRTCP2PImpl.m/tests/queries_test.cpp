// Directory queries: user lookup among the peers the core knows, one group's content, and the
// whole buddy list with every member's presence refreshed from the core.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "BuddyListFixture.h"
#include "EventExpectations.h"

namespace {
// GoogleTest builds the test's name from this label, so within one suite a label must be unique,
// not empty, and made of letters and digits without spaces or dashes.
template <typename Case>
std::string LabelOf(const ::testing::TestParamInfo<Case>& info) {
  return info.param.label;
}

using Strings = std::vector<std::string>;

class QueriesTest : public BuddyListTest {
 protected:
  // The groups "friends" (alice, bob, me) and "work" (alice, carol) after the default group.
  void ArrangeTwoGroups() {
    // The order of these calls is the order of the stored groups and members, and the expected
    // presence rows below are written in it: default group, "friends", "work".
    PutMembers(AddGroup("friends"), {"alice", "bob", "me"});
    PutMembers(AddGroup("work"), {"alice", "carol"});
    Arranged();
  }
  // For tests in which one call raises one event. The size check does not stop the test, but at(0)
  // throws on an empty list, so a missing event ends the test there instead of reading past the
  // end.
  static const RecordedEvent& OnlyEvent(const EventRecorder& recorder, const char* name) {
    EXPECT_EQ(recorder.Events().size(), 1u);
    EXPECT_EQ(recorder.Events().at(0).name, name);
    EXPECT_EQ(recorder.Events().at(0).sessionId, kSession);
    return recorder.Events().at(0);
  }
};

// --- ResolveAllMatchedUsers

struct MatchCase {
  const char* label;
  const char* query;
  Strings matches;
};

// GoogleTest finds this overload by argument type and prints the label when a case fails; without
// it the failure would show the struct's raw bytes.
void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.label; }

// The matches are picked by hand from the peerNames set in the test below and stand in that list's
// order, so a name added there must be added here wherever it matches, at least in the "*" case.
// For "AL", lower-cased to "al", the hits are "alice", "sally" and "albert", reported in their
// original spelling.
const MatchCase kMatchCases[] = {
    {"WholeStarMatchesEveryName",
     "*",
     {"alice", "bob", "Sally", "a*b", "me", "\xC3\x89mile", "ALBERT"}},
    // Both sides are lower-cased: the query's capitals find alice, the name's find ALBERT.
    {"CaseIsIgnoredAndTextFoundAnywhere", "AL", {"alice", "Sally", "ALBERT"}},
    {"StarInsideAQueryIsAnOrdinaryCharacter", "a*", {"a*b"}},
    {"TwoStarsAreNoWildcard", "**", {}},
    {"EmptyQueryMatchesNothing", "", {}},
    {"NothingMatches", "zz", {}},
    // Latin-1 capitals fold too: "\xC3\x89" is E with acute accent.
    {"LatinCapitalsFold", "\xC3\xA9M", {"\xC3\x89mile"}},
};

class ResolveUsersTest : public QueriesTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(ResolveUsersTest, ReportsTheMatchingNamesTwiceInTheCoresOrder) {
  const MatchCase& c = GetParam();
  FakePeer* peer = GivePeer("me");
  // In "\xC3\x89mile" the hex escape ends at the m. A name going on with a digit or a letter from
  // a to f would be swallowed by the escape and need a split literal.
  peer->peerNames = {"alice", "bob", "Sally", "a*b", "me", "\xC3\x89mile", "ALBERT"};
  Arranged();

  ASSERT_EQ(client->ResolveAllMatchedUsers(KOVUnicodeString(c.query)), S_OK);

  const RecordedEvent& e = OnlyEvent(events, "UsersResolved");
  // The parameter count must hold before the reads below: e[n] counts from 1, so e[5] is the last
  // of five.
  ASSERT_EQ(e.params.size(), 5u);
  EXPECT_EQ(e[1].kind, KOVRTCParamKind::Int);
  EXPECT_EQ(e[1].number, 0);
  EXPECT_EQ(e[2].kind, KOVRTCParamKind::String);
  EXPECT_EQ(e[2].text, c.query);  // not lower-cased
  EXPECT_EQ(e[3].kind, KOVRTCParamKind::StringList);
  EXPECT_EQ(e[3].texts, c.matches);
  EXPECT_EQ(e[4].kind, KOVRTCParamKind::StringList);
  // The event carries the matches in two lists, parameters 3 and 4, and both must hold the same
  // names in the same order.
  EXPECT_EQ(e[4].texts, c.matches);
  EXPECT_EQ(e[5].kind, KOVRTCParamKind::Int);
  EXPECT_EQ(e[5].number, -1);
  // The core is asked once for its whole list of names; the query is matched against that list on
  // the client's side.
  EXPECT_EQ(peer->CallCount("GetPeerNames"), 1);
  EXPECT_EQ(traces.Texts(),
            Strings{std::string("KOVRTCClientP2PImpl::ResolveAllMatchedUsers(") + c.query + ")"});
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolveUsersTest, ::testing::ValuesIn(kMatchCases),
                         LabelOf<MatchCase>);

// Names the core may know that the narrow form does not carry whole (a U+0000, lone
// surrogates), and every kind of capital the host's lower-casing folds or leaves.
class PeerOfOddNames : public FakePeer {
 public:
  HRESULT GetPeerNames(KOVListValKOVUnicodeString& out) override {
    const std::u16string names[] = {
        u"alice",
        u"ALBERT",
        u"\u00C0LBERT",
        u"\u00E0lbert",
        u"x\u00D7y",
        u"x\u00F7y",
        u"\u00DEorn",
        u"\u00DF and \u0178",
        std::u16string(u"al\0ice", 6),
        u"lone \xD83D here",
        u"\U0001F600 ALICE",
        u"\u00C9MILE",
        u"",
    };
    // The length is passed along because a bare pointer would not tell where a name with an
    // embedded U+0000 ends.
    for (const std::u16string& n : names) out.Append(KOVUnicodeString(n.data(), int(n.size())));
    return S_OK;
  }
};

// The match rule on the lower-cased narrow forms, as the host's strings give them: the name
// copied, lower-cased, taken to its narrow form and searched, one name after the other.
TEST_F(QueriesTest, LookupMatchesAsTheLowerCasedNarrowFormsDo) {
  auto* peer = new PeerOfOddNames;
  ASSERT_EQ(LogInOn(client, peer), S_OK);
  peer->Release();  // the client holds its own
  Arranged();
  const std::u16string queries[] = {
      u"AL",
      u"al",
      u"\u00E0L",
      u"\u00C0",
      u"\u00D7",
      u"\u00F7",
      u"\u00FE",
      u"\u00DF",
      u"\u0178",
      u"\u00FF",
      u"ICE",
      u"\uFFFD",
      u"\U0001F600 A",
      std::u16string(u"a\0z", 3),
      u"*",
      u"\u00E9m",
      u"lbert",
  };
  KOVListValKOVUnicodeString known;
  peer->GetPeerNames(known);
  for (const std::u16string& q : queries) {
    const KOVUnicodeString query(q.data(), static_cast<int>(q.size()));
    SCOPED_TRACE(query.ConvertToChar());
    Strings expected;
    KOVUnicodeString loweredQuery(query);
    loweredQuery.ToLower();
    for (int i = 1; i <= known.Size(); ++i) {
      KOVUnicodeString lowered(known[i]);
      lowered.ToLower();
      if (query == KOVUnicodeString("*") ||
          std::strstr(lowered.ConvertToChar(), loweredQuery.ConvertToChar())) {
        expected.push_back(known[i].ConvertToChar());
      }
    }
    events.Clear();
    ASSERT_EQ(client->ResolveAllMatchedUsers(query), S_OK);
    const RecordedEvent& e = OnlyEvent(events, "UsersResolved");
    EXPECT_EQ(e[3].texts, expected);
    EXPECT_EQ(e[4].texts, expected);
  }
}

TEST_F(QueriesTest, ResolvingUsersWithoutAPeerFailsAfterItsTrace) {
  Arranged();
  EXPECT_EQ(client->ResolveAllMatchedUsers(KOVUnicodeString("*")), E_FAIL);
  EXPECT_TRUE(events.Events().empty());
  EXPECT_EQ(traces.Texts(), Strings{"KOVRTCClientP2PImpl::ResolveAllMatchedUsers(*)"});
}

TEST_F(QueriesTest, ResolvingUsersAnswersTheCoresFailureUnchanged) {
  FakePeer* peer = GivePeer("me");
  peer->peerNames = {"alice"};
  // Two different failures show that the core's own code comes back and not one fixed value. The
  // cast is needed because the literal is unsigned and the braced list must have a single type.
  for (HRESULT failure : {E_INVALIDARG, static_cast<HRESULT>(0x8007000E)}) {
    SCOPED_TRACE(failure);
    peer->peerNamesResult = failure;
    Arranged();
    EXPECT_EQ(client->ResolveAllMatchedUsers(KOVUnicodeString("a")), failure);
    EXPECT_TRUE(events.Events().empty());
  }
}

// --- ResolveAllMatchedGroups

TEST_F(QueriesTest, GroupLookupIsNotCarriedWithOrWithoutAPeer) {
  Arranged();
  EXPECT_EQ(client->ResolveAllMatchedGroups(KOVUnicodeString("fri")), E_NOTIMPL);
  EXPECT_TRUE(traces.Lines().empty());
  GivePeer("me");
  traces.Clear();  // the Login's
  EXPECT_EQ(client->ResolveAllMatchedGroups(KOVUnicodeString("*")), E_NOTIMPL);

  ASSERT_EQ(events.Events().size(), 2u);
  const char* queries[] = {"fri", "*"};
  for (int i = 0; i < 2; ++i) {
    ExpectEvent(events.Events()[static_cast<size_t>(i)], "GroupsResolved", kSession,
                {IntParam(2), StringParam(queries[i]), StringListParam({}), StringListParam({}),
                 IntParam(static_cast<int>(0x80004001))});
  }
  EXPECT_TRUE(traces.Lines().empty());
}

// --- RequestGroupContent

struct ContentCase {
  const char* label;
  bool emptyList;
  bool nullEntries;  // null entries before "work" and after it, at the end
  const char* groupId;
  int code;              // -1: no event
  const char* reported;  // identifier of the group reported
};

void PrintTo(const ContentCase& c, std::ostream* out) { *out << c.label; }

// With null entries the list is default, "friends", null, "work", null. Looking for "work" stops
// before the trailing null; looking for "nobody" ends on it, which leaves no group to report and
// so no event.
const ContentCase kContentCases[] = {
    {"Found", false, false, "friends", 0, "friends"},
    {"DefaultGroupFound", false, false, "~", 0, "~"},
    // When no group matches, the last one examined, the last of the list, is reported.
    {"NotFoundReportsTheLastGroup", false, false, "nobody", 1, "work"},
    {"IdentifierCaseCounts", false, false, "Friends", 1, "work"},
    {"FoundPastANullEntry", false, true, "work", 0, "work"},
    {"NotFoundWithANullLastEntry", false, true, "nobody", -1, nullptr},
    {"EmptyBuddyList", true, false, "friends", -1, nullptr},
};

class GroupContentTest : public QueriesTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(GroupContentTest, ReportsTheGroupFoundOrTheLastOne) {
  const ContentCase& c = GetParam();
  if (c.emptyList) {
    // The reset takes the default group away too. If it stayed, it would be the last group
    // examined and would be reported with code 1.
    KOVRTCP2PDirectory::ResetForTesting();
  } else {
    PutMembers(AddGroup("friends"), {"alice"});
    if (c.nullEntries) store->buddyGroups.Append(nullptr);
    AddGroup("work");
    if (c.nullEntries) store->buddyGroups.Append(nullptr);
  }
  Arranged();

  ASSERT_EQ(client->RequestGroupContent(KOVUnicodeString(c.groupId), KOVUnicodeString("req-7")),
            S_OK);

  EXPECT_EQ(traces.Texts(), Strings{std::string("KOVRTCClientP2PImpl::RequestGroupContent(") +
                                    c.groupId + ", req-7)"});
  // This return also guards the reads below: cases without an event have no reported identifier,
  // and StoredGroup must not be asked for a null one.
  if (c.code < 0) {
    EXPECT_TRUE(events.Events().empty());
    return;
  }
  const RecordedEvent& e = OnlyEvent(events, "GroupContent");
  ASSERT_EQ(e.params.size(), 4u);
  EXPECT_EQ(e[1].kind, KOVRTCParamKind::Int);
  EXPECT_EQ(e[1].number, c.code);
  EXPECT_EQ(e[2].kind, KOVRTCParamKind::Group);
  // Object identity is compared, so a copy of the group with equal content would fail.
  EXPECT_EQ(e[2].group.object, StoredGroup(c.reported));
  EXPECT_EQ(e[3].kind, KOVRTCParamKind::String);
  EXPECT_EQ(e[3].text, "req-7");
  EXPECT_EQ(e[4].kind, KOVRTCParamKind::Int);
  EXPECT_EQ(e[4].number, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupContentTest, ::testing::ValuesIn(kContentCases),
                         LabelOf<ContentCase>);

// --- RequestBuddyList

struct Presence {
  std::string id;
  int status;
  std::string description;
  bool operator==(const Presence& o) const {
    return id == o.id && status == o.status && description == o.description;
  }
};

void PrintTo(const Presence& p, std::ostream* out) {
  *out << p.id << ":" << p.status << ":" << p.description;
}

std::vector<Presence> PresenceOf(const GroupSnapshot& group) {
  std::vector<Presence> result;
  for (const UserSnapshot& u : group.users) result.push_back({u.id, u.status, u.description});
  return result;
}

// The presence shown by the one "BuddyList" event, group by group, after checking its shape
// and that it carries the stored groups themselves.
std::vector<std::vector<Presence>> ReportedPresence(const RecordedEvent& e,
                                                    const KOVListPtrKOVIRTCGroup& stored) {
  std::vector<std::vector<Presence>> result;
  EXPECT_EQ(e.name, "BuddyList");
  EXPECT_EQ(e.sessionId, 41);
  // ASSERT macros can be used only in functions returning void, so the failure is added by hand
  // and the early return keeps e[1] to e[3] from being read when they may not exist.
  if (e.params.size() != 3u) {
    ADD_FAILURE() << "BuddyList has " << e.params.size() << " parameters";
    return result;
  }
  EXPECT_EQ(e[1].kind, KOVRTCParamKind::Int);
  EXPECT_EQ(e[1].number, 0);
  EXPECT_EQ(e[2].kind, KOVRTCParamKind::GroupList);
  EXPECT_EQ(e[3].kind, KOVRTCParamKind::Int);
  EXPECT_EQ(e[3].number, 0);
  EXPECT_EQ(e[2].groups.size(), static_cast<size_t>(stored.Size()));
  for (size_t i = 0; i < e[2].groups.size(); ++i) {
    // The snapshot vector counts from 0 and the stored list from 1: groups[0] is compared with
    // stored[1].
    EXPECT_EQ(e[2].groups[i].object, stored[static_cast<int>(i) + 1]);
    result.push_back(PresenceOf(e[2].groups[i]));
  }
  return result;
}

TEST_F(QueriesTest, BuddyListRefreshesEveryMemberFromTheCoreAndKeepsIt) {
  FakePeer* peer = GivePeer("me");
  peer->peerStates["alice"] = {1, "in a meeting"};
  peer->peerStates["carol"] = {0, ""};
  peer->myStatus = 4;
  peer->myDescription = "on the phone";
  ArrangeTwoGroups();
  // A presence set earlier does not survive a refresh in which the core knows nothing.
  KOVIRTCUser* bob = Member(StoredGroup("friends"), "bob");
  bob->SetStatus(0);
  bob->SetStatusDescription(KOVUnicodeString("stale"));

  ASSERT_EQ(client->RequestBuddyList(), S_OK);

  ASSERT_EQ(events.Events().size(), 1u);
  // The first row is the default group, which has no members. The core has no state for bob, so he
  // gets status 5 and an empty description in place of the stale values.
  const std::vector<std::vector<Presence>> expected = {
      {},
      {{"alice", 1, "in a meeting"}, {"bob", 5, ""}, {"me", 4, "on the phone"}},
      {{"alice", 1, "in a meeting"}, {"carol", 0, ""}},
  };
  EXPECT_EQ(ReportedPresence(events.Events()[0], store->buddyGroups), expected);
  // The local user is refreshed from the local presence, never looked up as a peer.
  EXPECT_EQ(peer->CallCount("GetPeerStatus"), 4);
  // The four lookups are alice and bob in "friends", then alice and carol in "work": a member of
  // two groups is asked for once per group.
  EXPECT_EQ(peer->CallCount("GetPeerStatus(me)"), 0);
  EXPECT_EQ(peer->CallCount("GetMyStatus"), 1);
  EXPECT_EQ(peer->CallCount("GetMyStatusDescription"), 1);
  // The stored objects keep the refreshed presence.
  EXPECT_EQ(bob->GetStatus(), 5);
  EXPECT_TRUE(bob->GetStatusDescription().IsEmpty());
  EXPECT_EQ(PresenceOf(SnapshotOf(StoredGroup("work"))), expected[2]);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(traces.Texts(), (Strings{"Enter KOVRTCClientP2PImpl::RequestBuddyList",
                                     "Exit KOVRTCClientP2PImpl::RequestBuddyList"}));
  EXPECT_FALSE(FileWritten());
}

TEST_F(QueriesTest, EachBuddyListRequestAsksTheCoreAnew) {
  FakePeer* peer = GivePeer("me");
  peer->peerStates["alice"] = {1, "in a meeting"};
  PutMembers(AddGroup("friends"), {"alice", "bob"});
  Arranged();
  ASSERT_EQ(client->RequestBuddyList(), S_OK);
  peer->peerStates["alice"] = {2, "do not disturb"};
  peer->peerStates["bob"] = {0, "back"};

  ASSERT_EQ(client->RequestBuddyList(), S_OK);

  ASSERT_EQ(events.Events().size(), 2u);
  const std::vector<std::vector<Presence>> expected = {
      {}, {{"alice", 2, "do not disturb"}, {"bob", 0, "back"}}};
  EXPECT_EQ(ReportedPresence(events.Events()[1], store->buddyGroups), expected);
  // Two members in two requests make four lookups; nothing is kept from the first answer, not even
  // that bob was unknown.
  EXPECT_EQ(peer->CallCount("GetPeerStatus"), 4);
}

TEST_F(QueriesTest, BuddyListWithoutAPeerReportsEveryMemberAbsent) {
  ArrangeTwoGroups();
  // An old description must be cleared even when there is no core to ask.
  Member(StoredGroup("work"), "carol")->SetStatusDescription(KOVUnicodeString("old"));

  ASSERT_EQ(client->RequestBuddyList(), S_OK);

  ASSERT_EQ(events.Events().size(), 1u);
  const std::vector<std::vector<Presence>> expected = {
      {}, {{"alice", 5, ""}, {"bob", 5, ""}, {"me", 5, ""}}, {{"alice", 5, ""}, {"carol", 5, ""}}};
  EXPECT_EQ(ReportedPresence(events.Events()[0], store->buddyGroups), expected);
}

// A peer without a local name has no member that is the local user: all are looked up.
TEST_F(QueriesTest, BuddyListWithANamelessPeerLooksEveryMemberUp) {
  FakePeer* peer = GivePeer(nullptr);
  peer->peerStates["me"] = {1, "a peer named me"};
  PutMembers(AddGroup("friends"), {"me"});
  Arranged();

  ASSERT_EQ(client->RequestBuddyList(), S_OK);

  ASSERT_EQ(events.Events().size(), 1u);
  const std::vector<std::vector<Presence>> expected = {{}, {{"me", 1, "a peer named me"}}};
  EXPECT_EQ(ReportedPresence(events.Events()[0], store->buddyGroups), expected);
  // The member "me" got its presence from peerStates above, so the local status must not have been
  // read.
  EXPECT_EQ(peer->CallCount("GetMyStatus"), 0);
}

// A buddy list without even the default group: nothing was ever loaded in this process, as
// when the one Login so far failed in the listener's initialisation.
TEST_F(QueriesTest, EmptyBuddyListIsReportedEmpty) {
  KOVRTCP2PDirectory::ResetForTesting();
  GivePeer(nullptr);
  Arranged();

  ASSERT_EQ(client->RequestBuddyList(), S_OK);

  ASSERT_EQ(events.Events().size(), 1u);
  EXPECT_TRUE(ReportedPresence(events.Events()[0], store->buddyGroups).empty());
}
}  // namespace
