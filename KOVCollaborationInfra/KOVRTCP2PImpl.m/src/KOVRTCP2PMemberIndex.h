// Whether an identifier belongs to a member of some buddy-list group, answered without walking
// the members, so that a presence notification costs the same with ten buddies or ten
// thousand. It answers membership only, never order or position: every operation that reports
// or changes members in list order still walks the groups.
//
// Exactness: the index counts the members of the groups of the host's own class
// (KOVRTCGroupImpl) as it last saw them, and knows it saw them right while the list holds the
// same groups in the same places and each group's members stamp is unchanged. Anything else
// (a group added, removed or replaced in the list, members changed through the group object a
// host received in an event) is found at the next question and the index is made again, only
// for the new groups when the list merely grew at its end. Groups of other implementations
// are not counted: their members are read at every question, as before there was an index.
#pragma once
#include <cstdint>
#include <vector>

#include "KOVCollections.h"
#include "KOVIRTCGroup.h"
#include "KOVIRTCUser.h"
#include "KOVRTCP2PNameCounts.h"
#include "KOVUnicodeString.h"

class KOVRTCGroupImpl;

class KOVRTCP2PMemberIndex {
 public:
  // True when some non-null group of `groups` has a member whose GetId() equals `id`.
  bool Holds(const KOVListPtrKOVIRTCGroup& groups, const KOVUnicodeString& id);
  // group->AddUser(user) and its result, for a group that `groups` may hold: the index counts
  // the new member without reading the members again when it can be sure that the addition
  // was the only change, and is made again at the next question otherwise.
  HRESULT AddUser(const KOVListPtrKOVIRTCGroup& groups, KOVIRTCGroup* group, KOVIRTCUser* user);
  // group->RemoveUser(user) and its result, likewise.
  HRESULT RemoveUser(const KOVListPtrKOVIRTCGroup& groups, KOVIRTCGroup* group, KOVIRTCUser* user);
  // Forgets everything (and gives the memory back); the next question makes it again.
  void Clear();

 private:
  // A position of the list as last seen.
  struct Seen {
    KOVIRTCGroup* group;  // may be null
    // Its members stamp when of the host's own class (counted); 0, a stamp no group of that
    // class ever has, otherwise.
    uint64_t stamp;
  };
  bool SeenStill(const KOVIRTCGroup* group, const Seen& seen) const;
  // Brings the index up to `groups`.
  void Update(const KOVListPtrKOVIRTCGroup& groups);
  void See(KOVIRTCGroup* group);
  // After `group` changed by one member `id` (delta +1 or -1) with `before` the last stamp
  // of the process just before: counts it, or forgets the index when unsure.
  void Note(const KOVIRTCGroup* group, const KOVUnicodeString& id, int delta, uint64_t before);

  bool built_ = false;
  std::vector<Seen> seen_;
  std::vector<const KOVIRTCGroup*> others_;  // groups of other classes, in list order
  KOVRTCP2PNameCounts counts_;               // identifiers of the counted members
};
