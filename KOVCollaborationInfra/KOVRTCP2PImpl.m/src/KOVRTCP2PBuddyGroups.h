// Lookups in the buddy list shared by the operations, the persistence and the listener.
// Groups and users are found by identifier, compared exactly; null entries are skipped.
#pragma once
#include "KOVCollections.h"
#include "KOVIRTCGroup.h"
#include "KOVIRTCUser.h"
#include "KOVUnicodeString.h"

// Position of the first group with identifier `id` among positions 1..upTo (every position
// when upTo is negative), or 0.
int FindGroupPosition(const KOVListPtrKOVIRTCGroup& groups, const KOVUnicodeString& id,
                      int upTo = -1);

// Asks KOVRTCP2PMemberList for the members themselves where it can have them.
struct KOVRTCP2PBorrow {};
constexpr KOVRTCP2PBorrow kKOVRTCP2PBorrow{};

// A group's members, each with a reference of this list's own, given back when it goes. The
// members stay the ones read at construction, whatever the group does meanwhile.
class KOVRTCP2PMemberList {
 public:
  explicit KOVRTCP2PMemberList(const KOVIRTCGroup* group);
  // For a walk that calls nothing able to change the group (no event, no call into a host):
  // the members of a group of the host's own class are read in place, without a reference
  // added and given back per member; those of any other group are copied as above.
  KOVRTCP2PMemberList(const KOVIRTCGroup* group, KOVRTCP2PBorrow);
  ~KOVRTCP2PMemberList();
  KOVRTCP2PMemberList(const KOVRTCP2PMemberList&) = delete;
  KOVRTCP2PMemberList& operator=(const KOVRTCP2PMemberList&) = delete;

  // The first member with identifier `id` (borrowed from this list), or null.
  KOVIRTCUser* Find(const KOVUnicodeString& id) const;
  // Every member, null entries included (borrowed).
  const KOVListPtrKOVIRTCUser& Members() const { return *members_; }

 private:
  KOVListPtrKOVIRTCUser copied_;                     // references of our own
  const KOVListPtrKOVIRTCUser* members_ = &copied_;  // copied_, or the group's own list
};

// True when some non-null group of `groups` has a member with identifier `id`: a walk of
// every member, for lists that no index follows.
bool AnyGroupHolds(const KOVListPtrKOVIRTCGroup& groups, const KOVUnicodeString& id);
