// A host may call the client again from inside any event: for every event the module raises,
// a subscriber that removes the group (or watch list) involved, releases its last reference on
// the client, or logs out. The operation or callback that raised the event must go on without
// touching freed memory (the suite runs under AddressSanitizer too), give the result it gives
// without the reaction, and raise the same events up to the one reacted to. A host that holds
// the client only through the interface adapter releases the adapter instead.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "KOVP2PCore.h"
#include "KOVRTCEventMessage.h"
#include "KOVRTCGroupImpl.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PExports.h"
#include "KOVRTCUserImpl.h"
#include "KOVSysPreferenceRepository.h"
#include "ModuleFixture.h"

namespace {
constexpr int kSession = 77;
const KOVUnicodeString kNone;

// What the subscriber does at the first event that matches.
enum class Reaction { kRemoveInvolved, kRelease, kLogout };
// How the host holds the client.
enum class Holder { kClient, kAdapter };

// The state every scenario starts from: "me" logged in on the in-process core, the group
// "friends" holding bob and dave, the watch list "watched" holding carol, bob and carol
// present on the network.
class World {
 public:
  World(Holder holder, EventRecorder& events) : core_("me") {
    core_.InstallAsLocalPeer();
    client = ModuleFixtureClient();
    if (holder == Holder::kAdapter) {
      adapter = KOVSysTSCreateKOVIRTCClientExKOVRTCClientP2PImpl(client);
      client->Release();  // the adapter's reference is the only one
    }
    Call([](auto* h) { return h->Login(KOVUnicodeString("me"), kNone, kNone); });
    Call([](auto* h) {
      return h->AddPrivateGroupInBuddyList(KOVUnicodeString("friends"),
                                           KOVUnicodeString("friends"));
    });
    KOVIRTCGroup* friends = OwnGroup("friends");
    Call([&](auto* h) { return h->AddUsersInBuddyListGroup(Names({"bob", "dave"}), {}, friends); });
    friends->Release();
    Call([](auto* h) {
      return h->AddUsersInWatchList(Names({"carol"}), Names({"carol"}),
                                    KOVUnicodeString("watched"));
    });
    core_.AddRemotePeer(KOVUnicodeString("bob"));
    core_.AddRemotePeer(KOVUnicodeString("carol"));
    core_.DeliverPending();
    events.Clear();
  }

  ~World() {
    if (!released) {
      if (adapter) {
        adapter->Release();
      } else {
        client->Release();
      }
    }
  }

  // Calls `f` with the host's view of the client: the adapter when it has one.
  template <typename F>
  HRESULT Call(F f) {
    return adapter ? f(adapter) : f(client);
  }
  int Deliver() { return core_.DeliverPending(); }
  KOVP2PCore& Core() { return core_; }
  // A group or user object of the host's own, as a host would hold one; the caller releases.
  static KOVIRTCGroup* OwnGroup(const char* id) {
    KOVIRTCGroup* group = nullptr;
    KOVRTCP2PDirectory::MakeGroup(KOVUnicodeString(id), group);
    return group;
  }
  static KOVIRTCUser* OwnUser(const char* id) {
    KOVIRTCUser* user = nullptr;
    KOVRTCP2PDirectory::MakeUser(KOVUnicodeString(id), user);
    return user;
  }

  KOVRTCClientP2PImpl* client = nullptr;
  KOVIRTCClientEx* adapter = nullptr;
  bool released = false;  // the host gave its last reference back

