// Buddy-list users: add with presence, remove, rename. Each operation changes the stored group
// with the given group's identifier, never the caller's object. Successes are reported while
// the operation works, then the buddy list is saved, then the refusals are reported.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KOVRTCClientP2PImpl.h"
#include "KOVRTCP2PBuddyGroups.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PEvents.h"
#include "KOVRTCP2PKeepAlive.h"
#include "KOVRTCP2PPersistence.h"
#include "KOVRTCP2PTraceText.h"
#include "KOVRTCTrace.h"
#include "KOVRTCUserImpl.h"
#include "KOVRTCUtilities.h"

namespace {
const char kAddMethod[] = "KOVRTCClientP2PImpl::AddUsersInBuddyListGroup";
const char kRemoveMethod[] = "KOVRTCClientP2PImpl::RemoveUsersFromBuddyList";

// Action codes of "BuddyListUser" (code 4 has an event function of its own).
constexpr int kAdded = 0;
constexpr int kRemoved = 1;
constexpr int kRenamed = 2;
constexpr int kNotAdded = 3;
constexpr int kNotRenamed = 5;

// The first stored group with identifier `id` (borrowed), or null.
KOVIRTCGroup* FindGroup(const KOVListPtrKOVIRTCGroup& groups, const KOVUnicodeString& id) {
  const int position = FindGroupPosition(groups, id);
  return position ? groups[position] : nullptr;
}

// True when some stored group with identifier `groupId` holds a member `userId`: every group
// carrying that identifier counts, although additions go to the first of them. A name that is
// nobody's buddy is answered by the store's index, without reading any member.
bool IsMemberOfGroupsWithId(KOVRTCP2PDirectory* store, const KOVUnicodeString& groupId,
                            const KOVUnicodeString& userId) {
  if (!store->HoldsMember(userId)) return false;
  const KOVListPtrKOVIRTCGroup& groups = store->buddyGroups;
  for (int i = 1; i <= groups.Size(); ++i) {
    if (!groups[i] || groups[i]->GetId() != groupId) continue;
    if (KOVRTCP2PMemberList(groups[i], kKOVRTCP2PBorrow).Find(userId)) return true;
  }
  return false;
}

// For each entry of `users` (1-based, null entries false): whether `group`'s members, as they
// are now, hold one with that entry's identifier. One walk of the members however many
// entries: a few identifiers are compared with each member as they are, many are looked up
// in a hash of them.
std::vector<bool> EntriesAmongMembers(const KOVListPtrKOVIRTCUser& users,
                                      const KOVIRTCGroup* group) {
  constexpr size_t kCompared = 8;  // beyond this many identifiers, hashing costs less
  std::vector<bool> found(static_cast<size_t>(users.Size()) + 1, false);
  std::vector<std::pair<KOVUnicodeString, int>> few;
  std::unordered_map<KOVUnicodeString, std::vector<int>, KOVUnicodeStringHash> many;
  for (int i = 1; i <= users.Size(); ++i) {
    if (users[i]) few.emplace_back(users[i]->GetId(), i);
  }
  if (few.empty()) return found;
  if (few.size() > kCompared) {
    for (const auto& [id, i] : few) many[id].push_back(i);
  }
  const KOVRTCP2PMemberList members(group, kKOVRTCP2PBorrow);
  for (int m = 1; m <= members.Members().Size(); ++m) {
    const KOVIRTCUser* member = members.Members()[m];
    if (!member) continue;
    if (many.empty()) {
      for (const auto& [id, i] : few) {
        if (KOVRTCUserImpl::HasId(member, id)) found[static_cast<size_t>(i)] = true;
      }
      continue;
    }
    const KOVRTCUserImpl* own = KOVRTCUserImpl::Of(member);  // its identifier read in place
    auto entries = own ? many.find(own->Id()) : many.find(member->GetId());
    if (entries == many.end()) continue;
    for (int i : entries->second) found[static_cast<size_t>(i)] = true;
    many.erase(entries);
    if (many.empty()) break;
  }
  return found;
}

// References of our own on some users for as long as this lives.
class HeldUsers {
 public:
  HeldUsers() = default;
  HeldUsers(const HeldUsers&) = delete;
  HeldUsers& operator=(const HeldUsers&) = delete;
  ~HeldUsers() { KOVRTCUtilities::Release(users_); }
  void Hold(KOVIRTCUser* user) {
    user->AddRef();
    users_.Append(user);
  }

