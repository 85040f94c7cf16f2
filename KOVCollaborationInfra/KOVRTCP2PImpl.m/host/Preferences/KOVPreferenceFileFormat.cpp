#include "KOVPreferenceFileFormat.h"

#include <array>
#include <cstring>

namespace KOVPreferenceFileFormat {
namespace {
constexpr char kMagic[4] = {'K', 'O', 'V', 'P'};
constexpr size_t kChecksumSize = 4;

// Walks the bytes front to back; every read first checks what remains.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : next_(data), left_(size) {}
  size_t Left() const { return left_; }
  bool Bytes(size_t count, const uint8_t** out) {
    if (count > left_) return false;
    *out = next_;
    next_ += count;
    left_ -= count;
    return true;
  }
  bool U8(uint8_t* out) {
    const uint8_t* p;
    if (!Bytes(1, &p)) return false;
    *out = p[0];
    return true;
  }
  bool U32(uint32_t* out) {
    const uint8_t* p;
    if (!Bytes(4, &p)) return false;
    *out = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    return true;
  }

 private:
  const uint8_t* next_;
  size_t left_;
};

bool ParseValue(Reader* in, KOVPreferenceValue* value) {
  uint8_t kind;
  uint32_t count;
  if (!in->U8(&kind) || !in->U32(&count)) return false;
  const uint8_t* p;
  if (kind == static_cast<uint8_t>(KOVPreferenceValue::Kind::kInts)) {
    if (count > in->Left() / 4 || !in->Bytes(size_t{count} * 4, &p)) return false;
    value->kind = KOVPreferenceValue::Kind::kInts;
    value->ints.resize(count);
    for (uint32_t i = 0; i < count; ++i, p += 4) {
      uint32_t u =
          uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
      std::memcpy(&value->ints[i], &u, 4);  // two's complement, without overflow
    }
    return true;
  }
  if (kind == static_cast<uint8_t>(KOVPreferenceValue::Kind::kBytes)) {
    if (!in->Bytes(count, &p)) return false;
    value->kind = KOVPreferenceValue::Kind::kBytes;
    value->bytes.assign(p, p + count);
    return true;
  }
  return false;
}

bool ParseEntries(const uint8_t* data, size_t size, KOVPreferenceEntries* entries) {
  if (size < sizeof kMagic + 8 + kChecksumSize) return false;
  if (std::memcmp(data, kMagic, sizeof kMagic) != 0) return false;
  size_t body = size - kChecksumSize;
  Reader tail(data + body, kChecksumSize);
  uint32_t stored;
  if (!tail.U32(&stored) || stored != Checksum(data, body)) return false;

  Reader in(data + sizeof kMagic, body - sizeof kMagic);
  uint32_t version, count;
  if (!in.U32(&version) || version != kVersion || !in.U32(&count)) return false;
  const std::string* previous = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t keyLength;
    const uint8_t* key;
    if (!in.U32(&keyLength) || !in.Bytes(keyLength, &key)) return false;
    std::string name(reinterpret_cast<const char*>(key), keyLength);
    if (previous && !(*previous < name)) return false;
    KOVPreferenceValue value;
    if (!ParseValue(&in, &value)) return false;
    previous = &entries->emplace_hint(entries->end(), std::move(name), std::move(value))->first;
  }
  return in.Left() == 0;
}

// CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320) eight bytes at a time: table k gives
// the CRC of a byte followed by k zero bytes, so the eight lookups of one step are independent
// and their results combine by XOR. Tail bytes go one at a time through table 0, the classic
// byte-wise table; both ways give the same value. `crc` is the running state (all ones at the
// start, the checksum inverted), so that a whole can be checked in pieces.
uint32_t UpdateCrc(uint32_t crc, const uint8_t* data, size_t size) {
  static const auto tables = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k) {
      for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
  }();
  for (; size >= 8; data += 8, size -= 8) {
    const uint32_t low = crc ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                                uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24);
    crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
          tables[4][low >> 24] ^ tables[3][data[4]] ^ tables[2][data[5]] ^ tables[1][data[6]] ^
          tables[0][data[7]];
  }
  for (; size > 0; ++data, --size) crc = tables[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
  return crc;
}
constexpr uint32_t kCrcStart = 0xFFFFFFFFu;