 private:
  static KOVRTCClientP2PImpl* ModuleFixtureClient() {
    int session = kSession;
    return static_cast<KOVRTCClientP2PImpl*>(fctKOVSysTSCreateKOVRTCClientP2PImpl(&session));
  }
  KOVP2PCore core_;
};

// What the group or watch list of an event is; the reaction removes it.
struct Involved {
  bool watchList;
  const char* name;
};
const Involved kFriends{false, "friends"};
const Involved kWatched{true, "watched"};

struct Scenario {
  const char* name;
  const char* event;  // the event reacted to
  int code;           // its first parameter must be this number; -1: any
  Involved involved;
  HRESULT (*act)(World&);  // the operation's result; S_OK for a delivery
};

// Callbacks have no result of their own: a delivery that published anything counts as done.
// (How many it published may change: a reaction that logs out queues one more.)
HRESULT Delivered(World& w) { return w.Deliver() > 0 ? S_OK : E_FAIL; }

HRESULT SendText(World& w, char kind) {
  const unsigned char bytes[] = {'h', 'i', 0, 0, 0, 0, 0, 0};
  w.Core().SendFromRemote(KOVUnicodeString("bob"), kind, KOVUnicodeString(), bytes, 8);
  return Delivered(w);
}

const Scenario kScenarios[] = {
    {"local peer closes", "Login", 1, kFriends,
     [](World& w) {
       w.Call([](auto* h) { return h->Logout(); });
       return Delivered(w);
     }},
    {"local peer is born", "Login", 0, kFriends,
     [](World& w) {
       w.Call([](auto* h) { return h->Logout(); });
       w.Deliver();
       w.Call([](auto* h) { return h->Login(KOVUnicodeString("me"), kNone, kNone); });
       return Delivered(w);
     }},
    {"own status change, first event", "UserStatusChanged", -1, kFriends,
     [](World& w) {
       w.Call([](auto* h) { return h->ChangeMyStatus(1, KOVUnicodeString("out")); });
       return Delivered(w);
     }},
    {"own status change, second event", "MyStatusChanged", -1, kFriends,
     [](World& w) {
       w.Call([](auto* h) { return h->ChangeMyStatus(1, KOVUnicodeString("out")); });
       return Delivered(w);
     }},
    {"buddy is born", "UserStatusChanged", -1, kFriends,
     [](World& w) {
       w.Core().AddRemotePeer(KOVUnicodeString("dave"));
       return Delivered(w);
     }},
    {"buddy dies", "UserStatusChanged", -1, kFriends,
     [](World& w) {
       w.Core().RemoveRemotePeer(KOVUnicodeString("bob"));
       return Delivered(w);
     }},
    {"watched user changes status", "UserStatusChanged", -1, kWatched,
     [](World& w) {
       w.Core().SetRemoteStatus(KOVUnicodeString("carol"), 2, KOVUnicodeString("busy"));
       return Delivered(w);
     }},
    {"group added", "BuddyListGroup", 0, kFriends,
     [](World& w) {
       return w.Call([](auto* h) {
         return h->AddPrivateGroupInBuddyList(KOVUnicodeString("family"),
                                              KOVUnicodeString("family"));
       });
     }},
    {"group renamed", "BuddyListGroup", 2, kFriends,
     [](World& w) {
       KOVIRTCGroup* friends = World::OwnGroup("friends");
       HRESULT hr = w.Call(
           [&](auto* h) { return h->RenameGroupInBuddyList(friends, KOVUnicodeString("pals")); });
       friends->Release();
       return hr;
     }},
    {"group removed", "BuddyListGroup", 1, kFriends,
     [](World& w) {
       KOVIRTCGroup* friends = World::OwnGroup("friends");
       HRESULT hr = w.Call([&](auto* h) { return h->RemoveGroupFromBuddyList(friends); });
       friends->Release();
       return hr;
     }},
    {"users added, one refused", "BuddyListUser", 0, kFriends,
     [](World& w) {
       KOVIRTCGroup* friends = World::OwnGroup("friends");
       HRESULT hr = w.Call([&](auto* h) {
         return h->AddUsersInBuddyListGroup(Names({"erin", "bob", "frank"}), {}, friends);
       });
       friends->Release();
       return hr;
     }},
    {"users removed, one refused", "BuddyListUser", 1, kFriends,
     [](World& w) {
       KOVIRTCGroup* friends = World::OwnGroup("friends");
       KOVListPtrKOVIRTCUser users;
       users.Append(World::OwnUser("bob"));
       users.Append(World::OwnUser("zed"));
       users.Append(World::OwnUser("dave"));
       HRESULT hr = w.Call([&](auto* h) { return h->RemoveUsersFromBuddyList(users, friends); });
       for (int i = 1; i <= users.Size(); ++i) users[i]->Release();
       friends->Release();
       return hr;
     }},
    {"user renamed", "BuddyListUser", 2, kFriends,
     [](World& w) {
       KOVIRTCUser* bob = World::OwnUser("bob");
       HRESULT hr = w.Call([&](auto* h) {
         return h->RenameUserInBuddyList(bob, KOVUnicodeString("friends"), KOVUnicodeString("B"));
       });
       bob->Release();
       return hr;
     }},
    {"expanded state requested", "BuddyListExpanded", -1, kFriends,
     [](World& w) { return w.Call([](auto* h) { return h->RequestBuddyListExpanded({}); }); }},
    {"buddy list requested", "BuddyList", -1, kFriends,
     [](World& w) { return w.Call([](auto* h) { return h->RequestBuddyList(); }); }},
    {"group content requested", "GroupContent", -1, kFriends,
     [](World& w) {
       return w.Call([](auto* h) {
         return h->RequestGroupContent(KOVUnicodeString("friends"), KOVUnicodeString("r1"));
       });
     }},
    {"groups resolved", "GroupsResolved", -1, kFriends,
     [](World& w) {
       return w.Call([](auto* h) { return h->ResolveAllMatchedGroups(KOVUnicodeString("f")); });
     }},
    {"users resolved", "UsersResolved", -1, kFriends,
     [](World& w) {
       return w.Call([](auto* h) { return h->ResolveAllMatchedUsers(KOVUnicodeString("*")); });
     }},
    {"users watched", "WatchListUser", -1, kWatched,
     [](World& w) {
       return w.Call([](auto* h) {
         return h->AddUsersInWatchList(Names({"erin", "frank"}), Names({"erin", "frank"}),
                                       KOVUnicodeString("watched"));
       });
     }},
    {"watch list removed", "WatchList", -1, kWatched,
     [](World& w) {
       return w.Call([](auto* h) { return h->RemoveWatchList(KOVUnicodeString("watched")); });
     }},
    {"text received", "InstantMessageReceived", -1, kFriends,
     [](World& w) { return SendText(w, '0'); }},
    {"data received", "SplittedDataReceived", -1, kFriends,
     [](World& w) { return SendText(w, '1'); }},
    {"session opened by a peer", "Session", -1, kFriends,
     [](World& w) {
       w.Core().OpenSessionFromRemote(KOVUnicodeString("bob"), 1, '1');
       return Delivered(w);
     }},
};

// An event as one line: name, session and every parameter's kind and value.
std::string Render(const RecordedEvent& e) {
  std::ostringstream out;
  out << e.name << "@" << e.sessionId;
  auto user = [&](const UserSnapshot& u) {
    if (!u.present) return std::string("null");
    return u.id + "/" + u.displayName + "/" + std::to_string(u.status) + "/" + u.description;
  };
  auto group = [&](const GroupSnapshot& g) {
    if (!g.present) return std::string("null");
    std::string text = g.id + "/" + g.name + "[";
    for (const UserSnapshot& u : g.users) text += user(u) + " ";
    return text + "]";
  };
  for (const ParamSnapshot& p : e.params) {
    out << " " << static_cast<int>(p.kind) << ":" << p.number << ":" << p.text;
    for (const std::string& t : p.texts) out << "," << t;
    out << ":" << user(p.user) << ":" << group(p.group);
    for (const UserSnapshot& u : p.users) out << "," << user(u);
    for (const GroupSnapshot& g : p.groups) out << "," << group(g);
    out << ":" << p.bytes.size();
  }
  return out.str();
}

bool Matches(const Scenario& s, const RecordedEvent& e) {
  if (e.name != s.event) return false;
  return s.code < 0 || (!e.params.empty() && e.params[0].number == s.code);
}

struct Outcome {
  HRESULT result = S_OK;
  bool reacted = false;
  std::vector<std::string> events;
  int trigger = -1;  // position of the first matching event
};

using Param = std::tuple<int, Reaction, Holder>;

class ReentrancyTest : public ModuleTest, public ::testing::WithParamInterface<Param> {
 protected:
  const Scenario& scenario() const { return kScenarios[std::get<0>(GetParam())]; }