 private:
  KOVListPtrKOVIRTCUser users_;
};
}  // namespace

// Names already in the group are refused (code 3) except the local user's own name, which is
// never tested. Each added user carries the presence the P2P core gives now, else status 5.
HRESULT KOVRTCClientP2PImpl::AddUsersInBuddyListGroup(const KOVListValKOVUnicodeString& iUserNames,
                                                      const KOVListValKOVUnicodeString&,
                                                      KOVIRTCGroup* iGroup) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTracedMethod method(1, kAddMethod);
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  if (!store || iUserNames.Size() == 0 || !iGroup) {
    method.ExitHR(1, kAddMethod, __LINE__, E_FAIL);
    return E_FAIL;
  }
  const KOVUnicodeString groupId = iGroup->GetId();
  KOVIRTCGroup* target = FindGroup(store->buddyGroups, groupId);
  if (!target) {
    method.ExitHR(1, kAddMethod, __LINE__, E_FAIL);
    return E_FAIL;
  }
  // A subscriber may remove the group from the buddy list inside an event: the additions
  // then go on into this object, which stays alive until the operation returns.
  KOVRTCP2PKeepAlive<KOVIRTCGroup> keepTarget(target);
  const KOVUnicodeString* myName = peer ? peer->GetPeerName() : nullptr;

  std::vector<bool> added(static_cast<size_t>(iUserNames.Size()) + 1, false);
  for (int i = 1; i <= iUserNames.Size(); ++i) {
    const KOVUnicodeString& name = iUserNames[i];
    const bool isMe = myName && *myName == name;
    if (!isMe && IsMemberOfGroupsWithId(store, groupId, name)) continue;

    KOVRTCTrace::Trace(1, 1, "Adding user(%s)", KOVRTCP2PTraceArg(1, 1, name).c_str());
    KOVIRTCUser* user = nullptr;
    KOVRTCP2PDirectory::MakeUser(name, user);
    if (!user) {
      // Earlier names keep their additions and events; nothing is saved or refused.
      method.ExitHR(1, kAddMethod, __LINE__, E_FAIL);
      return E_FAIL;
    }
    user->SetStatus(KovRTCUserStatus_Absent);
    if (peer && isMe) {
      user->SetStatus(peer->GetMyStatus());
      user->SetStatusDescription(peer->GetMyStatusDescription());
    } else if (peer) {
      int status = KovRTCUserStatus_Absent;
      KOVUnicodeString description;
      if (peer->GetPeerStatus(user->GetId(), status, description) >= 0) {
        user->SetStatus(status);
        user->SetStatusDescription(description);
      }
    }
    store->AddMember(target, user);
    added[static_cast<size_t>(i)] = true;
    RaiseBuddyListUserEvent(sessionId, kAdded, user, name, groupId, KOVUnicodeString());
    user->Release();  // the group keeps its own
  }

  SaveBuddyList(store);
  for (int i = 1; i <= iUserNames.Size(); ++i) {
    if (added[static_cast<size_t>(i)]) continue;
    RaiseBuddyListUserEvent(sessionId, kNotAdded, nullptr, iUserNames[i], groupId,
                            KOVUnicodeString());
  }
  return S_OK;
}

