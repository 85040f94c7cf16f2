// Events and objects built as the module builds them, for tests of what kovrtc-host makes of
// them, and a check that every user and group object made in a test is given back.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>

#include "KOVRTCEventMessage.h"
#include "KOVRTCGroupImpl.h"
#include "KOVRTCUserImpl.h"

class EventTest : public ::testing::Test {
 protected:
  // A message owning a C-heap array of `params`, as the module hands one over.
  static KOVRTCEventMessage* Message(const char* name, int session,
                                     std::initializer_list<KOVRTCParam*> params) {
    auto** array =
        static_cast<KOVRTCParam**>(std::malloc(sizeof(KOVRTCParam*) * (params.size() + 1)));
    unsigned int count = 0;
    for (KOVRTCParam* p : params) array[count++] = p;
    return new KOVRTCEventMessage(KOVString(name), session, array, count);
  }
  static KOVIRTCUser* User(const char* id, int status, const char* description) {
    return new KOVRTCUserImpl(KOVSysTSUnicodeString(id), KOVSysTSUnicodeString(id),
                              KOVSysTSUnicodeString(id), status,
                              KOVSysTSUnicodeString(description));
  }
  void SetUp() override {
    users_ = KOVRTCUserImpl::LiveCount();
    groups_ = KOVRTCGroupImpl::LiveCount();
  }
  // Describing a group takes references on its members; all of them must come back.
  void TearDown() override {
    EXPECT_EQ(KOVRTCUserImpl::LiveCount(), users_);
    EXPECT_EQ(KOVRTCGroupImpl::LiveCount(), groups_);
  }

 private:
  int users_ = 0, groups_ = 0;
};
