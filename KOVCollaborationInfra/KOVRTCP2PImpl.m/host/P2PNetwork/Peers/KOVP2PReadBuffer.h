// What a connection has read from its peer and not decoded yet: the beginning of a frame, or
// frames and the beginning of the next. It holds no more than the bytes that came allow: it
// starts small, grows only once full (to twice what it holds, at least by kStepBytes, never
// past the frame under way), so that a header announcing a large body costs nothing until
// the body's bytes arrive; and it goes back to its small size once it is empty.
//
// Threading: none; the connection uses it on the network thread. The room handed out for a
// read stays valid until the next call that changes the buffer.
#pragma once
#include <asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "KOVP2PNetwork_export.h"

class KOVP2PNETWORK_EXPORT KOVP2PReadBuffer {
 public:
  // What an idle connection keeps for its next read, and the least a full one grows by.
  static constexpr size_t kIdleBytes = 4096;
  static constexpr size_t kStepBytes = 64 * 1024;

  const uint8_t* Data() const { return data_.get(); }
  // Bytes read and not consumed.
  size_t Size() const { return size_; }
  size_t Capacity() const { return capacity_; }

  // Room for the next read, at least one byte. `frameBytes` is what the frame under way needs
  // in all, header included (0: not known yet); a full buffer grows toward it.
  asio::mutable_buffer Room(size_t frameBytes);
  // `count` bytes were read into the room.
  void Filled(size_t count) { size_ += count; }
  // The first `count` bytes were decoded: they go, the rest moves to the front. An empty
  // buffer larger than kIdleBytes goes back to that size.
  void Consume(size_t count);

 private:
  void Reallocate(size_t capacity);

  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};
