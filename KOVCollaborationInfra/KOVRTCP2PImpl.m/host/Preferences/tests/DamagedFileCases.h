// Damaged forms of one small, valid repository file, shared by the parser and repository
// tests. "Resealed" cases carry a correct checksum, so only the structural checks catch them.
#pragma once
#include <climits>
#include <string>
#include <vector>

#include "KOVPreferenceFileFormat.h"
#include "PreferenceTestSupport.h"

namespace kovprefs_test {

// alpha = ints {1, -2, INT_MAX}, beta = bytes "xyz". Layout (offsets):
//   0 magic | 4 version | 8 entry count |
//   12 key length | 16 "alpha" | 21 kind | 22 value count | 26 three ints |
//   38 key length | 42 "beta"  | 46 kind | 47 value count | 51 "xyz" |
//   54 checksum | 58 end
inline KOVPreferenceEntries SampleEntries() {
  return {{"alpha", Ints({1, -2, INT_MAX})}, {"beta", Bytes("xyz")}};
}
inline std::string SampleFile() { return KOVPreferenceFileFormat::Serialize(SampleEntries()); }

struct DamageCase {
  std::string name;
  std::string bytes;
};

inline std::string Resealed(std::string bytes) {
  uint32_t crc = KOVPreferenceFileFormat::Checksum(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                   bytes.size() - 4);
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
  return bytes;
}

inline std::vector<DamageCase> DamageCases() {
  const std::string sample = SampleFile();
  auto flipped = [&](size_t at) {
    std::string b = sample;
    b[at] ^= 0x01;
    return b;
  };
  auto withU32 = [&](size_t at, uint32_t value) {
    std::string b = sample;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
    return Resealed(b);
  };
  auto withByte = [&](size_t at, char value) {
    std::string b = sample;
    b[at] = value;
    return Resealed(b);
  };
  std::string duplicate =
      KOVPreferenceFileFormat::Serialize({{"beta", Bytes("1")}, {"betb", Bytes("2")}});
  // Entries of 14 bytes from offset 12; the second key is at 30..33: "betb" becomes "beta".
  duplicate[33] = 'a';
  std::string trailing = sample;
  trailing.insert(54, 1, '\0');

  std::vector<DamageCase> cases = {
      {"flipped magic", flipped(0)},
      {"flipped version", flipped(4)},
      {"flipped entry count", flipped(8)},
      {"flipped key length", flipped(12)},
      {"flipped key byte", flipped(17)},
      {"flipped kind", flipped(21)},
      {"flipped value count", flipped(22)},
      {"flipped integer", flipped(30)},
      {"flipped second key length", flipped(38)},
      {"flipped byte value", flipped(52)},
      {"flipped checksum", flipped(57)},
      {"wrong magic, resealed", withByte(0, 'X')},
      {"version 2, resealed", withU32(4, 2)},
      {"version 0, resealed", withU32(4, 0)},
      {"one entry too many, resealed", withU32(8, 3)},
      {"huge entry count, resealed", withU32(8, 0xFFFFFFFFu)},
      {"one entry too few, resealed", withU32(8, 1)},
      {"huge key length, resealed", withU32(12, 0xFFFFFFF0u)},
      {"key length one too long, resealed", withU32(12, 6)},
      {"huge integer count, resealed", withU32(22, 0x7FFFFFFFu)},
      {"huge byte count, resealed", withU32(47, 0xFFFFFFFFu)},
      {"unknown kind, resealed", withByte(21, 3)},
      {"kind zero, resealed", withByte(46, 0)},
      {"keys out of order, resealed", withByte(16, 'z')},
      {"duplicate keys, resealed", Resealed(duplicate)},
      {"trailing byte, resealed", Resealed(trailing)},
  };
  for (size_t length : {0, 3, 4, 11, 15, 16, 30, 54, 57}) {
    cases.push_back({"truncated to " + std::to_string(length), sample.substr(0, length)});
  }
  return cases;
}

}  // namespace kovprefs_test
