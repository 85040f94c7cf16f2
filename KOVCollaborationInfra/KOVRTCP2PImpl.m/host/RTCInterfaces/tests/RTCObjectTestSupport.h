// Helpers shared by the tests of the host's user and group objects and of their byte form.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KOVRTCGroupImpl.h"
#include "KOVRTCUserImpl.h"
#include "KOVRTCUtilities.h"

namespace kovrtc_test {

// The current reference count of `object`, read through its own AddRef/Release.
inline unsigned long RefCount(IUnknown* object) {
  const unsigned long count = object->AddRef() - 1;
  object->Release();
  return count;
}

inline std::string Narrow(const KOVUnicodeString& s) { return s.ConvertToChar(); }

// A new user (one reference, the caller's) whose display name is `displayName`.
inline KOVIRTCUser* NewUser(const char* id, const char* userId, const char* name,
                            const char* displayName, KovRTCUserStatus status = 0,
                            const char* description = "") {
  auto* user =
      new KOVRTCUserImpl(KOVSysTSUnicodeString(id), KOVSysTSUnicodeString(userId),
                         KOVSysTSUnicodeString(name), status, KOVSysTSUnicodeString(description));
  user->SetDisplayName(KOVUnicodeString(displayName));
  return user;
}

// A new group (one reference, the caller's) holding its own reference on each of `users`.
inline KOVIRTCGroup* NewGroup(const char* id, const char* name,
                              const std::vector<KOVIRTCUser*>& users, unsigned char isPublic = 0,
                              unsigned char expanded = 0, unsigned char readOnly = 0) {
  KOVListPtrKOVIRTCUser list;
  for (KOVIRTCUser* u : users) list.Append(u);
  auto* group = new KOVRTCGroupImpl(KOVSysTSUnicodeString(id), KOVSysTSUnicodeString(name), list,
                                    isPublic, expanded);
  group->SetIsReadOnly(readOnly);
  return group;
}

inline void ReleaseGroups(KOVListPtrKOVIRTCGroup& groups) {
  for (int i = 1; i <= groups.Size(); ++i) {
    if (groups[i]) groups[i]->Release();
  }
  groups.RemoveAll();
}

// Fails the test when a user or group object made during it is still alive at its end.
class LiveObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    usersAtStart_ = KOVRTCUserImpl::LiveCount();
    groupsAtStart_ = KOVRTCGroupImpl::LiveCount();
  }
  void TearDown() override {
    EXPECT_EQ(usersAtStart_, KOVRTCUserImpl::LiveCount()) << "user objects leaked";
    EXPECT_EQ(groupsAtStart_, KOVRTCGroupImpl::LiveCount()) << "group objects leaked";
  }

 private:
  int usersAtStart_ = 0;
  int groupsAtStart_ = 0;
};

}  // namespace kovrtc_test
