/*
 * Turns typed C++ values into event messages and hands them to the dispatcher. Each public
 * function fixes an event's name and the order and static types of its values, then calls Raise,
 * which wraps each value in a parameter object and builds one message from them. Parameters are
 * made from the value alone, without a name, so moving an argument or changing its type changes
 * the event. Callers get no result, even when an allocation fails and the event is dropped.
 */
#include "KOVRTCP2PEvents.h"

#include <cstdlib>
#include <new>

#include "KOVRTCEventMessage.h"
#include "KOVRTCParam.h"

namespace {
// Typed as unsigned char so that a flag reaches the parameter constructor with a different type
// from the integer 0 or 1.
constexpr unsigned char kFalse = 0;
constexpr unsigned char kTrue = 1;

// Builds, dispatches and releases one message: the array from the C heap, the parameters in
// order, then the message, which takes over array and parameters.
template <typename... Values>
void Raise(const char* name, int sessionId, const Values&... values) {
  // At least 1 for every event below; with 0, calloc could return null and the event would be
  // dropped.
  constexpr unsigned int count = sizeof...(Values);
  auto** params = static_cast<KOVRTCParam**>(std::calloc(count, sizeof(KOVRTCParam*)));
  if (!params) return;
  unsigned int made = 0;
  bool complete = true;
  // Called once per value, left to right. The value's static type decides how the parameter is
  // constructed, which is why callers cast null pointers and error codes.
  auto make = [&](const auto& value) {
    if (!complete) return;
    params[made] = new (std::nothrow) KOVRTCParam(value);
    if (params[made]) {
      ++made;
    } else {
      // Later values are then skipped, so the first `made` slots are exactly the ones filled.
      complete = false;
    }
  };
  (make(values), ...);
  KOVRTCEventMessage* message =
      complete ? new (std::nothrow) KOVRTCEventMessage(KOVString(name), sessionId, params, count)
               : nullptr;
  if (!message) {
    // Without a message nothing has taken ownership, so it is all undone here. If the third of
    // five parameters fails, `made` is 2 and slots 0 and 1 are deleted; if only the message fails,
    // `made` equals `count`.
    for (unsigned int i = 0; i < made; ++i) delete params[i];
    std::free(params);
    return;
  }
  KOVRTCEventMsgDispatcher::Dispatch(message);
  message->Release();
}
}  // namespace

void RaiseLoginEvent(int sessionId, int code, KOVIRTCUser* localUser) {
  Raise("Login", sessionId, code, KOVSysTSUnicodeString(), localUser, 0);
}

void RaiseBuddyListGroupEvent(int sessionId, int code, KOVIRTCGroup* group,
                              const KOVUnicodeString& groupId, const KOVUnicodeString& groupName,
                              const KOVUnicodeString& newName) {
  Raise("BuddyListGroup", sessionId, code, group, groupId, groupName, newName);
}

void RaiseBuddyListUserEvent(int sessionId, int code, KOVIRTCUser* user,
                             const KOVUnicodeString& userId, const KOVUnicodeString& groupId,
                             const KOVUnicodeString& newName) {
  Raise("BuddyListUser", sessionId, code, user, userId, groupId, newName);
}

void RaiseBuddyListUserNotRemovedEvent(int sessionId, KOVIRTCUser* requested,
                                       const KOVUnicodeString& groupId) {
  constexpr int kNotRemoved = 4;
  // A bare nullptr would be deduced as std::nullptr_t; the cast keeps the second value a user
  // pointer.
  Raise("BuddyListUser", sessionId, kNotRemoved, static_cast<KOVIRTCUser*>(nullptr), requested,
        groupId, KOVUnicodeString());
}

void RaiseBuddyListExpandedEvent(int sessionId) {
  Raise("BuddyListExpanded", sessionId, 1, KOVListValKOVUnicodeString());
}

void RaiseBuddyListEvent(int sessionId, const KOVListPtrKOVIRTCGroup& groups) {
  Raise("BuddyList", sessionId, 0, groups, 0);
}

void RaiseGroupContentEvent(int sessionId, int code, KOVIRTCGroup* group,
                            const KOVUnicodeString& requestId) {
  Raise("GroupContent", sessionId, code, group, requestId, 0);
}

void RaiseGroupsResolvedEvent(int sessionId, const KOVUnicodeString& query) {
  // The cast makes the last value an int whatever type the E_NOTIMPL macro has.
  Raise("GroupsResolved", sessionId, 2, query, KOVListValKOVUnicodeString(),
        KOVListValKOVUnicodeString(), static_cast<int>(E_NOTIMPL));
}

void RaiseUsersResolvedEvent(int sessionId, const KOVUnicodeString& query,
                             const KOVListValKOVUnicodeString& names,
                             const KOVListValKOVUnicodeString& sameNames) {
  Raise("UsersResolved", sessionId, 0, query, names, sameNames, -1);
}

void RaiseWatchListUserEvent(int sessionId, KOVIRTCUser* user, const KOVUnicodeString& userName,
                             const KOVUnicodeString& watchListName) {
  Raise("WatchListUser", sessionId, 0, user, userName, watchListName);
}

void RaiseWatchListEvent(int sessionId, const KOVUnicodeString& watchListName) {
  Raise("WatchList", sessionId, 0, watchListName);
}

void RaiseUserStatusChangedEvent(int sessionId, KOVIRTCUser* user) {
  // The event carries a list even for one user. This one is local and ends with the call.
  KOVListPtrKOVIRTCUser users;
  users.Append(user);
  Raise("UserStatusChanged", sessionId, users);
}

void RaiseMyStatusChangedEvent(int sessionId, int status, const KOVUnicodeString& description) {
  Raise("MyStatusChanged", sessionId, status, description);
}

void RaiseInstantMessageReceivedEvent(int sessionId, const KOVSysTSUnicodeString& sender,
                                      const KOVSysTSUnicodeString& text) {
  Raise("InstantMessageReceived", sessionId, sender, sender, text, kFalse, 0);
}

void RaiseSplittedDataReceivedEvent(int sessionId, const KOVSysTSUnicodeString& sender,
                                    const KOVSysTSUnicodeString& type, const KOVBinary& bytes,
                                    int count, bool typed) {
  // Both branches are unsigned char, so the typed flag has the same type as the kFalse before it;
  // passing `typed` itself would send a bool.
  Raise("SplittedDataReceived", sessionId, sender, sender, type, bytes, count, kFalse,
        typed ? kTrue : kFalse, 0);
}

void RaiseSessionEvent(int sessionId, int eventCode, int sessionType,
                       const KOVSysTSUnicodeString& peerName, const KOVSysTSUnicodeString& peerCopy,
                       int recordResult) {
  // Eleven values, told apart by position. For event code 3 and session type 2 they begin 3, 2,
  // name, name, false. The recording result follows as a plain value, so a failed recording is
  // reported and does not stop the event.
  Raise("Session", sessionId, eventCode, sessionType, peerName, peerCopy, kFalse, recordResult, 0,
        kFalse, 0, kFalse, 1);
}
