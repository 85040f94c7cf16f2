// The byte form of a preference repository file. All numbers are little-endian:
//
//   magic "KOVP" | version u32 (1) | entry count u32
//   per entry, keys in strictly increasing byte order:
//     key length u32 | key bytes | kind u8 (1 ints, 2 bytes) | value count u32 |
//     values (ints as 32-bit two's complement, 4 bytes each; bytes as they are)
//   CRC-32 (IEEE 802.3) u32 of every byte before it
//
// Because keys are ordered and nothing is optional, each set of entries has exactly one byte
// form: Serialize(Parse(bytes)) == bytes whenever Parse succeeds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KOVPreferences_export.h"

struct KOVPreferenceValue {
  enum class Kind : uint8_t { kInts = 1, kBytes = 2 };
  Kind kind = Kind::kInts;
  std::vector<int32_t> ints;   // used when kind is kInts
  std::vector<uint8_t> bytes;  // used when kind is kBytes
  bool operator==(const KOVPreferenceValue& o) const {
    return kind == o.kind && ints == o.ints && bytes == o.bytes;
  }
};

using KOVPreferenceEntries = std::map<std::string, KOVPreferenceValue>;

namespace KOVPreferenceFileFormat {
constexpr uint32_t kVersion = 1;

// Fills `*entries` from a whole file. False when the bytes are damaged in any way (magic,
// version, checksum, a length beyond the data, unknown kind, keys out of order, bytes left
// over); then `*entries` is left empty. Never reads outside [data, data + size) and never
// allocates more than the data can hold.
KOVPREFERENCES_EXPORT bool Parse(const uint8_t* data, size_t size, KOVPreferenceEntries* entries);

// The whole file for `entries`, checksum included.
KOVPREFERENCES_EXPORT std::string Serialize(const KOVPreferenceEntries& entries);

// The same file handed to `write` in pieces, in order, their concatenation being what
// Serialize returns: the small parts gathered, each large stored value's bytes straight from
// `entries`, so that no image of the whole file is made. Stops at the first piece `write`
// refuses (answers false) and returns false; true when every piece went.
using KOVPreferencePieceWriter = std::function<bool(const void* data, size_t size)>;
KOVPREFERENCES_EXPORT bool SerializeTo(const KOVPreferenceEntries& entries,
                                       const KOVPreferencePieceWriter& write);
// How many bytes the file for `entries` takes.
KOVPREFERENCES_EXPORT size_t SerializedSize(const KOVPreferenceEntries& entries);

// CRC-32 of `size` bytes, as stored in the last four bytes of a file.
KOVPREFERENCES_EXPORT uint32_t Checksum(const uint8_t* data, size_t size);
}  // namespace KOVPreferenceFileFormat
