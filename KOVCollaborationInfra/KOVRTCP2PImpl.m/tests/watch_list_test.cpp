// Watch lists: named sets of user names, filled and removed by the host, each step reported.
#include <gtest/gtest.h>

#include <map>

#include "FakePeer.h"
#include "ModuleFixture.h"
#include "TrafficHelpers.h"

namespace {
// Each expected event is checked against this number, so the tests also show that the client's
// session reaches its events.
constexpr int kSession = 51;

// One host call: adds `names` (with a second list of `secondSize` entries) to `list`, or
// removes `list` when `names` is null.
struct Step {
  // An empty `names` alone does not make a removal: Perform looks only at `remove`, so no names
  // with `remove` false is an addition, which the client refuses with E_FAIL.
  std::vector<const char*> names;
  // Kept apart from the size of `names` so that a case can make the two lists differ, such as two
  // names against 1 entry.
  int secondSize;
  const char* list;
  bool remove = false;
  HRESULT result = S_OK;
};
Step Add(std::vector<const char*> names, const char* list, HRESULT result = S_OK) {
  // The size is taken before `names` is moved from; read inside the braces after the move, it
  // could make the second list too short and turn a valid addition into a refused one.
  const int size = static_cast<int>(names.size());
  return {std::move(names), size, list, false, result};
}
// S_OK is expected even when no such list exists: that removal is no error, and it raises no
// event.
Step Remove(const char* list) { return {{}, 0, list, true, S_OK}; }

// An expected event: "WatchListUser" for a user name, or "WatchList" when `user` is null.
struct Reported {
  const char* user;
  const char* list;
};

struct Case {
  const char* what;
  std::vector<Step> steps;
  std::vector<Reported> reported;
  // Empty means more than no lists: the client's dictionary pointer itself must be null.
  std::map<std::string, int> setSizes;  // every watch list left and the size of its set
  // Checked twice: by IsWatched before the login, then by the event that a birth raises after it.
  std::vector<const char*> watched;
  std::vector<const char*> notWatched;
};

// List names and user names are both case-sensitive here: removing "team" leaves "Team" with bob
// in it, and watching "alice" does not watch "Alice".
std::vector<Case> Cases() {
  return {
      {"alice added twice to team is kept once and reported twice",
       {Add({"alice"}, "team"), Add({"alice"}, "team")},
       {{"alice", "team"}, {"alice", "team"}},
       {{"team", 1}},
       {"alice"},
       {"Alice"}},
      {"alice in team and bob in friends",
       {Add({"alice"}, "team"), Add({"bob"}, "friends")},
       {{"alice", "team"}, {"bob", "friends"}},
       {{"team", 1}, {"friends", 1}},
       {"alice", "bob"},
       {"carol"}},
      {"team and Team are two watch lists",
       {Add({"alice"}, "team"), Add({"bob"}, "Team"), Remove("team")},
       {{"alice", "team"}, {"bob", "Team"}, {nullptr, "team"}},
       {{"Team", 1}},
       {"bob"},
       {"alice"}},
      {"three names are reported in their order",
       {Add({"carol", "alice", "bob"}, "team")},
       {{"carol", "team"}, {"alice", "team"}, {"bob", "team"}},
       {{"team", 3}},
       {"alice", "bob", "carol"},
       {}},
      {"one name in two watch lists stays watched when one goes",
       {Add({"alice"}, "team"), Add({"alice", "bob"}, "friends"), Remove("friends")},
       {{"alice", "team"}, {"alice", "friends"}, {"bob", "friends"}, {nullptr, "friends"}},
       {{"team", 1}},
       {"alice"},
       {"bob"}},
      {"removing the last watch list, then adding again",
       {Add({"alice"}, "team"), Remove("team"), Add({"bob"}, "team")},
       {{"alice", "team"}, {nullptr, "team"}, {"bob", "team"}},
       {{"team", 1}},
       {"bob"},
       {"alice"}},
      {"removing a watch list before any addition", {Remove("team")}, {}, {}, {}, {"alice"}},
      {"removing a watch list that does not exist",
       {Add({"alice"}, "team"), Remove("friends"), Remove("Team")},
       {{"alice", "team"}},
       {{"team", 1}},
       {"alice"},
       {}},
      {"lists of different sizes are refused",
       {{{"alice", "bob"}, 1, "team", false, E_FAIL}, {{"alice"}, 2, "team", false, E_FAIL}},
       {},
       {},
       {},
       {"alice", "bob"}},
      {"an empty list of names is refused", {Add({}, "team", E_FAIL)}, {}, {}, {}, {}},
      {"a refusal changes nothing already there",
       {Add({"alice"}, "team"), {{"bob", "carol"}, 3, "team", false, E_FAIL}},
       {{"alice", "team"}},
       {{"team", 1}},
       {"alice"},
       {"bob", "carol"}},
  };
}

HRESULT Perform(KOVRTCClientP2PImpl* client, const Step& step) {
  if (step.remove) return client->RemoveWatchList(KOVUnicodeString(step.list));
  KOVListValKOVUnicodeString names, second;
  for (const char* n : step.names) names.Append(KOVUnicodeString(n));
  // The entries' text is the same for every name, since only the length of this list matters to
  // the cases.
  for (int i = 0; i < step.secondSize; ++i) second.Append(KOVUnicodeString("display"));
  return client->AddUsersInWatchList(names, second, KOVUnicodeString(step.list));
}

// Each case's client logs in on a hand-written local peer once its steps are done, so that
// what a watch list is for shows: births of watched users are reported, others' are not.
class WatchListTest : public ModuleTest {
 protected:
  // No client is made here, because the table test needs a fresh one for each case; the peer must
  // be in the factory before any of them logs in.
  void SetUp() override {
    ModuleTest::SetUp();
    peer = new FakePeer("me");
    KOVIP2PPeerFactory::SetLocalPeer(peer);
  }
  void TearDown() override {
    KOVIP2PPeerFactory::SetLocalPeer(nullptr);
    peer->Release();
    ModuleTest::TearDown();
  }
  // The names of the events a birth of `name` raises.
  std::vector<std::string> EventsOfABirth(const char* name) {
    // Drops what the login or an earlier birth raised, so that the names returned belong to this
    // birth alone.
    events.Clear();
    peer->PublishBirth(name);
    return events.Names();
  }
  FakePeer* peer = nullptr;
};

TEST_F(WatchListTest, AdditionsAndRemovalsAsTheHostMakesThem) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    // The recorder lives as long as the test, so the events of the previous case's login and
    // births must go before this case's steps are counted.
    events.Clear();
    KOVRTCClientP2PImpl* client = NewClient(kSession);
    for (size_t s = 0; s < c.steps.size(); ++s) {
      SCOPED_TRACE("step " + std::to_string(s + 1));
      EXPECT_EQ(Perform(client, c.steps[s]), c.steps[s].result);
    }

