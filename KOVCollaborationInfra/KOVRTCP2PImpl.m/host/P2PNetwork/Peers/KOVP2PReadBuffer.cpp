/*
 * Keeps the unread bytes at the front of one heap block; Room hands out the tail behind them, and
 * Filled makes what was written there count.
 */
#include "Peers/KOVP2PReadBuffer.h"

#include <algorithm>
#include <cstring>

asio::mutable_buffer KOVP2PReadBuffer::Room(size_t frameBytes) {
  if (capacity_ == 0) {
    Reallocate(kIdleBytes);
  } else if (size_ == capacity_) {
    size_t grown = std::max(capacity_ * 2, capacity_ + kStepBytes);
    // Full at 4096 bytes, a 200000-byte frame grows it to 69632, then 139264, then exactly 200000.
    if (frameBytes > size_) grown = std::min(grown, frameBytes);
    Reallocate(grown);
  }
  return asio::buffer(data_.get() + size_, capacity_ - size_);
}

void KOVP2PReadBuffer::Consume(size_t count) {
  count = std::min(count, size_);
  if (count > 0 && count < size_) std::memmove(data_.get(), data_.get() + count, size_ - count);
  size_ -= count;
  if (size_ == 0 && capacity_ > kIdleBytes) Reallocate(kIdleBytes);
}

void KOVP2PReadBuffer::Reallocate(size_t capacity) {
  std::unique_ptr<uint8_t[]> data(new uint8_t[capacity]);  // not zeroed: only read bytes are used
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}
