/*
 * Answers whether an identifier belongs to a member of some group from a table of counted
 * identifiers, reading members at each question only for groups of other classes. Holds, AddUser
 * and RemoveUser all begin with Update, which compares the list with seen_ and counts again what
 * no longer matches. After a successful change, Note carries that one member into the counts and
 * the remembered stamps, so the next Update finds nothing to do. When memory runs out, the index
 * is dropped and Holds walks the groups instead.
 */
#include "KOVRTCP2PMemberIndex.h"

#include <new>

#include "KOVRTCGroupImpl.h"
#include "KOVRTCP2PBuddyGroups.h"
#include "KOVRTCUserImpl.h"

bool KOVRTCP2PMemberIndex::Holds(const KOVListPtrKOVIRTCGroup& groups, const KOVUnicodeString& id) {
  Update(groups);
  if (!built_) return AnyGroupHolds(groups, id);  // no memory for an index
  if (counts_.Contains(id)) return true;
  for (const KOVIRTCGroup* other : others_) {
    if (KOVRTCP2PMemberList(other).Find(id)) return true;
  }
  return false;
}

HRESULT KOVRTCP2PMemberIndex::AddUser(const KOVListPtrKOVIRTCGroup& groups, KOVIRTCGroup* group,
                                      KOVIRTCUser* user) {
  Update(groups);
  // Taken after Update and directly before the change, so that Note can recognise a single change
  // by a last stamp of exactly before + 1.
  const uint64_t before = KOVRTCGroupImpl::LastStamp();
  const HRESULT hr = group->AddUser(user);
  if (hr >= 0 && user) Note(group, user->GetId(), +1, before);
  return hr;
}

HRESULT KOVRTCP2PMemberIndex::RemoveUser(const KOVListPtrKOVIRTCGroup& groups, KOVIRTCGroup* group,
                                         KOVIRTCUser* user) {
  Update(groups);
  // Copied before the removal, so that Note does not need the user object afterwards.
  const KOVUnicodeString id = user ? user->GetId() : KOVUnicodeString();
  const uint64_t before = KOVRTCGroupImpl::LastStamp();
  const HRESULT hr = group->RemoveUser(user);
  if (hr >= 0 && user) Note(group, id, -1, before);
  return hr;
}

void KOVRTCP2PMemberIndex::Clear() {
  built_ = false;
  // Swapping with an empty vector gives the capacity back, which clear() would keep.
  std::vector<Seen>().swap(seen_);
  std::vector<const KOVIRTCGroup*>().swap(others_);
  counts_.Clear();
}

bool KOVRTCP2PMemberIndex::SeenStill(const KOVIRTCGroup* group, const Seen& seen) const {
  if (group != seen.group) return false;
  if (!group) return true;
  // Another object may have come to the same address: its class or its stamp tells.
  const KOVRTCGroupImpl* own = KOVRTCGroupImpl::Of(group);
  return (own ? own->MembersStamp() : 0) == seen.stamp;
}

void KOVRTCP2PMemberIndex::Update(const KOVListPtrKOVIRTCGroup& groups) {
  const size_t size = static_cast<size_t>(groups.Size());
  size_t same = 0;
  // A list shorter than seen_ leaves same at 0, which makes the whole index again below.
  if (built_ && size >= seen_.size()) {
    while (same < seen_.size() && SeenStill(groups[static_cast<int>(same) + 1], seen_[same])) {
      ++same;
    }
  }
  try {
    // With three positions seen and five groups now, three matches leave the counts alone and only
    // positions 4 and 5 are read. If the second no longer matches, same is 1 and everything is
    // counted afresh, because counts_ does not know which group a name came from.
    if (!built_ || same < seen_.size()) {
      Clear();
      size_t members = 0;
      for (int i = 1; i <= groups.Size(); ++i) {
        if (const KOVRTCGroupImpl* own = KOVRTCGroupImpl::Of(groups[i])) {
          members += static_cast<size_t>(own->Members().Size());
        }
      }
      counts_.Reserve(members);
      seen_.reserve(size);
      same = 0;
      built_ = true;
    }
    for (size_t i = same; i < size; ++i) See(groups[static_cast<int>(i) + 1]);
  } catch (const std::bad_alloc&) {
    Clear();  // the questions walk the groups until an index can be had
  }
}

void KOVRTCP2PMemberIndex::See(KOVIRTCGroup* group) {
  Seen seen{group, 0};
  if (const KOVRTCGroupImpl* own = KOVRTCGroupImpl::Of(group)) {
    seen.stamp = own->MembersStamp();
    const KOVListPtrKOVIRTCUser& members = own->Members();
    for (int m = 1; m <= members.Size(); ++m) {
      const KOVIRTCUser* member = members[m];
      if (!member) continue;
      if (const KOVRTCUserImpl* user = KOVRTCUserImpl::Of(member)) {
        counts_.Add(user->Id());  // read in place
      } else {
        counts_.Add(member->GetId());
      }
    }
  } else if (group) {
    others_.push_back(group);
  }
  seen_.push_back(seen);
}

void KOVRTCP2PMemberIndex::Note(const KOVIRTCGroup* group, const KOVUnicodeString& id, int delta,
                                uint64_t before) {
  // Sure only when the one stamp taken since `before` is this group's: then the change was
  // this one member. Otherwise the next question finds the stamps changed and makes it again.
  const KOVRTCGroupImpl* own = built_ ? KOVRTCGroupImpl::Of(group) : nullptr;
  if (!own || KOVRTCGroupImpl::LastStamp() != before + 1 || own->MembersStamp() != before + 1) {
    return;
  }
  try {
    // A group listed at two positions was counted twice, so every position that holds it moves its
    // stamp and its count.
    for (Seen& seen : seen_) {
      if (seen.group != group) continue;
      seen.stamp = own->MembersStamp();
      if (delta > 0) {
        counts_.Add(id);
      } else {
        counts_.Remove(id);
      }
    }
  } catch (const std::bad_alloc&) {
    Clear();
  }
}