    // Fatal on a mismatch, because the loop below indexes the recorded events by the expected
    // count.
    ASSERT_EQ(events.Events().size(), c.reported.size());
    for (size_t i = 0; i < c.reported.size(); ++i) {
      const Reported& r = c.reported[i];
      if (r.user) {
        // The user name is expected twice, as the user and as a string; the "display" text of the
        // second list does not appear in the event.
        ExpectEvent(events.Events()[i], "WatchListUser", kSession,
                    {IntParam(0), UserParam(r.user), StringParam(r.user), StringParam(r.list)});
      } else {
        ExpectEvent(events.Events()[i], "WatchList", kSession, {IntParam(0), StringParam(r.list)});
      }
    }

    // Removing the last list leaves no empty dictionary behind, and a refused first addition must
    // not create one.
    if (c.setSizes.empty()) {
      EXPECT_EQ(client->watchLists, nullptr);
    } else {
      ASSERT_NE(client->watchLists, nullptr);
      EXPECT_EQ(client->watchLists->Size(), static_cast<int>(c.setSizes.size()));
      for (const auto& [list, size] : c.setSizes) {
        auto* set = static_cast<KOVSetValKOVUnicodeString*>(
            client->watchLists->Locate(KOVUnicodeString(list.c_str())));
        ASSERT_NE(set, nullptr) << list;
        EXPECT_EQ(set->Size(), size) << list;
      }
    }
    for (const char* name : c.watched)
      EXPECT_TRUE(client->IsWatched(KOVUnicodeString(name))) << name;
    for (const char* name : c.notWatched) {
      EXPECT_FALSE(client->IsWatched(KOVUnicodeString(name))) << name;
    }
    // Logging in only now shows that lists filled before the login take effect after it.
    ASSERT_EQ(client->Login(KOVUnicodeString(), KOVUnicodeString(), KOVUnicodeString()), S_OK);
    for (const char* name : c.watched) {
      // Exactly one event is expected, also for alice added twice to "team": her two additions
      // gave two reports but one set entry.
      EXPECT_EQ(EventsOfABirth(name), std::vector<std::string>{"UserStatusChanged"}) << name;
    }
    for (const char* name : c.notWatched) {
      EXPECT_EQ(EventsOfABirth(name), std::vector<std::string>{}) << name;
    }
    client->Release();
  }
}