// Membership is judged on the members read once before the first removal, so an entry given
// twice is removed and reported twice. The buddy list is saved even when nothing was removed.
HRESULT KOVRTCClientP2PImpl::RemoveUsersFromBuddyList(const KOVListPtrKOVIRTCUser& iUsers,
                                                      KOVIRTCGroup* iGroup) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTracedMethod method(1, kRemoveMethod);
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  if (!store || iUsers.Size() == 0 || !iGroup) {
    method.ExitHR(1, kRemoveMethod, __LINE__, E_FAIL);
    return E_FAIL;
  }
  const KOVUnicodeString groupId = iGroup->GetId();

  std::vector<bool> removed(static_cast<size_t>(iUsers.Size()) + 1, false);
  if (KOVIRTCGroup* target = FindGroup(store->buddyGroups, groupId)) {
    KOVRTCP2PKeepAlive<KOVIRTCGroup> keepTarget(target);  // as in AddUsersInBuddyListGroup
    // Membership as it is before the first removal, for every entry at once.
    const std::vector<bool> wasMember = EntriesAmongMembers(iUsers, target);
    // An entry may be the stored member itself, borrowed: it must outlive its removal until
    // the walk is over, as it is reported, and once more when given twice.
    HeldUsers removing;
    for (int i = 1; i <= iUsers.Size(); ++i) {
      if (wasMember[static_cast<size_t>(i)]) removing.Hold(iUsers[i]);
    }
    for (int i = 1; i <= iUsers.Size(); ++i) {
      KOVIRTCUser* entry = iUsers[i];
      if (!entry || !wasMember[static_cast<size_t>(i)]) continue;
      const KOVUnicodeString userId = entry->GetId();
      KOVRTCTrace::Trace(1, 1, "Removing user(%lx)",
                         static_cast<unsigned long>(reinterpret_cast<uintptr_t>(entry)));
      store->RemoveMember(target, entry);
      removed[static_cast<size_t>(i)] = true;
      RaiseBuddyListUserEvent(sessionId, kRemoved, entry, userId, groupId, KOVUnicodeString());
    }
  }

  SaveBuddyList(store);
  for (int i = 1; i <= iUsers.Size(); ++i) {
    if (!removed[static_cast<size_t>(i)])
      RaiseBuddyListUserNotRemovedEvent(sessionId, iUsers[i], groupId);
  }
  return S_OK;
}

// The new display name goes to the stored member; when several stored groups carry iGroupId,
// the member of the last one that holds it is the one renamed.
HRESULT KOVRTCClientP2PImpl::RenameUserInBuddyList(KOVIRTCUser* iUser,
                                                   const KOVUnicodeString& iGroupId,
                                                   const KOVUnicodeString& iNewName) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTrace::Trace(1, 1, "KOVRTCClientP2PImpl::RenameUserInBuddyList(%s)",
                     iUser ? KOVRTCP2PTraceArg(1, 1, iUser->GetId()).c_str() : "NULL");
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  if (!store || !iUser || iGroupId.IsEmpty() || iNewName.IsEmpty()) return E_FAIL;
  const KOVUnicodeString userId = iUser->GetId();

  KOVIRTCUser* found = nullptr;  // one reference of our own while set
  const KOVListPtrKOVIRTCGroup& groups = store->buddyGroups;
  for (int i = 1; i <= groups.Size(); ++i) {
    if (!groups[i] || groups[i]->GetId() != iGroupId) continue;
    KOVRTCP2PMemberList members(groups[i], kKOVRTCP2PBorrow);
    if (KOVIRTCUser* member = members.Find(userId)) {
      member->AddRef();
      if (found) found->Release();
      found = member;
    }
  }

  int code = kNotRenamed;
  if (found) {
    found->SetDisplayName(iNewName);
    KOVRTCTrace::Trace(1, 1, "Renaming user(%s)", KOVRTCP2PTraceArg(1, 1, found->GetId()).c_str());
    SaveBuddyList(store);
    code = kRenamed;
    found->Release();
  }
  RaiseBuddyListUserEvent(sessionId, code, iUser, userId, iGroupId, iNewName);
  return S_OK;
}
