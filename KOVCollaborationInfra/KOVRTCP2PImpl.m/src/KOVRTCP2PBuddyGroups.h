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

// A group's members, each with a reference of this list's own, given back when it goes. The
// members stay the ones read at construction, whatever the group does meanwhile.
class KOVRTCP2PMemberList {
 public:
  explicit KOVRTCP2PMemberList(const KOVIRTCGroup* group);
  ~KOVRTCP2PMemberList();
  KOVRTCP2PMemberList(const KOVRTCP2PMemberList&) = delete;
  KOVRTCP2PMemberList& operator=(const KOVRTCP2PMemberList&) = delete;

  // The first member with identifier `id` (borrowed from this list), or null.
  KOVIRTCUser* Find(const KOVUnicodeString& id) const;
  // Every member, null entries included (borrowed).
  const KOVListPtrKOVIRTCUser& Members() const { return members_; }

 private:
  KOVListPtrKOVIRTCUser members_;
};
