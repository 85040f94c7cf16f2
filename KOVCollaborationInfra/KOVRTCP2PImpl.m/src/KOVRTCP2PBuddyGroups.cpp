#include "KOVRTCP2PBuddyGroups.h"

#include "KOVRTCUtilities.h"

int FindGroupPosition(const KOVListPtrKOVIRTCGroup& groups, const KOVUnicodeString& id, int upTo) {
  const int last = upTo < 0 || upTo > groups.Size() ? groups.Size() : upTo;
  for (int i = 1; i <= last; ++i) {
    if (groups[i] && groups[i]->GetId() == id) return i;
  }
  return 0;
}

KOVRTCP2PMemberList::KOVRTCP2PMemberList(const KOVIRTCGroup* group) {
  if (group) group->GetUsers(members_);
}

KOVRTCP2PMemberList::~KOVRTCP2PMemberList() { KOVRTCUtilities::Release(members_); }

KOVIRTCUser* KOVRTCP2PMemberList::Find(const KOVUnicodeString& id) const {
  for (int m = 1; m <= members_.Size(); ++m) {
    if (members_[m] && members_[m]->GetId() == id) return members_[m];
  }
  return nullptr;
}
