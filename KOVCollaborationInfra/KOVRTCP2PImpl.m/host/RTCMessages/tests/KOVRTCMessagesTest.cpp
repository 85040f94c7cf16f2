// Event parameters, event messages and their dispatch: what a parameter keeps of its value,
// who owns what, and the failure window tests use to make allocations fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KOVRTCEventMessage.h"
#include "KOVRTCGroupImpl.h"
#include "KOVRTCParam.h"
#include "KOVRTCUserImpl.h"

namespace {

// Takes the count from what AddRef returns and undoes the increment at once, leaving the object as
// it was.
unsigned long RefCount(IUnknown* object) {
  const unsigned long count = object->AddRef() - 1;
  object->Release();
  return count;
}

// The single reference belongs to the caller, who must release it or TearDown reports a leak.
KOVIRTCUser* NewUser(const char* id) {
  return new KOVRTCUserImpl(KOVSysTSUnicodeString(id), KOVSysTSUnicodeString(id),
                            KOVSysTSUnicodeString(id), 0, KOVSysTSUnicodeString());
}
KOVIRTCGroup* NewGroup(const char* id) {
  return new KOVRTCGroupImpl(KOVSysTSUnicodeString(id), KOVSysTSUnicodeString(id),
                             KOVListPtrKOVIRTCUser(), 0, 0);
}

// A C-heap parameter array, as a message takes it over.
KOVRTCParam** ParamArray(std::initializer_list<KOVRTCParam*> params) {
  // Must be malloc, because the message's destructor returns the array with free().
  auto** array = static_cast<KOVRTCParam**>(std::malloc(params.size() * sizeof(KOVRTCParam*)));
  size_t i = 0;
  for (KOVRTCParam* p : params) array[i++] = p;
  return array;
}

// Every getter but the one of `kind` answers its neutral value.
void ExpectNeutralExcept(const KOVRTCParam& p, KOVRTCParamKind kind) {
  using K = KOVRTCParamKind;
  // The parameter's own kind is left out, as its value is checked by the caller. GetInt and
  // GetBool read the same stored integer, so these two checks prove that the kind is consulted: a
  // Bool holding 1 must answer 0 as an int, and an Int of -7 must answer false.
  if (kind != K::Int) {
    EXPECT_EQ(0, p.GetInt());
  }
  if (kind != K::Bool) {
    EXPECT_FALSE(p.GetBool());
  }
  if (kind != K::String) {
    EXPECT_TRUE(p.GetString().IsEmpty());
  }
  if (kind != K::TSString) {
    EXPECT_TRUE(p.GetTSString().IsEmpty());
  }
  if (kind != K::StringList) {
    EXPECT_EQ(0, p.GetStringList().Size());
  }
  if (kind != K::User) {
    EXPECT_EQ(nullptr, p.GetUser());
  }
  if (kind != K::Group) {
    EXPECT_EQ(nullptr, p.GetGroup());
  }
  if (kind != K::UserList) {
    EXPECT_EQ(0, p.GetUserList().Size());
  }
  if (kind != K::GroupList) {
    EXPECT_EQ(0, p.GetGroupList().Size());
  }
  if (kind != K::Bytes) {
    EXPECT_EQ(0, p.GetBytes().GetSize());
  }
}

// Compares the live user and group objects before and after each test, so a reference that a
// parameter or message does not give back fails the test that caused it.
class RTCMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    users_ = KOVRTCUserImpl::LiveCount();
    groups_ = KOVRTCGroupImpl::LiveCount();
  }
  void TearDown() override {
    // The failure window is global, so it is closed here even when a test stopped early; otherwise
    // the next test's allocations could fail.
    KOVRTCMessagesFailAllocations(0, 0);
    EXPECT_EQ(users_, KOVRTCUserImpl::LiveCount()) << "user objects leaked";
    EXPECT_EQ(groups_, KOVRTCGroupImpl::LiveCount()) << "group objects leaked";
  }
  int users_ = 0, groups_ = 0;
};

