// The messages sent to one peer on connections of version 2 that it has not acknowledged
// yet, oldest first, in their wire form, and the sequence number the next one gets. The peer
// table keeps one for each peer it agreed with in this run, across that peer's connections:
// when the same identity comes back, every frame still here goes out again, in order,
// before anything new, and the receiver drops what it had already (KOVP2PReceipts.h); an
// acknowledgement forgets what it covers.
//
// Not thread-safe: the table's lock guards it.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "Peers/KOVP2PNetworkConnection.h"

class KOVP2POutbox {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    uint64_t sequence;
    KOVP2PWireFrame frame;
  };

  // For the peer of identity `fingerprint`; what it keeps is counted in `total` too (the
  // bytes of every outbox of its owner, which outlives it) while it keeps it.
  KOVP2POutbox(std::string fingerprint, size_t& total)
      : fingerprint_(std::move(fingerprint)), total_(total) {}
  ~KOVP2POutbox() { total_ -= bytes_; }
  KOVP2POutbox(const KOVP2POutbox&) = delete;
  KOVP2POutbox& operator=(const KOVP2POutbox&) = delete;

  const std::string& Fingerprint() const { return fingerprint_; }
  // Whether one more frame of `bytes` stays within `maxFrames` and `maxBytes`.
  bool HasRoom(size_t bytes, size_t maxFrames, size_t maxBytes) const {
    return entries_.size() < maxFrames && bytes <= maxBytes && bytes_ <= maxBytes - bytes;
  }
  // The sequence number of the next message (the first is 1).
  uint64_t NextSequence() const { return next_; }
  // Keeps `frame`, the message numbered NextSequence(), which moves on.
  void Add(KOVP2PWireFrame frame);
  // The peer has every message up to `sequence`: they are forgotten. False, with nothing
  // changed, for a number never given out.
  bool Acknowledge(uint64_t sequence);
  // Forgets every message (its peer will not have them); how many there were. The sequence
  // numbers go on from where they were, so that the peer's receipts stay right.
  size_t Forget();

  const std::deque<Entry>& Unacknowledged() const { return entries_; }
  size_t Count() const { return entries_.size(); }

  // When the peer went while messages were here; none while it is connected, or once they
  // are forgotten.
  std::optional<Clock::time_point> lostAt;

 private:
  std::string fingerprint_;
  std::deque<Entry> entries_;
  size_t bytes_ = 0;
  size_t& total_;
  uint64_t next_ = 1;
};
