// How many times each name occurs, for an index over thousands of buddies: an open-addressing
// table of 16 bytes a slot (the name, sharing the caller's characters, its hash and its count)
// kept at most three quarters full, so that asking for a name costs one hash and a probe or
// two whatever the number of names. It answers membership only: it keeps no order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KOVUnicodeString.h"

class KOVRTCP2PNameCounts {
 public:
  // True when `name` occurs at least once.
  bool Contains(const KOVUnicodeString& name) const { return Count(name) > 0; }
  // Occurrences of `name`; 0 when absent.
  uint32_t Count(const KOVUnicodeString& name) const;
  // One more occurrence of `name`. Throws std::bad_alloc when the table cannot grow, having
  // changed nothing.
  void Add(const KOVUnicodeString& name);
  // One occurrence of `name` fewer; nothing when it does not occur.
  void Remove(const KOVUnicodeString& name);
  // Distinct names.
  size_t Size() const { return used_; }
  // Forgets every name and gives the table back.
  void Clear();
  // Makes room for `names` distinct names, so that adding them does not grow the table.
  void Reserve(size_t names);

 private:
  struct Slot {
    KOVUnicodeString name;
    uint32_t hash = 0;
    uint32_t count = 0;  // 0: the slot is free
  };
  static uint32_t HashOf(const KOVUnicodeString& name) { return name.Hash(); }
  size_t Home(uint32_t hash) const;
  // The slot holding `name`, or the free slot where probing for it ends.
  size_t Find(const KOVUnicodeString& name, uint32_t hash) const;
  void Grow(size_t capacity);

  std::vector<Slot> slots_;  // a power of two of them, or none
  size_t used_ = 0;
  int shift_ = 64;  // 64 - log2(slots_.size())
};
