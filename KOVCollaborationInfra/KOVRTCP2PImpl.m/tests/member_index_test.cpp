// The store's index of buddy-list members: it must answer exactly what a walk of every member
// of every group answers, whoever changed the groups and however (the client's operations, a
// load, a host editing a group object it was handed, groups of another implementation), and
// the name counts under it must behave as a multiset through growth and removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BuddyListFixture.h"
#include "KOVRTCGroupImpl.h"
#include "KOVRTCP2PNameCounts.h"
#include "KOVRTCP2PPersistence.h"
#include "KOVRTCUserImpl.h"
#include "KOVRTCUtilities.h"
#include "KOVSysPreferenceRepository.h"

namespace {

TEST(NameCountsTest, CountsLikeAMultisetThroughGrowthAndRemoval) {
  // Few distinct names, so that they collide, recur and go back to zero often; a fixed seed,
  // so that a failure comes back.
  std::vector<KOVUnicodeString> names = {KOVUnicodeString(), KOVUnicodeString("a"),
                                         KOVUnicodeString("A"), KOVUnicodeString("zo\xC3\xAB")};
  for (int i = 0; i < 300; ++i) names.emplace_back(("peer" + std::to_string(i)).c_str());
  std::mt19937 random(20240611);
  KOVRTCP2PNameCounts counts;
  std::map<std::u16string, uint32_t> expected;
  auto key = [](const KOVUnicodeString& s) {
    return std::u16string(s.GetUnicode(), static_cast<size_t>(s.GetLengthInChar()));
  };
  for (int step = 0; step < 20000; ++step) {
    const KOVUnicodeString& name = names[random() % names.size()];
    // Adding more often than removing first, then the other way round: the table grows to
    // hundreds of names and empties again, moving names back into freed slots.
    const bool add = step < 10000 ? random() % 3 != 0 : random() % 3 == 0;
    if (add) {
      counts.Add(name);
      ++expected[key(name)];
    } else {
      counts.Remove(name);
      auto found = expected.find(key(name));
      if (found != expected.end() && --found->second == 0) expected.erase(found);
    }
    if (step % 97 == 0 || step == 19999) {
      SCOPED_TRACE("after step " + std::to_string(step));
      ASSERT_EQ(expected.size(), counts.Size());
      for (const KOVUnicodeString& n : names) {
        auto found = expected.find(key(n));
        const uint32_t want = found == expected.end() ? 0 : found->second;
        ASSERT_EQ(want, counts.Count(n)) << n.ConvertToChar();
        ASSERT_EQ(want > 0, counts.Contains(n));
      }
    }
  }
  counts.Clear();
  EXPECT_EQ(0u, counts.Size());
  EXPECT_FALSE(counts.Contains(names[1]));
  counts.Remove(names[1]);  // removing from an empty table changes nothing
  counts.Reserve(1000);
  counts.Add(names[1]);
  EXPECT_EQ(1u, counts.Count(names[1]));
}

// A group of another implementation than the host's: the index cannot see its changes, so it
// must read its members at every question.
class OtherGroup : public KOVIRTCGroup {
 public:
  HRESULT QueryInterface(const IID&, void** out) override {
    if (out) *out = nullptr;
    return E_FAIL;
  }
  unsigned long AddRef() override { return ++refs_; }
  unsigned long Release() override {
    const unsigned long left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  KOVUnicodeString GetId() const override { return KOVUnicodeString("other"); }
  KOVUnicodeString GetName() const override { return KOVUnicodeString("Other"); }
  HRESULT SetName(const KOVUnicodeString&) override { return S_OK; }
  HRESULT GetUsers(KOVListPtrKOVIRTCUser& out) const override {
    for (KOVIRTCUser* user : users_) {
      user->AddRef();
      out.Append(user);
    }
    return S_OK;
  }
  HRESULT AddUser(KOVIRTCUser* user) override {
    if (!user) return E_INVALIDARG;
    user->AddRef();
    users_.push_back(user);
    return S_OK;
  }
  HRESULT RemoveUser(KOVIRTCUser* user) override {
    if (!user) return E_INVALIDARG;
    for (auto it = users_.begin(); it != users_.end(); ++it) {
      if ((*it)->GetId() == user->GetId()) {
        (*it)->Release();
        users_.erase(it);
        return S_OK;
      }
    }
    return E_FAIL;
  }
  unsigned char IsPublic() const override { return 0; }
  unsigned char IsExpanded() const override { return 0; }
  HRESULT SetExpanded(unsigned char) override { return S_OK; }
  unsigned char IsReadOnly() const override { return 0; }
  HRESULT SetIsReadOnly(unsigned char) override { return S_OK; }
  HRESULT IsReadOnly(unsigned char& readOnly) const override {
    readOnly = 0;
    return S_OK;
  }
  HRESULT SetReadOnly(unsigned char) override { return S_OK; }

 private:
  ~OtherGroup() override {
    for (KOVIRTCUser* user : users_) user->Release();
  }
  std::atomic<unsigned long> refs_{1};
  std::vector<KOVIRTCUser*> users_;
};

// A subclass of the host's group: not exactly the host's class, so read like any other.
class SubclassGroup : public KOVRTCGroupImpl {
 public:
  SubclassGroup()
      : KOVRTCGroupImpl(KOVSysTSUnicodeString("sub"), KOVSysTSUnicodeString("Sub"),
                        KOVListPtrKOVIRTCUser(), 0, 1) {}
};

// How often the scenario asks the index: after every step, every third step, only at the end.
// Asking seldom lets several changes pile up between two questions.
class MemberIndexTest : public BuddyListTest, public ::testing::WithParamInterface<int> {
 protected:
  // The names asked about: members, former members, strangers, a case variant, the empty
  // name and a name beyond ASCII.
  const std::vector<std::string> kAsked = {"alice", "bob",   "carol", "dave",      "eve",
                                           "frank", "Alice", "",      "zo\xC3\xAB"};

