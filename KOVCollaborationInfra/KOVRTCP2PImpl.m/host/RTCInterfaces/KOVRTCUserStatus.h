// A user's presence: a 32-bit code. Any integer may travel; these are the named ones.
#pragma once
#include <cstdint>

typedef int32_t KovRTCUserStatus;

enum : KovRTCUserStatus {
  KovRTCUserStatus_Available = 0,
  KovRTCUserStatus_Away = 1,
  KovRTCUserStatus_DoNotDisturb = 2,
  KovRTCUserStatus_Busy = 4,
  KovRTCUserStatus_Absent = 5,  // no presence known for the user
  KovRTCUserStatus_Unknown = 6,
};