  // Runs the scenario in a world of its own, with `reaction` at the first matching event
  // (none when null), and forgets everything it stored afterwards.
  Outcome Run(const Reaction* reaction) {
    const int usersBefore = KOVRTCUserImpl::LiveCount();
    const int groupsBefore = KOVRTCGroupImpl::LiveCount();
    Outcome outcome;
    {
      World world(std::get<2>(GetParam()), events);
      const int subscription = KOVRTCEventMsgDispatcher::AddSubscriber([&](KOVRTCEventMessage*) {
        // The recorder subscribed first: the event is already recorded.
        if (outcome.reacted || !reaction || !Matches(scenario(), events.Events().back())) return;
        outcome.reacted = true;
        React(world, *reaction);
      });
      traces.Clear();
      outcome.result = scenario().act(world);
      KOVRTCEventMsgDispatcher::RemoveSubscriber(subscription);
      for (size_t i = 0; i < events.Events().size(); ++i) {
        outcome.events.push_back(Render(events.Events()[i]));
        if (outcome.trigger < 0 && Matches(scenario(), events.Events()[i])) {
          outcome.trigger = static_cast<int>(i);
        }
      }
      if (reaction) CheckAfterReaction(world, *reaction);
    }
    KOVRTCP2PDirectory::ResetForTesting();
    KOVSysPreferenceRepository::ResetForTesting();
    for (const auto& entry : std::filesystem::directory_iterator(storageDir)) {
      std::filesystem::remove_all(entry.path());
    }
    EXPECT_EQ(KOVRTCUserImpl::LiveCount(), usersBefore) << "user references not given back";
    EXPECT_EQ(KOVRTCGroupImpl::LiveCount(), groupsBefore) << "group references not given back";
    return outcome;
  }

