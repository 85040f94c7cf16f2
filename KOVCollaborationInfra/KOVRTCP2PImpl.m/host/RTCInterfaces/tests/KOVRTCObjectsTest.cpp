// The host's user and group objects: which interfaces they answer, and who holds which
// reference as users move into groups and out of them again.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "KOVIRTCClientEx.h"
#include "RTCObjectTestSupport.h"

namespace kovrtc_test {
namespace {

using RTCObjectsTest = LiveObjectsTest;

// Runs one table over both classes: each row queries an object for one interface and checks the
// result, the pointer and the reference count, then brings the count back to 1 so that the next
// row starts from the same state.
TEST_F(RTCObjectsTest, QueryInterfaceAnswersOwnInterfacesOnlyWithAnAddedReference) {
  KOVIRTCUser* user = NewUser("u1", "ann", "Ann", "Ann");
  KOVIRTCGroup* group = NewGroup("g1", "Friends", {});
  struct Case {
    const char* label;
    IUnknown* object;
    IID iid;
    HRESULT expected;
    void* expectedPointer;
  };
  // The expected pointers are cast to the interface type before they become void*, because the
  // comparison is of raw addresses and must name the same base subobject that QueryInterface hands
  // out.
  const Case cases[] = {
      {"user as user", user, IID_KOVIRTCUser, S_OK, static_cast<KOVIRTCUser*>(user)},
      {"user as IUnknown", user, IID_IUnknown, S_OK, static_cast<KOVIRTCUser*>(user)},
      {"user as group", user, IID_KOVIRTCGroup, E_FAIL, nullptr},
      {"user as client", user, IID_KOVIRTCClientEx, E_FAIL, nullptr},
      {"group as group", group, IID_KOVIRTCGroup, S_OK, static_cast<KOVIRTCGroup*>(group)},
      {"group as IUnknown", group, IID_IUnknown, S_OK, static_cast<KOVIRTCGroup*>(group)},
      {"group as user", group, IID_KOVIRTCUser, E_FAIL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    void* out = &out;  // anything but null: a refusal must clear it
    EXPECT_EQ(c.expected, c.object->QueryInterface(c.iid, &out));
    EXPECT_EQ(c.expectedPointer, out);
    // A granted query leaves two references, the creator's and the one added for out; a refused
    // one must leave the creator's alone.
    EXPECT_EQ(c.expected == S_OK ? 2u : 1u, RefCount(c.object));
    if (out) static_cast<IUnknown*>(out)->Release();
    // A null out pointer is refused even for an interface the object does answer, and the count
    // checked next shows that no reference was added on that path.
    EXPECT_EQ(E_INVALIDARG, c.object->QueryInterface(c.iid, nullptr));
    EXPECT_EQ(1u, RefCount(c.object));
  }
  user->Release();
  group->Release();
}

// The constructor takes no display name of its own: it stores the name in both fields. The second
// half changes the display name and expects the name to stay "Ann", so the two must not share
// later changes.
TEST_F(RTCObjectsTest, UserKeepsItsValuesAndDisplayNameStartsAsName) {
  auto* user = new KOVRTCUserImpl(KOVSysTSUnicodeString("id-1"), KOVSysTSUnicodeString("ann@x"),
                                  KOVSysTSUnicodeString("Ann"), KovRTCUserStatus_Away,
                                  KOVSysTSUnicodeString("out"));
  EXPECT_EQ("id-1", Narrow(user->GetId()));
  EXPECT_EQ("ann@x", Narrow(user->GetUserId()));
  EXPECT_EQ("Ann", Narrow(user->GetName()));
  EXPECT_EQ("Ann", Narrow(user->GetDisplayName()));
  EXPECT_EQ(KovRTCUserStatus_Away, user->GetStatus());
  EXPECT_EQ("out", Narrow(user->GetStatusDescription()));

  EXPECT_EQ(S_OK, user->SetDisplayName(KOVUnicodeString("Annie")));
  EXPECT_EQ(S_OK, user->SetStatus(KovRTCUserStatus_Busy));
  EXPECT_EQ(S_OK, user->SetStatusDescription(KOVUnicodeString("meeting")));
  EXPECT_EQ("Annie", Narrow(user->GetDisplayName()));
  EXPECT_EQ("Ann", Narrow(user->GetName()));
  EXPECT_EQ(KovRTCUserStatus_Busy, user->GetStatus());
  EXPECT_EQ("meeting", Narrow(user->GetStatusDescription()));
  // Release returns the references left, so 0 shows that none of the getters or setters above kept
  // one.
  EXPECT_EQ(0u, user->Release());
}

// A text equal to the identifier is kept as "the identifier", not as a copy of its own: each
// text must still follow every change, to the identifier and away from it.
TEST_F(RTCObjectsTest, TextsEqualToTheIdentifierFollowEveryChange) {
  // All three texts equal the identifier, so the user starts with every bit of sameAsId_ set (1 +
  // 2 + 4 = 7) and its own text fields empty.
  auto* user = new KOVRTCUserImpl(KOVSysTSUnicodeString("ann"), KOVSysTSUnicodeString("ann"),
                                  KOVSysTSUnicodeString("ann"), KovRTCUserStatus_Available,
                                  KOVSysTSUnicodeString());
  // Alternates between texts that differ from the identifier and the identifier itself. "Ann"
  // clears the display name's bit (7 becomes 3), "ann" sets it again (back to 7), and "" clears it
  // once more, since an empty text must not be mistaken for "same as the identifier". "ANN" would
  // come back as "ann" if the comparison ignored case.
  const char* displayNames[] = {"Ann", "ann", "", "ann", "ANN"};
  for (const char* display : displayNames) {
    SCOPED_TRACE(display);
    EXPECT_EQ(S_OK, user->SetDisplayName(KOVUnicodeString(display)));
    EXPECT_EQ(display, Narrow(user->GetDisplayName()));
    EXPECT_EQ("ann", Narrow(user->GetId()));
    EXPECT_EQ("ann", Narrow(user->GetUserId()));
    EXPECT_EQ("ann", Narrow(user->GetName()));
  }
  EXPECT_EQ(0u, user->Release());

  // An empty identifier: the empty texts equal it, the others do not.
  auto* empty = new KOVRTCUserImpl(KOVSysTSUnicodeString(), KOVSysTSUnicodeString("u"),
                                   KOVSysTSUnicodeString(), KovRTCUserStatus_Available,
                                   KOVSysTSUnicodeString());
  // Here sameAsId_ is 6: name and display name are empty like the identifier, while "u" is held as
  // a copy. An empty identifier therefore needs no special case in SetText.
  EXPECT_EQ("", Narrow(empty->GetId()));
  EXPECT_EQ("u", Narrow(empty->GetUserId()));
  EXPECT_EQ("", Narrow(empty->GetName()));
  EXPECT_EQ("", Narrow(empty->GetDisplayName()));
  EXPECT_EQ(0u, empty->Release());
}

// Follows the counts through a group's life: a member has its creator's reference plus one from
// the group, whether it came in with the initial list or through AddUser.
TEST_F(RTCObjectsTest, GroupHoldsOneReferencePerMemberUntilItGoes) {
  KOVIRTCUser* first = NewUser("u1", "ann", "Ann", "Ann");
  KOVIRTCUser* second = NewUser("u2", "bob", "Bob", "Bob");
  KOVIRTCGroup* group = NewGroup("g1", "Friends", {first});
  EXPECT_EQ(2u, RefCount(first));

  EXPECT_EQ(S_OK, group->AddUser(second));
  EXPECT_EQ(2u, RefCount(second));
  EXPECT_EQ(E_INVALIDARG, group->AddUser(nullptr));

  // The group's last reference goes here, and with it the one reference it held on each member.
  // The users survive on their creator's reference, so they can still be read and must be released
  // below.
  EXPECT_EQ(0u, group->Release());
  EXPECT_EQ(1u, RefCount(first));
  EXPECT_EQ(1u, RefCount(second));
  first->Release();
  second->Release();
}

TEST_F(RTCObjectsTest, GetUsersAppendsMembersWithAReferenceThatUtilitiesReleaseGivesBack) {
  KOVIRTCUser* first = NewUser("u1", "ann", "Ann", "Ann");
  KOVIRTCUser* second = NewUser("u2", "bob", "Bob", "Bob");
  KOVIRTCGroup* group = NewGroup("g1", "Friends", {first, second});

  KOVListPtrKOVIRTCUser out;
  out.Append(nullptr);  // what was there stays; Release skips null entries
  ASSERT_EQ(S_OK, group->GetUsers(out));
  // An ASSERT, because the subscripts below would reach past a shorter list. Positions count from
  // 1: the null entry is 1 and the members follow at 2 and 3 in group order.
  ASSERT_EQ(3, out.Size());
  EXPECT_EQ(nullptr, out[1]);
  EXPECT_EQ(first, out[2]);
  EXPECT_EQ(second, out[3]);
  EXPECT_EQ(3u, RefCount(first));  // creator, group, out
  EXPECT_EQ(3u, RefCount(second));

  // Gives back only the references GetUsers added; the counts fall from 3 to 2, the creator's and
  // the group's.
  KOVRTCUtilities::Release(out);
  EXPECT_EQ(0, out.Size());
  EXPECT_EQ(2u, RefCount(first));
  EXPECT_EQ(2u, RefCount(second));

  group->Release();
  first->Release();
  second->Release();
}

// Two members share the identifier "u1", so the test can tell removal of the first match from
// removal of the last or of both.
TEST_F(RTCObjectsTest, RemoveUserTakesTheFirstMemberWithThatIdentifier) {
  KOVIRTCUser* ann = NewUser("u1", "ann", "Ann", "Ann");
  KOVIRTCUser* bob = NewUser("u2", "bob", "Bob", "Bob");
  KOVIRTCUser* annAgain = NewUser("u1", "ann", "Ann", "Ann (2)");
  KOVIRTCGroup* group = NewGroup("g1", "Friends", {ann, bob, annAgain});

  // A different object with the member's identifier is enough.
  KOVIRTCUser* probe = NewUser("u1", "other", "Other", "Other");
  // Only ann loses the group's reference (2 becomes 1). annAgain keeps hers, and the probe stays
  // at 1 because it serves for comparison only and is neither stored nor released.
  EXPECT_EQ(S_OK, group->RemoveUser(probe));
  EXPECT_EQ(1u, RefCount(ann));
  EXPECT_EQ(2u, RefCount(annAgain));
  EXPECT_EQ(1u, RefCount(probe));

  KOVIRTCUser* stranger = NewUser("u9", "zed", "Zed", "Zed");
  // An identifier that no member has gives E_FAIL, while a null user gives E_INVALIDARG, so a
  // caller can tell "not a member" from a bad argument.
  EXPECT_EQ(E_FAIL, group->RemoveUser(stranger));
  EXPECT_EQ(E_INVALIDARG, group->RemoveUser(nullptr));

  KOVListPtrKOVIRTCUser members;
  group->GetUsers(members);
  // The remaining members close up and keep their order: bob moves from position 2 to 1 and
  // annAgain from 3 to 2.
  ASSERT_EQ(2, members.Size());
  EXPECT_EQ(bob, members[1]);
  EXPECT_EQ(annAgain, members[2]);
  KOVRTCUtilities::Release(members);

  for (IUnknown* o : std::vector<IUnknown*>{group, ann, bob, annAgain, probe, stranger}) {
    o->Release();
  }
}

// A subclass may keep its members or texts otherwise: it is not taken for the host's class.
class CountingGroup : public KOVRTCGroupImpl {
 public:
  CountingGroup()
      : KOVRTCGroupImpl(KOVSysTSUnicodeString("c"), KOVSysTSUnicodeString("C"),
                        KOVListPtrKOVIRTCUser(), 0, 0) {}
};
// Stores "stored" but answers "answered", so a test can see whether code read the field in place
// or asked GetId().
class RenamedUser : public KOVRTCUserImpl {
 public:
  RenamedUser()
      : KOVRTCUserImpl(KOVSysTSUnicodeString("stored"), KOVSysTSUnicodeString("stored"),
                       KOVSysTSUnicodeString("stored"), 0, KOVSysTSUnicodeString()) {}
  KOVUnicodeString GetId() const override { return KOVUnicodeString("answered"); }
};

// Of compares the exact dynamic type, so both subclasses give null even though a dynamic_cast to
// the host's class would succeed. HasId and RemoveUser must then fall back to the virtual GetId()
// for such objects.
TEST_F(RTCObjectsTest, OfAnswersForExactlyTheHostsOwnClassesOnly) {
  KOVIRTCGroup* group = NewGroup("g1", "Friends", {});
  KOVIRTCGroup* subclassGroup = new CountingGroup;
  KOVIRTCUser* user = NewUser("u1", "ann", "Ann", "Ann");
  KOVIRTCUser* subclassUser = new RenamedUser;
  EXPECT_EQ(group, KOVRTCGroupImpl::Of(group));
  EXPECT_EQ(nullptr, KOVRTCGroupImpl::Of(subclassGroup));
  EXPECT_EQ(nullptr, KOVRTCGroupImpl::Of(nullptr));
  EXPECT_EQ(user, KOVRTCUserImpl::Of(user));
  EXPECT_EQ(nullptr, KOVRTCUserImpl::Of(subclassUser));
  EXPECT_EQ(nullptr, KOVRTCUserImpl::Of(nullptr));

  // HasId reads the host's own users in place and asks every other one.
  EXPECT_TRUE(KOVRTCUserImpl::HasId(user, KOVUnicodeString("u1")));
  // Identifiers are compared with case: "U1" is not "u1".
  EXPECT_FALSE(KOVRTCUserImpl::HasId(user, KOVUnicodeString("U1")));
  EXPECT_TRUE(KOVRTCUserImpl::HasId(subclassUser, KOVUnicodeString("answered")));
  EXPECT_FALSE(KOVRTCUserImpl::HasId(subclassUser, KOVUnicodeString("stored")));
  // A null user has no identifier at all, so it does not match even an empty one.
  EXPECT_FALSE(KOVRTCUserImpl::HasId(nullptr, KOVUnicodeString()));
  EXPECT_EQ("u1", Narrow(static_cast<KOVRTCUserImpl*>(user)->Id()));

  // RemoveUser compares identifiers the same way, whatever the members' classes.
  EXPECT_EQ(S_OK, group->AddUser(subclassUser));
  // The probe carries the identifier that subclassUser answers, not the one it stores; a removal
  // that read the stored field would find no match and return E_FAIL.
  KOVIRTCUser* probe = NewUser("answered", "x", "x", "x");
  EXPECT_EQ(S_OK, group->RemoveUser(probe));
  EXPECT_TRUE(static_cast<KOVRTCGroupImpl*>(group)->Members().Size() == 0);
  for (IUnknown* o : std::vector<IUnknown*>{group, subclassGroup, user, subclassUser, probe}) {
    o->Release();
  }
}

// Runs a fixed sequence of calls on one group and checks after each whether its stamp was renewed.
// Code that compares stamps to notice changed members relies on both halves: a new stamp on every
// change of the members, and the old one after refused calls, renames and reads.
TEST_F(RTCObjectsTest, MembersStampChangesWithEveryChangeOfTheMembersOnly) {
  KOVIRTCUser* ann = NewUser("u1", "ann", "Ann", "Ann");
  KOVIRTCUser* bob = NewUser("u2", "bob", "Bob", "Bob");
  auto* group = static_cast<KOVRTCGroupImpl*>(NewGroup("g1", "Friends", {ann}));
  auto* other = static_cast<KOVRTCGroupImpl*>(NewGroup("g2", "Others", {}));
  EXPECT_NE(group->MembersStamp(), other->MembersStamp()) << "no two groups share a stamp";
  EXPECT_EQ(other->MembersStamp(), KOVRTCGroupImpl::LastStamp()) << "made last";

  struct Step {
    const char* label;
    std::function<HRESULT()> change;
    HRESULT result;
    bool renewed;
  };
  // The steps share state and their order matters: ann can be removed once, so the same call fails
  // two rows later as a non-member, and bob must have been added for the final checks.
  const Step steps[] = {
      {"add", [&] { return group->AddUser(bob); }, S_OK, true},
      {"add null", [&] { return group->AddUser(nullptr); }, E_INVALIDARG, false},
      {"remove a member", [&] { return group->RemoveUser(ann); }, S_OK, true},
      {"remove a non-member", [&] { return group->RemoveUser(ann); }, E_FAIL, false},
      {"remove null", [&] { return group->RemoveUser(nullptr); }, E_INVALIDARG, false},
      {"rename", [&] { return group->SetName(KOVUnicodeString("Pals")); }, S_OK, false},
      {"expand", [&] { return group->SetExpanded(1); }, S_OK, false},
      {"read members",
       [&] {
         // The references GetUsers adds are released inside the step; otherwise bob would still
         // have an extra one when his count is checked at the end.
         KOVListPtrKOVIRTCUser members;
         const HRESULT hr = group->GetUsers(members);
         KOVRTCUtilities::Release(members);
         return hr;
       },
       S_OK, false},
      {"add to another group", [&] { return other->AddUser(ann); }, S_OK, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    const uint64_t before = group->MembersStamp();
    const uint64_t last = KOVRTCGroupImpl::LastStamp();
    EXPECT_EQ(step.result, step.change());
    if (step.renewed) {
      // The new stamp follows the last one given to any group, not this group's own. Before the
      // first step the last stamp is that of other, so adding bob takes group past it, which keeps
      // stamps distinct between groups.
      EXPECT_EQ(last + 1, group->MembersStamp());
      EXPECT_EQ(last + 1, KOVRTCGroupImpl::LastStamp());
    } else {
      // LastStamp is not checked here, because the last step renews the stamp of other while that
      // of group must stay.
      EXPECT_EQ(before, group->MembersStamp());
    }
  }
  // Members() is the group's own list, no reference added.
  ASSERT_EQ(1, group->Members().Size());
  // Ann was removed in the steps, so bob is the only member and stands at position 1. His count of
  // 2 is the creator's and the group's.
  EXPECT_EQ(bob, group->Members()[1]);
  EXPECT_EQ(2u, RefCount(bob));
  for (IUnknown* o : std::vector<IUnknown*>{group, other, ann, bob}) o->Release();
}

// Public and expanded are given when the group is made, and read-only starts at 0. The setters
// then change name, expanded and read-only one after another, each read back through its getter.
TEST_F(RTCObjectsTest, GroupNameAndFlagsChange) {
  KOVIRTCGroup* group = NewGroup("g1", "Friends", {}, /*isPublic=*/1, /*expanded=*/0);
  EXPECT_EQ("g1", Narrow(group->GetId()));
  EXPECT_EQ(1, group->IsPublic());
  EXPECT_EQ(0, group->IsExpanded());
  EXPECT_EQ(0, group->IsReadOnly());

  EXPECT_EQ(S_OK, group->SetName(KOVUnicodeString("Family")));
  EXPECT_EQ(S_OK, group->SetExpanded(1));
  EXPECT_EQ(S_OK, group->SetIsReadOnly(1));
  EXPECT_EQ("Family", Narrow(group->GetName()));
  EXPECT_EQ(1, group->IsExpanded());
  // Starts at a value that is neither 0 nor 1, so the check below proves that the call wrote the
  // flag. This overload returns an HRESULT and passes the flag through its argument, unlike
  // IsReadOnly() without arguments, which returns the flag itself.
  unsigned char readOnly = 7;
  EXPECT_EQ(S_OK, group->IsReadOnly(readOnly));
  EXPECT_EQ(1, readOnly);
  EXPECT_EQ(S_OK, group->SetReadOnly(0));  // the other spelling of the same flag
  EXPECT_EQ(0, group->IsReadOnly());
  group->Release();
}

}  // namespace
}  // namespace kovrtc_test
