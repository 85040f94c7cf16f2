/*
 * Searches the buddy list by identifier, for groups by position and for users among group members.
 * AnyGroupHolds builds a borrowing member list for one group after another and stops at the first
 * hit.
 */
#include "KOVRTCP2PBuddyGroups.h"

#include "KOVRTCGroupImpl.h"
#include "KOVRTCUserImpl.h"
#include "KOVRTCUtilities.h"

int FindGroupPosition(const KOVListPtrKOVIRTCGroup& groups, const KOVUnicodeString& id, int upTo) {
  // With 5 groups, upTo -1 or 9 gives last = 5, upTo 3 searches positions 1 to 3, and upTo 0
  // searches none and returns 0.
  const int last = upTo < 0 || upTo > groups.Size() ? groups.Size() : upTo;
  for (int i = 1; i <= last; ++i) {
    if (groups[i] && groups[i]->GetId() == id) return i;
  }
  return 0;
}

KOVRTCP2PMemberList::KOVRTCP2PMemberList(const KOVIRTCGroup* group) {
  if (group) group->GetUsers(copied_);
}

KOVRTCP2PMemberList::KOVRTCP2PMemberList(const KOVIRTCGroup* group, KOVRTCP2PBorrow) {
  if (const KOVRTCGroupImpl* own = KOVRTCGroupImpl::Of(group)) {
    // copied_ stays empty on this path, so the destructor releases nothing that belongs to the
    // group.
    members_ = &own->Members();
  } else if (group) {
    group->GetUsers(copied_);
  }
}

KOVRTCP2PMemberList::~KOVRTCP2PMemberList() { KOVRTCUtilities::Release(copied_); }

KOVIRTCUser* KOVRTCP2PMemberList::Find(const KOVUnicodeString& id) const {
  const KOVListPtrKOVIRTCUser& members = *members_;
  for (int m = 1; m <= members.Size(); ++m) {
    if (members[m] && KOVRTCUserImpl::HasId(members[m], id)) return members[m];
  }
  return nullptr;
}

bool AnyGroupHolds(const KOVListPtrKOVIRTCGroup& groups, const KOVUnicodeString& id) {
  for (int i = 1; i <= groups.Size(); ++i) {
    if (groups[i] && KOVRTCP2PMemberList(groups[i], kKOVRTCP2PBorrow).Find(id)) return true;
  }
  return false;
}