  // What a walk of every member of every stored group says.
  bool Walked(const std::string& name) const {
    for (int i = 1; i <= store->buddyGroups.Size(); ++i) {
      const KOVIRTCGroup* group = store->buddyGroups[i];
      if (!group) continue;
      const std::vector<std::string> ids = MemberIds(group);
      if (std::find(ids.begin(), ids.end(), name) != ids.end()) return true;
    }
    return false;
  }
  void ExpectIndexAgreesWithTheWalk() {
    for (const std::string& name : kAsked) {
      EXPECT_EQ(Walked(name), store->HoldsMember(KOVUnicodeString(name.c_str()))) << name;
    }
  }
  KOVListPtrKOVIRTCUser Users(std::initializer_list<const char*> names) {
    KOVListPtrKOVIRTCUser users;
    for (const char* name : names) users.Append(NewUser(name));
    return users;
  }
  static KOVIRTCUser* Made(const char* name) {
    KOVIRTCUser* user = nullptr;
    KOVRTCP2PDirectory::MakeUser(KOVUnicodeString(name), user);
    return user;
  }
  // Saves the list, forgets store and repository, and loads it again as a new process would.
  void Reload() {
    SaveBuddyList(store);
    KOVRTCP2PDirectory::ResetForTesting();
    KOVSysPreferenceRepository::ResetForTesting();
    store->myName = KOVUnicodeString("me");
    ASSERT_EQ(LoadBuddyList(store), S_OK);
  }
};

TEST_P(MemberIndexTest, AnswersAsTheWalkDoesWhoeverChangesTheGroups) {
  const int askEvery = GetParam();
  const KOVListValKOVUnicodeString none;
  const struct Step {
    const char* label;
    std::function<void()> act;
  } steps[] = {
      {"empty list", [] {}},
      {"the client adds two users",
       [&] {
         AddGroup("friends");
         client->AddUsersInBuddyListGroup(Names({"alice", "bob"}), Names({"", ""}),
                                          StoredGroup("friends"));
       }},
      {"the client adds a name twice and one already there",
       [&] {
         client->AddUsersInBuddyListGroup(Names({"carol", "carol", "alice"}), none,
                                          StoredGroup("friends"));
       }},
      {"a second group holds alice too",
       [&] {
         AddGroup("work");
         client->AddUsersInBuddyListGroup(Names({"alice", "dave"}), none, StoredGroup("work"));
       }},
      {"the client removes alice from one of her groups",
       [&] { client->RemoveUsersFromBuddyList(Users({"alice"}), StoredGroup("friends")); }},
      {"the client removes a user given twice",
       [&] {
         client->RemoveUsersFromBuddyList(Users({"dave", "dave"}), StoredGroup("work"));
       }},
      {"the client renames a user and a group",
       [&] {
         client->RenameUserInBuddyList(NewUser("bob"), KOVUnicodeString("friends"),
                                       KOVUnicodeString("Bobby"));
         client->RenameGroupInBuddyList(StoredGroup("work"), KOVUnicodeString("Job"));
       }},
      {"a host adds to a stored group directly", [&] { PutMembers(StoredGroup("work"), {"eve"}); }},
      {"a host removes from a stored group directly",
       [&] {
         KOVIRTCUser* carol = NewUser("carol");
         StoredGroup("friends")->RemoveUser(carol);
       }},
      {"a host adds a member twice directly, then removes one",
       [&] {
         PutMembers(StoredGroup("friends"), {"frank", "frank"});
         StoredGroup("friends")->RemoveUser(NewUser("frank"));
       }},
      {"a group with members is appended to the list",
       [&] {
         KOVIRTCGroup* family = nullptr;
         KOVRTCP2PDirectory::MakeGroup(KOVUnicodeString("family"), family);
         PutMembers(family, {"zo\xC3\xAB", ""});
         store->buddyGroups.Append(family);
       }},
      {"null entries and the same group twice",
       [&] {
         store->buddyGroups.Append(nullptr);
         KOVIRTCGroup* family = StoredGroup("family");
         family->AddRef();
         store->buddyGroups.Append(family);
       }},
      {"a group held twice loses a member",
       [&] { StoredGroup("family")->RemoveUser(NewUser("zo\xC3\xAB")); }},
      {"the client removes a group",
       [&] { client->RemoveGroupFromBuddyList(StoredGroup("work")); }},
      {"a group with carol is appended",
       [&] {
         KOVIRTCGroup* first = nullptr;
         KOVRTCP2PDirectory::MakeGroup(KOVUnicodeString("first"), first);
         PutMembers(first, {"carol"});
         store->buddyGroups.Append(first);
       }},
      {"it goes, and a group with dave comes in its place, most likely at its address",
       [&] {
         const int last = store->buddyGroups.Size();
         KOVIRTCGroup* first = store->buddyGroups[last];
         store->buddyGroups.RemovePosition(last);
         first->Release();  // its last reference: the memory is free for the next group
         KOVIRTCGroup* second = nullptr;
         KOVRTCP2PDirectory::MakeGroup(KOVUnicodeString("second"), second);
         PutMembers(second, {"dave"});
         store->buddyGroups.Append(second);
       }},
      {"a stored group is replaced in place",
       [&] {
         KOVIRTCGroup* replacement = nullptr;
         KOVRTCP2PDirectory::MakeGroup(KOVUnicodeString("friends"), replacement);
         PutMembers(replacement, {"dave"});
         const int at = 2;
         KOVIRTCGroup* old = store->buddyGroups[at];
         store->buddyGroups.SetValue(at, replacement);
         old->Release();
       }},
      {"groups of other implementations are read at every question",
       [&] {
         KOVIRTCGroup* other = new OtherGroup;
         KOVIRTCGroup* sub = new SubclassGroup;
         store->buddyGroups.Append(other);
         store->buddyGroups.Append(sub);
         PutMembers(other, {"eve"});
         PutMembers(sub, {"Alice"});
       }},
      {"and their members change without the index seeing it",
       [&] {
         KOVIRTCGroup* other = StoredGroup("other");
         other->RemoveUser(NewUser("eve"));
         PutMembers(other, {"bob"});
         StoredGroup("sub")->RemoveUser(NewUser("Alice"));
       }},
      {"the client adds to a group of another implementation",
       [&] { client->AddUsersInBuddyListGroup(Names({"frank"}), none, StoredGroup("other")); }},
      {"saved and loaded again", [&] { Reload(); }},
      {"a second load into the same store appends nothing",
       [&] {
         ASSERT_EQ(LoadBuddyList(store), S_OK);
         PutMembers(StoredGroup("~"), {"eve"});
       }},
      {"the store is emptied", [&] { KOVRTCP2PDirectory::ResetForTesting(); }},
  };
  int done = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.act();
    if (++done % askEvery == 0 || done == static_cast<int>(std::size(steps))) {
      ExpectIndexAgreesWithTheWalk();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AskingEvery, MemberIndexTest, ::testing::Values(1, 3, 1000));

// A user whose first AddRef puts another member into a group: an addition that is not the
// only change of its group.
class MeddlingUser : public KOVRTCUserImpl {
 public:
  MeddlingUser(KOVIRTCGroup* group, KOVIRTCUser* other)
      : KOVRTCUserImpl(KOVSysTSUnicodeString("meddler"), KOVSysTSUnicodeString("meddler"),
                       KOVSysTSUnicodeString("meddler"), 0, KOVSysTSUnicodeString()),
        group_(group),
        other_(other) {}
  unsigned long AddRef() override {
    if (KOVIRTCGroup* group = group_) {
      group_ = nullptr;
      group->AddUser(other_);
    }
    return KOVRTCUserImpl::AddRef();
  }

 private:
  KOVIRTCGroup* group_;
  KOVIRTCUser* other_;
};

TEST_F(BuddyListTest, AnAdditionThatIsNotTheOnlyChangeMakesTheIndexAgain) {
  KOVIRTCGroup* friends = AddGroup("friends");
  ASSERT_FALSE(store->HoldsMember(KOVUnicodeString("eve")));  // the index is up to date
  KOVIRTCUser* eve = NewUser("eve");
  auto* meddler = new MeddlingUser(friends, eve);
  ASSERT_EQ(S_OK, store->AddMember(friends, meddler));
  EXPECT_EQ((std::vector<std::string>{"eve", "meddler"}), MemberIds(friends));
  EXPECT_TRUE(store->HoldsMember(KOVUnicodeString("meddler")));
  EXPECT_TRUE(store->HoldsMember(KOVUnicodeString("eve"))) << "added inside the addition";
  ASSERT_EQ(S_OK, store->RemoveMember(friends, meddler));
  EXPECT_FALSE(store->HoldsMember(KOVUnicodeString("meddler")));
  EXPECT_TRUE(store->HoldsMember(KOVUnicodeString("eve")));
  meddler->Release();
}

}  // namespace
