// The events this backend raises: one function per event, taking that event's values. Each
// builds the message on `sessionId`, dispatches it and gives back its own reference on it.
// Parameters add their own references on user and group objects, so callers release theirs
// right after. When memory for a parameter, the array or the message cannot be had, no event
// is raised and nothing leaks.
#pragma once
#include "KOVCollections.h"
#include "KOVIRTCGroup.h"
#include "KOVIRTCUser.h"
#include "KOVUnicodeString.h"

// "Login": code 0 the local peer is up, 1 it closed; the local user (may be null).
void RaiseLoginEvent(int sessionId, int code, KOVIRTCUser* localUser);
// "BuddyListGroup": action code, the group (null when not added), its identifier and name,
// the new name when renaming.
void RaiseBuddyListGroupEvent(int sessionId, int code, KOVIRTCGroup* group,
                              const KOVUnicodeString& groupId, const KOVUnicodeString& groupName,
                              const KOVUnicodeString& newName);
// "BuddyListUser" with the user's identifier in third place (every code but 4).
void RaiseBuddyListUserEvent(int sessionId, int code, KOVIRTCUser* user,
                             const KOVUnicodeString& userId, const KOVUnicodeString& groupId,
                             const KOVUnicodeString& newName);
// "BuddyListUser" code 4 (not removed): a null user, then the caller's user object in third
// place, as a user value.
void RaiseBuddyListUserNotRemovedEvent(int sessionId, KOVIRTCUser* requested,
                                       const KOVUnicodeString& groupId);
// "BuddyListExpanded": 1 and an empty list.
void RaiseBuddyListExpandedEvent(int sessionId);
// "BuddyList": every buddy-list group.
void RaiseBuddyListEvent(int sessionId, const KOVListPtrKOVIRTCGroup& groups);
// "GroupContent": 0 found or 1 not found, the group, the request's second string.
void RaiseGroupContentEvent(int sessionId, int code, KOVIRTCGroup* group,
                            const KOVUnicodeString& requestId);
// "GroupsResolved": 2, the query, two empty lists, E_NOTIMPL.
void RaiseGroupsResolvedEvent(int sessionId, const KOVUnicodeString& query);
// "UsersResolved": 0, the query, the matching names twice, -1.
void RaiseUsersResolvedEvent(int sessionId, const KOVUnicodeString& query,
                             const KOVListValKOVUnicodeString& names,
                             const KOVListValKOVUnicodeString& sameNames);
// "WatchListUser": 0, the user (may be null), its name, the watch list's name.
void RaiseWatchListUserEvent(int sessionId, KOVIRTCUser* user, const KOVUnicodeString& userName,
                             const KOVUnicodeString& watchListName);
// "WatchList": 0, the name of the watch list removed.
void RaiseWatchListEvent(int sessionId, const KOVUnicodeString& watchListName);
// "UserStatusChanged": a list holding exactly `user`.
void RaiseUserStatusChangedEvent(int sessionId, KOVIRTCUser* user);
// "MyStatusChanged": the local user's new status and description.
void RaiseMyStatusChangedEvent(int sessionId, int status, const KOVUnicodeString& description);
// "InstantMessageReceived": sender twice, the text, false, 0.
void RaiseInstantMessageReceivedEvent(int sessionId, const KOVSysTSUnicodeString& sender,
                                      const KOVSysTSUnicodeString& text);
// "SplittedDataReceived": sender twice, type, bytes, count, false, typed flag, 0.
void RaiseSplittedDataReceivedEvent(int sessionId, const KOVSysTSUnicodeString& sender,
                                    const KOVSysTSUnicodeString& type, const KOVBinary& bytes,
                                    int count, bool typed);
// "Session": event code, session type, peer name twice, false, the recording result, then
// 0, false, 0, false, 1.
void RaiseSessionEvent(int sessionId, int eventCode, int sessionType,
                       const KOVSysTSUnicodeString& peerName, const KOVSysTSUnicodeString& peerCopy,
                       int recordResult);
