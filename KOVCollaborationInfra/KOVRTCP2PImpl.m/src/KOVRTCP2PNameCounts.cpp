#include "KOVRTCP2PNameCounts.h"

#include <utility>

namespace {
constexpr size_t kFewestSlots = 16;

// Slots for `names` distinct names at most three quarters full: a power of two.
size_t SlotsFor(size_t names) {
  size_t slots = kFewestSlots;
  while (slots / 4 * 3 < names) slots *= 2;
  return slots;
}

int Log2(size_t powerOfTwo) {
  int log = 0;
  while ((size_t{1} << log) < powerOfTwo) ++log;
  return log;
}
}  // namespace

// Fibonacci hashing: the string hash's bits spread over the whole slot number.
size_t KOVRTCP2PNameCounts::Home(uint32_t hash) const {
  return static_cast<size_t>((uint64_t{hash} * 0x9E3779B97F4A7C15ull) >> shift_);
}

size_t KOVRTCP2PNameCounts::Find(const KOVUnicodeString& name, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = Home(hash);; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.count == 0 || (slot.hash == hash && slot.name == name)) return i;
  }
}

uint32_t KOVRTCP2PNameCounts::Count(const KOVUnicodeString& name) const {
  if (used_ == 0) return 0;
  return slots_[Find(name, HashOf(name))].count;
}

void KOVRTCP2PNameCounts::Add(const KOVUnicodeString& name) {
  if (slots_.size() / 4 * 3 < used_ + 1) Grow(SlotsFor(used_ + 1));
  const uint32_t hash = HashOf(name);
  Slot& slot = slots_[Find(name, hash)];
  if (slot.count > 0) {
    ++slot.count;
    return;
  }
  slot.name = name;
  slot.hash = hash;
  slot.count = 1;
  ++used_;
}

// Linear probing without tombstones: the names after the freed slot that would no longer be
// found from their home slot move back into the hole.
void KOVRTCP2PNameCounts::Remove(const KOVUnicodeString& name) {
  if (used_ == 0) return;
  size_t hole = Find(name, HashOf(name));
  if (slots_[hole].count == 0 || --slots_[hole].count > 0) return;
  slots_[hole] = Slot();
  --used_;
  const size_t mask = slots_.size() - 1;
  for (size_t next = (hole + 1) & mask; slots_[next].count != 0; next = (next + 1) & mask) {
    const size_t home = Home(slots_[next].hash);
    // It stays when its home lies cyclically after the hole and no later than where it is.
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    slots_[hole] = std::move(slots_[next]);
    slots_[next] = Slot();
    hole = next;
  }
}

void KOVRTCP2PNameCounts::Clear() {
  std::vector<Slot>().swap(slots_);
  used_ = 0;
  shift_ = 64;
}

void KOVRTCP2PNameCounts::Reserve(size_t names) {
  const size_t slots = SlotsFor(names);
  if (slots > slots_.size()) Grow(slots);
}

void KOVRTCP2PNameCounts::Grow(size_t capacity) {
  std::vector<Slot> grown(capacity);  // the only step that can throw
  std::swap(slots_, grown);
  shift_ = 64 - Log2(capacity);
  const size_t mask = capacity - 1;
  for (Slot& old : grown) {
    if (old.count == 0) continue;
    size_t i = Home(old.hash);
    while (slots_[i].count != 0) i = (i + 1) & mask;
    slots_[i] = std::move(old);
  }
}