// Gathers small parts into one piece; large values go to `write` as they are. The checksum
// follows every byte in the order handed over.
class Pieces {
 public:
  explicit Pieces(const KOVPreferencePieceWriter& write) : write_(write) {
    gathered_.reserve(kGathered);
  }
  void Small(const void* data, size_t size) {
    crc_ = UpdateCrc(crc_, static_cast<const uint8_t*>(data), size);
    gathered_.append(static_cast<const char*>(data), size);
    if (gathered_.size() >= kGathered) Flush();
  }
  void U32(uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    Small(b, 4);
  }
  void Large(const void* data, size_t size) {
    if (size < kLarge) return Small(data, size);
    Flush();
    crc_ = UpdateCrc(crc_, static_cast<const uint8_t*>(data), size);
    ok_ = ok_ && write_(data, size);
  }
  // The checksum of everything before it, then the last piece. True when every piece went.
  bool Finish() {
    const uint32_t checksum = crc_ ^ kCrcStart;
    U32(checksum);
    Flush();
    return ok_;
  }

 private:
  static constexpr size_t kGathered = 4096;
  static constexpr size_t kLarge = 1024;
  void Flush() {
    if (!gathered_.empty()) ok_ = ok_ && write_(gathered_.data(), gathered_.size());
    gathered_.clear();
  }
  const KOVPreferencePieceWriter& write_;
  std::string gathered_;
  uint32_t crc_ = kCrcStart;
  bool ok_ = true;
};
}  // namespace

uint32_t Checksum(const uint8_t* data, size_t size) {
  return UpdateCrc(kCrcStart, data, size) ^ kCrcStart;
}

bool Parse(const uint8_t* data, size_t size, KOVPreferenceEntries* entries) {
  entries->clear();
  if (ParseEntries(data, size, entries)) return true;
  entries->clear();
  return false;
}

size_t SerializedSize(const KOVPreferenceEntries& entries) {
  size_t size = sizeof kMagic + 8 + kChecksumSize;
  for (const auto& [key, value] : entries) {
    size += 4 + key.size() + 1 + 4 +
            (value.kind == KOVPreferenceValue::Kind::kInts ? 4 * value.ints.size()
                                                           : value.bytes.size());
  }
  return size;
}

bool SerializeTo(const KOVPreferenceEntries& entries, const KOVPreferencePieceWriter& write) {
  Pieces out(write);
  out.Small(kMagic, sizeof kMagic);
  out.U32(kVersion);
  out.U32(static_cast<uint32_t>(entries.size()));
  for (const auto& [key, value] : entries) {
    out.U32(static_cast<uint32_t>(key.size()));
    out.Small(key.data(), key.size());
    const char kind = static_cast<char>(value.kind);
    out.Small(&kind, 1);
    if (value.kind == KOVPreferenceValue::Kind::kInts) {
      out.U32(static_cast<uint32_t>(value.ints.size()));
      for (int32_t v : value.ints) out.U32(static_cast<uint32_t>(v));
    } else {
      out.U32(static_cast<uint32_t>(value.bytes.size()));
      out.Large(value.bytes.data(), value.bytes.size());
    }
  }
  return out.Finish();
}

std::string Serialize(const KOVPreferenceEntries& entries) {
  // Made in one block of its exact size, never grown and copied.
  std::string out;
  out.reserve(SerializedSize(entries));
  SerializeTo(entries, [&out](const void* data, size_t size) {
    out.append(static_cast<const char*>(data), size);
    return true;
  });
  return out;
}
}  // namespace KOVPreferenceFileFormat