TEST_F(WatchListTest, TracesOfBothOperations) {
  KOVRTCClientP2PImpl* client = NewClient(kSession);
  traces.Clear();
  EXPECT_EQ(Perform(client, Add({"alice"}, "team")), S_OK);
  EXPECT_EQ(traces.Texts().front(), "Enter KOVRTCClientP2PImpl::AddUsersInWatchList");
  EXPECT_EQ(traces.Texts().back(), "Exit KOVRTCClientP2PImpl::AddUsersInWatchList");

  traces.Clear();
  EXPECT_EQ(Perform(client, Add({}, "team")), E_FAIL);
  ASSERT_EQ(traces.Lines().size(), 2u);
  // Finding the text at position 0 makes this a prefix test, so the source line number that
  // follows in the trace can change freely.
  EXPECT_EQ(traces.Texts()[1].rfind("ExitHR KOVRTCClientP2PImpl::AddUsersInWatchList line ", 0),
            0u);
  // 0x80004005 is the value of E_FAIL, the result returned above.
  EXPECT_NE(traces.Texts()[1].find("hr 0x80004005"), std::string::npos);
  EXPECT_EQ(traces.Lines()[1].severity, 3);

  traces.Clear();
  // The literal is split because a hex escape takes in every hex digit after it: unsplit, the "a"
  // of "am" would become part of \xA9.
  EXPECT_EQ(client->RemoveWatchList(KOVUnicodeString("t\xC3\xA9"
                                                     "am")),
            S_OK);
  EXPECT_EQ(traces.Texts(),
            std::vector<std::string>{"KOVRTCClientP2PImpl::RemoveWatchList(t\xC3\xA9"
                                     "am)"});
  traces.Clear();
  EXPECT_EQ(client->RemoveWatchList(KOVUnicodeString("team")), S_OK);
  // This list exists, unlike the one before, so the test asks only that the line is present, not
  // that it is the sole one.
  EXPECT_TRUE(traces.Contains("KOVRTCClientP2PImpl::RemoveWatchList(team)"));
  client->Release();
}

TEST_F(WatchListTest, WatchListsWorkThroughTheAdapterBeforeLogin) {
  KOVRTCClientP2PImpl* client = NewClient(kSession);
  KOVIRTCClientEx* host = NewAdapter(client);
  EXPECT_EQ(host->AddUsersInWatchList(Names({"zo\xC3\xAB"}), Names({"Zo\xC3\xAB"}),
                                      KOVUnicodeString("team")),
            S_OK);
  // Asked of the client itself, which shows that the adapter passed the addition on to it.
  EXPECT_TRUE(client->IsWatched(KOVUnicodeString("zo\xC3\xAB")));
  ASSERT_EQ(events.Events().size(), 1u);
  // The event carries the spelling of the first list, "zo\xC3\xAB"; the capitalised form from the
  // second list is not reported.
  ExpectEvent(
      events.Events()[0], "WatchListUser", kSession,
      {IntParam(0), UserParam("zo\xC3\xAB"), StringParam("zo\xC3\xAB"), StringParam("team")});
  EXPECT_EQ(host->RemoveWatchList(KOVUnicodeString("team")), S_OK);
  EXPECT_EQ(client->watchLists, nullptr);
  // The adapter holds its own reference, so the test may give up the client first and the adapter
  // last.
  client->Release();
  host->Release();
}

// The sets and the dictionary are the client's: destroying it frees them (LeakSanitizer
// reports anything left in the sanitizer build).
TEST_F(WatchListTest, DestroyingAClientFreesEveryWatchList) {
  KOVRTCClientP2PImpl* client = NewClient(kSession);
  ASSERT_EQ(Perform(client, Add({"alice", "bob"}, "team")), S_OK);
  ASSERT_EQ(Perform(client, Add({"carol"}, "friends")), S_OK);
  ASSERT_NE(client->watchLists, nullptr);
  // Counts lists, not names: "team" with two users and "friends" with one make 2.
  EXPECT_EQ(client->watchLists->Size(), 2);
  client->Release();
}
}  // namespace
