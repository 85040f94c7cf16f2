// The client's open conversation sessions: peer names in the order they were recorded, as a
// 1-based list that may hold a name more than once (sessions of other types than text and
// data are appended without looking). Beside the list, a count of each name, so that asking
// whether a name is held takes constant time however many peers opened sessions.
#pragma once
#include "KOVCollections.h"
#include "KOVRTCP2PNameCounts.h"
#include "KOVUnicodeString.h"

class KOVRTCP2PSessionList {
 public:
  // The list's own answers, unchanged: 1-based, exact comparison, 0 for absent.
  int Size() const { return names_.Size(); }
  const KOVUnicodeString& operator[](int position) const { return names_[position]; }
  // First position at or after `from` holding `name`, else 0. Constant time when the name is
  // not held; a walk of the list otherwise.
  int Locate(const KOVUnicodeString& name, int from = 1) const;
  // True when some position holds `name`; constant time.
  bool Contains(const KOVUnicodeString& name) const;

  void Append(const KOVUnicodeString& name);
  // Removes the element at `position`; later ones move up. Returns 1, or 0 when out of range.
  int RemovePosition(int position);
  void RemoveAll();

 private:
  KOVListValKOVUnicodeString names_;
  KOVRTCP2PNameCounts counts_;  // occurrences of each name in names_
};
