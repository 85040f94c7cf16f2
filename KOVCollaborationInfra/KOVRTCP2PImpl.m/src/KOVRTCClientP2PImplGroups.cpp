// Buddy-list groups: add, remove, rename, and the expanded-state report. Groups are found by
// identifier only; every accepted change is saved before its event, refusals save nothing.
#include "KOVRTCClientP2PImpl.h"
#include "KOVRTCP2PBuddyGroups.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PEvents.h"
#include "KOVRTCP2PKeepAlive.h"
#include "KOVRTCP2PPersistence.h"
#include "KOVRTCP2PTraceText.h"
#include "KOVRTCTrace.h"

namespace {
const char kRemoveMethod[] = "KOVRTCClientP2PImpl::RemoveGroupFromBuddyList";
const char kRenameMethod[] = "KOVRTCClientP2PImpl::RenameGroupInBuddyList";
const char kDefaultGroup[] = "~";

// Action codes of "BuddyListGroup".
constexpr int kAdded = 0;
constexpr int kRemoved = 1;
constexpr int kRenamed = 2;
constexpr int kNotAdded = 3;
constexpr int kNotRemoved = 4;
constexpr int kNotRenamed = 5;

bool HoldsGroupNamed(const KOVListPtrKOVIRTCGroup& groups, const KOVUnicodeString& name) {
  for (int i = 1; i <= groups.Size(); ++i) {
    if (groups[i] && groups[i]->GetName() == name) return true;
  }
  return false;
}
}  // namespace

// The new group's identifier and name are both iGroupName; iGroupId only tests for a taken
// identifier.
HRESULT KOVRTCClientP2PImpl::AddPrivateGroupInBuddyList(const KOVUnicodeString& iGroupName,
                                                        const KOVUnicodeString& iGroupId) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTrace::Trace(1, 1, "KOVRTCClientP2PImpl::AddPrivateGroupInBuddyList(%s, %s)",
                     KOVRTCP2PTraceArg(1, 1, iGroupName).c_str(),
                     KOVRTCP2PTraceArg(1, 1, iGroupId).c_str());
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  if (!store) return E_FAIL;

  int code = kNotAdded;
  KOVIRTCGroup* group = nullptr;
  if (!FindGroupPosition(store->buddyGroups, iGroupId)) {
    KOVRTCP2PDirectory::MakeGroup(iGroupName, group);
    // The list keeps the factory's reference; a group that could not be made leaves no entry.
    if (group) store->buddyGroups.Append(group);
    KOVRTCTrace::Trace(1, 1, "Adding group(%s)", KOVRTCP2PTraceArg(1, 1, iGroupName).c_str());
    SaveBuddyList(store);
    code = kAdded;
  }
  RaiseBuddyListGroupEvent(sessionId, code, group, iGroupName, iGroupName, KOVUnicodeString());
  return S_OK;
}

// Public groups are not carried by this backend: the request is accepted and has no effect.
HRESULT KOVRTCClientP2PImpl::AddPublicGroupInBuddyList(const KOVUnicodeString& iGroupName,
                                                       const KOVUnicodeString& iGroupId) {
  KOVRTCTrace::Trace(1, 1, "KOVRTCClientP2PImpl::AddPublicGroupInBuddyList(%s, %s)",
                     KOVRTCP2PTraceArg(1, 1, iGroupId).c_str(),
                     KOVRTCP2PTraceArg(1, 1, iGroupName).c_str());
  return S_OK;
}

// The default group (identifier or name "~") is never removed. Only the first stored group
// with iGroup's identifier leaves the list, with the users it holds.
HRESULT KOVRTCClientP2PImpl::RemoveGroupFromBuddyList(KOVIRTCGroup* iGroup) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTracedMethod method(1, kRemoveMethod);
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  if (!store || !iGroup) {
    method.ExitHR(1, kRemoveMethod, __LINE__, E_FAIL);
    return E_FAIL;
  }
  const KOVUnicodeString id = iGroup->GetId();
  const KOVUnicodeString defaultGroup(kDefaultGroup);

  int code = kNotRemoved;
  KOVIRTCGroup* removed = nullptr;
  if (id != defaultGroup && iGroup->GetName() != defaultGroup) {
    int position = FindGroupPosition(store->buddyGroups, id);
    if (position) {
      removed = store->buddyGroups[position];
      store->buddyGroups.RemovePosition(position);
      KOVRTCTrace::Trace(1, 1, "Removing group(%s)", KOVRTCP2PTraceArg(1, 1, id).c_str());
      SaveBuddyList(store);
      code = kRemoved;
    }
  }
  RaiseBuddyListGroupEvent(sessionId, code, iGroup, id, iGroup->GetName(), KOVUnicodeString());
  // The store's reference goes only now: iGroup may be that very object, borrowed.
  if (removed) removed->Release();
  return S_OK;
}

// A name already carried by any group is refused with E_FAIL and no event. The identifier
// stays: it remains the key by which the group is found.
HRESULT KOVRTCClientP2PImpl::RenameGroupInBuddyList(KOVIRTCGroup* iGroup,
                                                    const KOVUnicodeString& iNewName) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTracedMethod method(1, kRenameMethod);
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  if (!store || !iGroup || iNewName.IsEmpty() || HoldsGroupNamed(store->buddyGroups, iNewName)) {
    method.ExitHR(1, kRenameMethod, __LINE__, E_FAIL);
    return E_FAIL;
  }
  const KOVUnicodeString id = iGroup->GetId();

  int code = kNotRenamed;
  if (int position = FindGroupPosition(store->buddyGroups, id)) {
    KOVIRTCGroup* stored = store->buddyGroups[position];
    stored->SetName(iNewName);
    KOVRTCTrace::Trace(1, 1, "Renaming group(%s)",
                       KOVRTCP2PTraceArg(1, 1, stored->GetId()).c_str());
    SaveBuddyList(store);
    code = kRenamed;
  }
  // The caller's object reports its own name: the new one only when it is the stored group.
  RaiseBuddyListGroupEvent(sessionId, code, iGroup, id, iGroup->GetName(), iNewName);
  return S_OK;
}

// This backend keeps no expanded state: it always reports 1 and an empty list.
HRESULT KOVRTCClientP2PImpl::RequestBuddyListExpanded(const KOVListValKOVUnicodeString&) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  RaiseBuddyListExpandedEvent(sessionId);
  return S_OK;
}