  void React(World& world, Reaction reaction) {
    switch (reaction) {
      case Reaction::kRemoveInvolved:
        if (scenario().involved.watchList) {
          reactionResult_ = world.Call(
              [](auto* h) { return h->RemoveWatchList(KOVUnicodeString(kWatched.name)); });
        } else {
          KOVIRTCGroup* group = World::OwnGroup(scenario().involved.name);
          reactionResult_ = world.Call([&](auto* h) { return h->RemoveGroupFromBuddyList(group); });
          group->Release();
        }
        break;
      case Reaction::kRelease:
        if (world.adapter) {
          world.adapter->Release();
        } else {
          world.client->Release();
        }
        world.released = true;
        break;
      case Reaction::kLogout:
        reactionResult_ = world.Call([](auto* h) { return h->Logout(); });
        break;
    }
  }

  void CheckAfterReaction(World& world, Reaction reaction) {
    switch (reaction) {
      case Reaction::kRemoveInvolved: {
        EXPECT_EQ(reactionResult_, S_OK);
        if (scenario().involved.watchList) {
          EXPECT_FALSE(world.client->IsWatched(KOVUnicodeString("carol")));
        } else {
          const KOVListPtrKOVIRTCGroup& groups = KOVRTCP2PDirectory::GetDirectory()->buddyGroups;
          for (int i = 1; i <= groups.Size(); ++i) {
            EXPECT_FALSE(groups[i]->GetId() == KOVUnicodeString("friends"));
          }
        }
        break;
      }
      case Reaction::kRelease: {
        // The client went once the call that raised the event returned, and its listener
        // with it: later notifications reach nobody.
        EXPECT_TRUE(traces.Contains("Enter KOVRTCClientP2PImpl::~KOVRTCClientP2PImpl"));
        const size_t before = events.Events().size();
        world.Core().SetRemoteStatus(KOVUnicodeString("carol"), 3, KOVUnicodeString());
        world.Core().AddRemotePeer(KOVUnicodeString("dave2"));
        world.Deliver();
        EXPECT_EQ(events.Events().size(), before);
        break;
      }
      case Reaction::kLogout:
        EXPECT_EQ(reactionResult_, S_OK);
        EXPECT_EQ(world.client->loggedIn, 0);
        break;
    }
  }

  HRESULT reactionResult_ = E_FAIL;
};

TEST_P(ReentrancyTest, TheRaisingCallGoesOnUnchangedUpToTheReaction) {
  const Outcome baseline = Run(nullptr);
  ASSERT_GE(baseline.trigger, 0) << "the scenario never raises " << scenario().event;
  const Reaction reaction = std::get<1>(GetParam());
  const Outcome reacted = Run(&reaction);

  ASSERT_TRUE(reacted.reacted);
  EXPECT_EQ(reacted.result, baseline.result);
  ASSERT_EQ(reacted.trigger, baseline.trigger);
  const std::vector<std::string> upTo(baseline.events.begin(),
                                      baseline.events.begin() + baseline.trigger + 1);
  EXPECT_EQ(std::vector<std::string>(reacted.events.begin(),
                                     reacted.events.begin() + reacted.trigger + 1),
            upTo);
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
  std::string name = kScenarios[std::get<0>(info.param)].name;
  const char* reactions[] = {"RemovesInvolved", "Releases", "LogsOut"};
  name += std::string("_") + reactions[static_cast<int>(std::get<1>(info.param))];
  name += std::get<2>(info.param) == Holder::kAdapter ? "_ThroughAdapter" : "_Client";
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    EveryEvent, ReentrancyTest,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kScenarios))),
                       ::testing::Values(Reaction::kRemoveInvolved, Reaction::kRelease,
                                         Reaction::kLogout),
                       ::testing::Values(Holder::kClient, Holder::kAdapter)),
    ParamName);

}  // namespace
