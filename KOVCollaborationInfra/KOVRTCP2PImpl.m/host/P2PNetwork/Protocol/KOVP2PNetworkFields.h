// Big-endian fields of the byte forms the network layer reads and writes (frames, presence
// records): integers, length-prefixed bytes and UTF-8 texts. Internal to the library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KOVText.h"

namespace kovp2pfields {

// Reads fields from a body of known length; every read checks what remains first. After the
// first failure every later read fails too, so a decoder checks once at the end.
class BodyReader {
 public:
  BodyReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool U8(uint8_t& v) {
    if (!Have(1)) return false;
    v = data_[at_++];
    return true;
  }
  bool U16(uint16_t& v) {
    uint64_t wide;
    if (!Unsigned(2, wide)) return false;
    v = static_cast<uint16_t>(wide);
    return true;
  }
  bool U32(uint32_t& v) {
    uint64_t wide;
    if (!Unsigned(4, wide)) return false;
    v = static_cast<uint32_t>(wide);
    return true;
  }
  bool U64(uint64_t& v) { return Unsigned(8, v); }
  bool I32(int32_t& v) {
    uint32_t u;
    if (!U32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }
  bool Bytes(std::vector<uint8_t>& v) {
    uint32_t length;
    if (!U32(length) || !Have(length)) return Fail();
    v.assign(data_ + at_, data_ + at_ + length);
    at_ += length;
    return true;
  }
  bool Text(std::string& v) {
    uint32_t length;
    if (!U32(length) || !Have(length)) return Fail();
    const char* start = reinterpret_cast<const char*>(data_ + at_);
    if (!KOVIsUtf8(start, length)) {
      badText_ = true;
      return Fail();
    }
    v.assign(start, length);
    at_ += length;
    return true;
  }
  bool Failed() const { return failed_; }
  bool BadText() const { return badText_; }
  bool AtEnd() const { return at_ == size_; }
  // Bytes read so far.
  size_t Offset() const { return at_; }

 private:
  bool Have(size_t n) {
    if (failed_ || size_ - at_ < n) return Fail();
    return true;
  }
  bool Fail() {
    failed_ = true;
    return false;
  }
  bool Unsigned(size_t width, uint64_t& v) {
    if (!Have(width)) return false;
    v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | data_[at_ + i];
    at_ += width;
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool failed_ = false;
  bool badText_ = false;
};

class BodyWriter {
 public:
  explicit BodyWriter(std::vector<uint8_t>& out) : out_(out) {}
  void U8(uint8_t v) { out_.push_back(v); }
  void Unsigned(uint64_t v, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
      out_.push_back(static_cast<uint8_t>(v >> shift));
    }
  }
  void Bytes(const uint8_t* data, size_t size) {
    Unsigned(size, 4);
    if (size > 0) out_.insert(out_.end(), data, data + size);
  }
  void Text(const std::string& s) { Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace kovp2pfields
