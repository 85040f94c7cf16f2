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

void PutU32(std::string* out, uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  out->append(b, 4);
}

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
}  // namespace

// CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320) eight bytes at a time: table k gives
// the CRC of a byte followed by k zero bytes, so the eight lookups of one step are independent
// and their results combine by XOR. Tail bytes go one at a time through table 0, the classic
// byte-wise table; both ways give the same value.
uint32_t Checksum(const uint8_t* data, size_t size) {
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
  uint32_t crc = 0xFFFFFFFFu;
  for (; size >= 8; data += 8, size -= 8) {
    const uint32_t low = crc ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                                uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24);
    crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
          tables[4][low >> 24] ^ tables[3][data[4]] ^ tables[2][data[5]] ^ tables[1][data[6]] ^
          tables[0][data[7]];
  }
  for (; size > 0; ++data, --size) crc = tables[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

bool Parse(const uint8_t* data, size_t size, KOVPreferenceEntries* entries) {
  entries->clear();
  if (ParseEntries(data, size, entries)) return true;
  entries->clear();
  return false;
}

std::string Serialize(const KOVPreferenceEntries& entries) {
  // The exact size first: the image is made in one block, never grown and copied.
  size_t size = sizeof kMagic + 8 + kChecksumSize;
  for (const auto& [key, value] : entries) {
    size += 4 + key.size() + 1 + 4 +
            (value.kind == KOVPreferenceValue::Kind::kInts ? 4 * value.ints.size()
                                                           : value.bytes.size());
  }
  std::string out;
  out.reserve(size);
  out.append(kMagic, sizeof kMagic);
  PutU32(&out, kVersion);
  PutU32(&out, static_cast<uint32_t>(entries.size()));
  for (const auto& [key, value] : entries) {
    PutU32(&out, static_cast<uint32_t>(key.size()));
    out += key;
    out += static_cast<char>(value.kind);
    if (value.kind == KOVPreferenceValue::Kind::kInts) {
      PutU32(&out, static_cast<uint32_t>(value.ints.size()));
      for (int32_t v : value.ints) PutU32(&out, static_cast<uint32_t>(v));
    } else {
      PutU32(&out, static_cast<uint32_t>(value.bytes.size()));
      out.append(value.bytes.begin(), value.bytes.end());
    }
  }
  PutU32(&out, Checksum(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
  return out;
}
}  // namespace KOVPreferenceFileFormat
