/*
 * Keeps numbered frames and counts their bytes both here and in the owner's total; the two counts
 * change together, and the numbering never goes back.
 */
#include "Peers/KOVP2POutbox.h"

void KOVP2POutbox::Add(KOVP2PWireFrame frame) {
  bytes_ += frame->size();
  total_ += frame->size();
  entries_.push_back({next_++, std::move(frame)});
}

bool KOVP2POutbox::Acknowledge(uint64_t sequence) {
  if (sequence >= next_) return false;
  // With 3, 4 and 5 kept, acknowledging 4 leaves 5; a repeated 4 drops nothing and still returns
  // true.
  while (!entries_.empty() && entries_.front().sequence <= sequence) {
    bytes_ -= entries_.front().frame->size();
    total_ -= entries_.front().frame->size();
    entries_.pop_front();
  }
  return true;
}

size_t KOVP2POutbox::Forget() {
  const size_t count = entries_.size();
  entries_.clear();
  total_ -= bytes_;
  bytes_ = 0;
  lostAt.reset();
  return count;
}
