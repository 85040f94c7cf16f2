#include "KOVRTCP2PSessionList.h"

std::u16string KOVRTCP2PSessionList::Key(const KOVUnicodeString& name) {
  return std::u16string(name.GetUnicode(), static_cast<size_t>(name.GetLengthInChar()));
}

bool KOVRTCP2PSessionList::Contains(const KOVUnicodeString& name) const {
  return counts_.count(Key(name)) != 0;
}

int KOVRTCP2PSessionList::Locate(const KOVUnicodeString& name, int from) const {
  return Contains(name) ? names_.Locate(name, from) : 0;
}

void KOVRTCP2PSessionList::Append(const KOVUnicodeString& name) {
  names_.Append(name);
  ++counts_[Key(name)];
}

int KOVRTCP2PSessionList::RemovePosition(int position) {
  if (position < 1 || position > names_.Size()) return 0;
  auto found = counts_.find(Key(names_[position]));
  if (found != counts_.end() && --found->second == 0) counts_.erase(found);
  return names_.RemovePosition(position);
}

void KOVRTCP2PSessionList::RemoveAll() {
  names_.RemoveAll();
  counts_.clear();
}