// Table test with at least one case per kind. The objects and lists are made once and shared by
// the cases, which is why the reference counts are checked only after the loop.
TEST_F(RTCMessagesTest, EachKindKeepsItsValueAndAnswersNeutrallyForTheOthers) {
  using K = KOVRTCParamKind;
  KOVIRTCUser* ann = NewUser("ann");
  KOVIRTCUser* bob = NewUser("bob");
  KOVIRTCGroup* friends = NewGroup("friends");
  KOVIRTCGroup* work = NewGroup("work");
  KOVListValKOVUnicodeString names;
  names.Append("a");
  // Two UTF-8 bytes for one accented letter, so a conversion that handles only ASCII would show
  // up.
  names.Append("\xC3\xA9");
  KOVListPtrKOVIRTCUser users;
  users.Append(ann);
  users.Append(bob);
  KOVListPtrKOVIRTCGroup groups;
  groups.Append(friends);
  groups.Append(work);
  // The 0 would cut the data short if it were treated as a C string, and 255 would read as -1
  // through a signed type.
  const unsigned char bytes[] = {0, 1, 255};
  const KOVBinary binary(3, bytes);

  // The loop owns and deletes what make returns. The check function looks at the getter of the
  // case's own kind, and ExpectNeutralExcept covers the rest.
  struct Case {
    const char* label;
    std::function<KOVRTCParam*()> make;
    K kind;
    const char* kindName;
    std::function<void(const KOVRTCParam&)> check;
  };
  const Case cases[] = {
      {"int", [] { return new (std::nothrow) KOVRTCParam(-7); }, K::Int, "int",
       [](const KOVRTCParam& p) { EXPECT_EQ(-7, p.GetInt()); }},
      {"bool", [] { return new (std::nothrow) KOVRTCParam(static_cast<unsigned char>(2)); },
       K::Bool, "bool", [](const KOVRTCParam& p) { EXPECT_TRUE(p.GetBool()); }},
      {"bool false", [] { return new (std::nothrow) KOVRTCParam(static_cast<unsigned char>(0)); },
       K::Bool, "bool", [](const KOVRTCParam& p) { EXPECT_FALSE(p.GetBool()); }},
      {"string", [] { return new (std::nothrow) KOVRTCParam(KOVUnicodeString("h\xC3\xA9")); },
       K::String, "string",
       [](const KOVRTCParam& p) { EXPECT_STREQ("h\xC3\xA9", p.GetString().ConvertToChar()); }},
      {"ts-string", [] { return new (std::nothrow) KOVRTCParam(KOVSysTSUnicodeString("ts")); },
       K::TSString, "ts-string",
       [](const KOVRTCParam& p) { EXPECT_STREQ("ts", p.GetTSString().ConvertToChar()); }},
      {"string list", [&] { return new (std::nothrow) KOVRTCParam(names); }, K::StringList,
       "string list",
       [](const KOVRTCParam& p) {
         ASSERT_EQ(2, p.GetStringList().Size());
         EXPECT_STREQ("\xC3\xA9", p.GetStringList()[2].ConvertToChar());
       }},
      {"user", [&] { return new (std::nothrow) KOVRTCParam(ann); }, K::User, "user",
       [&](const KOVRTCParam& p) { EXPECT_EQ(ann, p.GetUser()); }},
      {"null user",
       [] { return new (std::nothrow) KOVRTCParam(static_cast<KOVIRTCUser*>(nullptr)); }, K::User,
       "user", [](const KOVRTCParam& p) { EXPECT_EQ(nullptr, p.GetUser()); }},
      {"group", [&] { return new (std::nothrow) KOVRTCParam(friends); }, K::Group, "group",
       [&](const KOVRTCParam& p) { EXPECT_EQ(friends, p.GetGroup()); }},
      {"user list", [&] { return new (std::nothrow) KOVRTCParam(users); }, K::UserList, "user list",
       [&](const KOVRTCParam& p) {
         ASSERT_EQ(2, p.GetUserList().Size());
         EXPECT_EQ(bob, p.GetUserList()[2]);
       }},
      {"group list", [&] { return new (std::nothrow) KOVRTCParam(groups); }, K::GroupList,
       "group list",
       [&](const KOVRTCParam& p) {
         ASSERT_EQ(2, p.GetGroupList().Size());
         EXPECT_EQ(work, p.GetGroupList()[2]);
       }},
      {"bytes", [&] { return new (std::nothrow) KOVRTCParam(binary); }, K::Bytes, "bytes",
       [&](const KOVRTCParam& p) {
         ASSERT_EQ(3, p.GetBytes().GetSize());
         EXPECT_NE(binary.GetData(), p.GetBytes().GetData()) << "a copy of its own";
         EXPECT_EQ(255, p.GetBytes().GetData()[2]);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KOVRTCParam* p = c.make();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(c.kind, p->GetKind());
    EXPECT_STREQ(c.kindName, KOVRTCParamKindName(p->GetKind()));
    c.check(*p);
    ExpectNeutralExcept(*p, c.kind);
    delete p;
  }
  // With the parameters deleted, only the creator's reference may be left. The local lists still
  // point to the objects but hold no references, so they do not add to the count.
  for (IUnknown* o : std::vector<IUnknown*>{ann, bob, friends, work}) {
    EXPECT_EQ(1u, RefCount(o)) << "a parameter kept a reference";
    o->Release();
  }
}

// Follows the counts of one user and one group, each held by two parameters: 1 after creation, 3
// with both parameters alive, 1 again once both are deleted.
TEST_F(RTCMessagesTest, ParametersHoldReferencesOfTheirOwnAndCopiesOfValues) {
  KOVIRTCUser* ann = NewUser("ann");
  KOVIRTCGroup* friends = NewGroup("friends");
  KOVListPtrKOVIRTCUser users;
  users.Append(ann);
  users.Append(nullptr);  // null entries are carried and skipped
  KOVListPtrKOVIRTCGroup groups;
  groups.Append(friends);

  auto* user = new (std::nothrow) KOVRTCParam(ann);
  auto* group = new (std::nothrow) KOVRTCParam(friends);
  auto* userList = new (std::nothrow) KOVRTCParam(users);
  auto* groupList = new (std::nothrow) KOVRTCParam(groups);
  EXPECT_EQ(3u, RefCount(ann));  // creator, user parameter, user list parameter
  EXPECT_EQ(3u, RefCount(friends));
  // Emptying the caller's lists must not touch the parameter's copy, whose size stays 2 because
  // the null entry counts as well.
  users.RemoveAll();
  groups.RemoveAll();
  EXPECT_EQ(2, userList->GetUserList().Size()) << "the list was copied";

  KOVUnicodeString text("before");
  auto* string = new (std::nothrow) KOVRTCParam(text);
  text = "after";
  EXPECT_STREQ("before", string->GetString().ConvertToChar());

  // Each delete gives back one reference, taking ann from 3 to 1, and the list parameter has to
  // pass over its null entry on the way.
  delete user;
  delete userList;
  EXPECT_EQ(1u, RefCount(ann));
  delete group;
  delete groupList;
  EXPECT_EQ(1u, RefCount(friends));
  delete string;
  ann->Release();
  friends->Release();
}

// Two parameters make positions 1 and 2 valid, so 0 and 3 test both edges of the range. The second
// half shows that the array and its parameters live exactly as long as the message.
TEST_F(RTCMessagesTest, MessageOwnsItsArrayAndParametersAndCountsFromOne) {
  KOVIRTCUser* ann = NewUser("ann");
  KOVRTCParam** params =
      ParamArray({new (std::nothrow) KOVRTCParam(42), new (std::nothrow) KOVRTCParam(ann)});
  // From here on the message owns the array and both parameters, so the test never frees params
  // itself.
  auto* message = new (std::nothrow) KOVRTCEventMessage("onTest", 7, params, 2);
  ASSERT_NE(nullptr, message);
  EXPECT_STREQ("onTest", message->GetName());
  EXPECT_EQ(7, message->GetSessionId());
  ASSERT_EQ(2u, message->GetParamCount());
  EXPECT_EQ(nullptr, message->GetParam(0));
  EXPECT_EQ(params[0], message->GetParam(1));
  EXPECT_EQ(42, message->GetParam(1)->GetInt());
  EXPECT_EQ(ann, message->GetParam(2)->GetUser());
  EXPECT_EQ(nullptr, message->GetParam(3));
  // One reference from NewUser and one from the parameter; the message adds none of its own to
  // ann.
  EXPECT_EQ(2u, RefCount(ann));

  EXPECT_EQ(2u, message->AddRef());
  EXPECT_EQ(1u, message->Release());
  EXPECT_EQ(2u, RefCount(ann)) << "still alive with one reference";
  EXPECT_EQ(0u, message->Release());  // frees the parameters and the array
  EXPECT_EQ(1u, RefCount(ann));
  ann->Release();

  // A count of 3 without an array must be taken as 0, or GetParam and the destructor would index a
  // null pointer.
  auto* empty = new (std::nothrow) KOVRTCEventMessage("onEmpty", 0, nullptr, 3);
  EXPECT_EQ(0u, empty->GetParamCount()) << "no array, no parameters";
  EXPECT_EQ(nullptr, empty->GetParam(1));
  empty->Release();
}

TEST_F(RTCMessagesTest, DispatcherCallsSubscribersInOrderUntilRemoved) {
  std::vector<std::string> calls;
  KOVRTCEventMessage* kept = nullptr;
  const int first = KOVRTCEventMsgDispatcher::AddSubscriber(
      [&](KOVRTCEventMessage* m) { calls.push_back(std::string("first ") + m->GetName()); });
  const int second = KOVRTCEventMsgDispatcher::AddSubscriber([&](KOVRTCEventMessage* m) {
    calls.push_back(std::string("second ") + m->GetName());
    // Only the first call takes a reference. The later dispatch passes the kept message again, and
    // a second AddRef would keep the final Release from reaching 0.
    if (!kept) {
      m->AddRef();  // a subscriber that keeps the message adds its own reference
      kept = m;
    }
  });
  EXPECT_NE(first, second);

  auto* message = new (std::nothrow) KOVRTCEventMessage("onOne", 1, nullptr, 0);
  EXPECT_EQ(S_OK, KOVRTCEventMsgDispatcher::Dispatch(message));
  // Drops the creator's reference. The message lives on through the one the second subscriber
  // took, which is what makes using kept below valid.
  message->Release();
  EXPECT_EQ((std::vector<std::string>{"first onOne", "second onOne"}), calls);
  ASSERT_EQ(message, kept);
  EXPECT_STREQ("onOne", kept->GetName());

  KOVRTCEventMsgDispatcher::RemoveSubscriber(first);
  KOVRTCEventMsgDispatcher::RemoveSubscriber(first);  // an ended handle is harmless
  calls.clear();
  EXPECT_EQ(S_OK, KOVRTCEventMsgDispatcher::Dispatch(kept));
  EXPECT_EQ((std::vector<std::string>{"second onOne"}), calls);
  // Null is refused before any subscriber runs, so calls still holds just the one entry from the
  // dispatch above.
  EXPECT_EQ(E_INVALIDARG, KOVRTCEventMsgDispatcher::Dispatch(nullptr));
  EXPECT_EQ(1u, calls.size());

  // Needed before the test returns too, because the dispatcher's list outlives the locals that the
  // lambda captured by reference.
  KOVRTCEventMsgDispatcher::RemoveSubscriber(second);
  calls.clear();
  EXPECT_EQ(S_OK, KOVRTCEventMsgDispatcher::Dispatch(kept));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(0u, kept->Release());
}

// Subscribers that change the subscriptions from inside a dispatch: whoever was removed
// before its turn is skipped, even when its captured state is gone already; whoever was added
// waits for the next dispatch.
TEST_F(RTCMessagesTest, DispatchSkipsSubscribersRemovedDuringItAndDefersNewOnes) {
  // `remove(i)` ends subscriber i (0 first, 1 second, 2 third) and destroys its state, as a
  // recorder that unsubscribes in its destructor would; `add()` subscribes one more.
  using Remove = std::function<void(int)>;
  using Add = std::function<void()>;
  // firstDoes runs inside the first subscriber's call, during the first dispatch only. The two
  // vectors are the names expected from that dispatch and from the one after it.
  struct Case {
    const char* name;
    std::function<void(const Remove& remove, const Add& add)> firstDoes;
    std::vector<std::string> firstDispatch;
    std::vector<std::string> secondDispatch;
  };
  const Case cases[] = {
      {"removes the second",
       [](const Remove& remove, const Add&) { remove(1); },
       {"first", "third"},
       {"first", "third"}},
      {"removes the third, then itself",
       [](const Remove& remove, const Add&) {
         remove(2);
         // The running subscriber has already recorded its name and does not read its state again.
         // The callable being run is the snapshot's copy, so erasing the list entry does not
         // destroy it in the middle of its call.
         remove(0);
       },
       {"first", "second"},
       {"second"}},
      {"adds a subscriber",
       [](const Remove&, const Add& add) { add(); },
       {"first", "second", "third"},
       {"first", "second", "third", "added"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    std::vector<int> handles;
    // The lambdas hold raw pointers to these strings. Once a string is reset, calling its
    // subscriber would read freed memory, so the dispatcher has to skip it rather than merely
    // ignore its result.
    std::vector<std::unique_ptr<std::string>> states;
    bool changed = false;  // the first subscriber acts in the first dispatch only
    for (const char* who : {"first", "second", "third"}) {
      states.push_back(std::make_unique<std::string>(who));
    }
    const Remove remove = [&](int i) {
      // One index serves both vectors because handles and states are filled in the same order:
      // first, second, third.
      KOVRTCEventMsgDispatcher::RemoveSubscriber(handles[static_cast<size_t>(i)]);
      states[static_cast<size_t>(i)].reset();
    };
    const Add add = [&] {
      // The handle is kept at index 3, without a matching state, so that the cleanup loop ends
      // this subscription as well.
      handles.push_back(KOVRTCEventMsgDispatcher::AddSubscriber(
          [&calls](KOVRTCEventMessage*) { calls.push_back("added"); }));
    };
    handles.push_back(
        KOVRTCEventMsgDispatcher::AddSubscriber([&, state = states[0].get()](KOVRTCEventMessage*) {
          calls.push_back(*state);
          if (!changed) {
            changed = true;
            c.firstDoes(remove, add);
          }
        }));
    for (size_t i = 1; i < 3; ++i) {
      handles.push_back(KOVRTCEventMsgDispatcher::AddSubscriber(
          [&calls, state = states[i].get()](KOVRTCEventMessage*) { calls.push_back(*state); }));
    }
    // One message serves both dispatches. No subscriber here adds a reference, so the single
    // Release below frees it.
    auto* message = new (std::nothrow) KOVRTCEventMessage("onChange", 1, nullptr, 0);
    ASSERT_EQ(S_OK, KOVRTCEventMsgDispatcher::Dispatch(message));
    // When the second is removed, the snapshot still lists three entries, but the handle check
    // just before its turn fails, which leaves first and third.
    EXPECT_EQ(c.firstDispatch, calls);
    calls.clear();
    ASSERT_EQ(S_OK, KOVRTCEventMsgDispatcher::Dispatch(message));
    // In the adding case the new subscriber was missing from the first snapshot, so it appears
    // only now, and last because new entries go to the end of the list.
    EXPECT_EQ(c.secondDispatch, calls);
    message->Release();
    // Handles the case has already ended are ignored. The rest must go before the next round,
    // since their lambdas refer to this round's calls and states.
    for (int h : handles) KOVRTCEventMsgDispatcher::RemoveSubscriber(h);
  }
}

TEST_F(RTCMessagesTest, FailureWindowMakesNothrowAllocationsAnswerNull) {
  // The first allocation uses up the skip, the next two use up the failures, and the fourth gets
  // memory again.
  KOVRTCMessagesFailAllocations(1, 2);
  std::vector<bool> got;
  for (int i = 0; i < 4; ++i) {
    KOVRTCParam* p = new (std::nothrow) KOVRTCParam(i);
    got.push_back(p != nullptr);
    // Deleting null does nothing, so the failed rounds need no branch of their own.
    delete p;
  }
  EXPECT_EQ((std::vector<bool>{true, false, false, true}), got);

  // Messages share the window; a failed parameter took no reference.
  KOVIRTCUser* ann = NewUser("ann");
  // One failure is meant for the parameter and one for the message, so the third allocation, again
  // a message, succeeds.
  KOVRTCMessagesFailAllocations(0, 2);
  EXPECT_EQ(nullptr, new (std::nothrow) KOVRTCParam(ann));
  EXPECT_EQ(1u, RefCount(ann));
  EXPECT_EQ(nullptr, new (std::nothrow) KOVRTCEventMessage("onX", 0, nullptr, 0));
  auto* message = new (std::nothrow) KOVRTCEventMessage("onX", 0, nullptr, 0);
  ASSERT_NE(nullptr, message) << "the window is over";
  message->Release();
  ann->Release();
}

}  // namespace
