/*
 * Keeps names_ and counts_ in step through every change, so that a lookup asks the counts first
 * and walks the list only for a name that is held.
 */
#include "KOVRTCP2PSessionList.h"

bool KOVRTCP2PSessionList::Contains(const KOVUnicodeString& name) const {
  return counts_.Contains(name);
}

int KOVRTCP2PSessionList::Locate(const KOVUnicodeString& name, int from) const {
  return Contains(name) ? names_.Locate(name, from) : 0;
}

void KOVRTCP2PSessionList::Append(const KOVUnicodeString& name) {
  counts_.Add(name);
  try {
    names_.Append(name);
  } catch (...) {
    counts_.Remove(name);  // both or neither
    throw;
  }
}

int KOVRTCP2PSessionList::RemovePosition(int position) {
  if (position < 1 || position > names_.Size()) return 0;
  // Counted out first, while the list still holds the name.
  counts_.Remove(names_[position]);
  return names_.RemovePosition(position);
}

void KOVRTCP2PSessionList::RemoveAll() {
  names_.RemoveAll();
  counts_.Clear();
}
