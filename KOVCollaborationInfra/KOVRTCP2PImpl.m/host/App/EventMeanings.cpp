/*
 * Finds words for an integer in an event from three things together: the event's name, the
 * parameter's position and the value. All three are needed because numbers are reused: at position
 * 1, the value 1 is "removed" in BuddyListGroup but "not found" in GroupContent. MyStatusChanged
 * uses the status names, other events the table. The texts returned are string literals, so
 * callers never free them and may keep them.
 */
#include "EventMeanings.h"

#include <cstring>

#include "KOVRTCUserStatus.h"

namespace {
struct Meaning {
  const char* event;
  unsigned position;
  int value;
  const char* text;
};

// Action codes of the buddy-list events (a refusal is its success code plus 3), the login
// and group-content outcomes, and the session types the listener reports.
const Meaning kMeanings[] = {
    {"BuddyListGroup", 1, 0, "added"},
    {"BuddyListGroup", 1, 1, "removed"},
    {"BuddyListGroup", 1, 2, "renamed"},
    {"BuddyListGroup", 1, 3, "not added: that identifier exists"},
    {"BuddyListGroup", 1, 4, "not removed: the default group, or no group with that identifier"},
    {"BuddyListGroup", 1, 5, "not renamed: no group with that identifier"},
    {"BuddyListUser", 1, 0, "added"},
    {"BuddyListUser", 1, 1, "removed"},
    {"BuddyListUser", 1, 2, "renamed"},
    {"BuddyListUser", 1, 3, "not added: already in the group"},
    {"BuddyListUser", 1, 4, "not removed: not in the group"},
    {"BuddyListUser", 1, 5, "not renamed: not in a group with that identifier"},
    {"Login", 1, 0, "the local peer is up"},
    {"Login", 1, 1, "the local peer closed"},
    {"GroupContent", 1, 0, "found"},
    {"GroupContent", 1, 1, "not found"},
    {"Session", 2, 0, "text"},
    {"Session", 2, 2, "data"},
};

const char* CodeMeaning(const char* eventName, unsigned position, int value) {
  if (!eventName) return nullptr;
  if (position == 1 && std::strcmp(eventName, "MyStatusChanged") == 0) {
    // A status without a name gives null at once; the table is not searched.
    return KOVHostStatusName(value);
  }
  // The integers are compared first, so strcmp runs just for rows that could still match.
  for (const Meaning& m : kMeanings) {
    if (m.position == position && m.value == value && std::strcmp(m.event, eventName) == 0) {
      return m.text;
    }
  }
  return nullptr;
}
}  // namespace

const char* KOVHostParamMeaning(const KOVRTCEventMessage& message, unsigned position) {
  const KOVRTCParam* param = message.GetParam(position);
  // The kind is checked before GetInt is called, so a text or list at a coded position gives null.
  if (!param || param->GetKind() != KOVRTCParamKind::Int) return nullptr;
  return CodeMeaning(message.GetName(), position, param->GetInt());
}

const char* KOVHostStatusName(int status) {
  switch (status) {
    case KovRTCUserStatus_Available:
      return "Available";
    case KovRTCUserStatus_Away:
      return "Away";
    case KovRTCUserStatus_DoNotDisturb:
      return "DoNotDisturb";
    case KovRTCUserStatus_Busy:
      return "Busy";
    case KovRTCUserStatus_Absent:
      return "Absent";
    case KovRTCUserStatus_Unknown:
      return "Unknown";
    default:
      // DescribeStatus and JsonUser rely on this null to leave the name out and show the number
      // alone.
      return nullptr;
  }
}
