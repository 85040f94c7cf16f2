/*
 * Percent-encodes a repository name into a file name, replacing the tail of an overlong encoding
 * with a hash of the raw name.
 */
#include "KOVPreferenceFileName.h"

#include <cstdint>

#include "KOVText.h"

namespace {
constexpr size_t kMaxEncoded = 180;
constexpr size_t kHashedPrefix = 120;

bool Kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

uint64_t Fnv1a64(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  // Unsigned arithmetic wraps modulo 2^64, which FNV-1a relies on.
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}
}  // namespace

std::string KOVPreferenceFileName(const std::string& repositoryName) {
  std::string encoded = KOVPercentEncode(repositoryName, Kept);
  if (repositoryName.empty()) encoded = "%";
  if (encoded.size() > kMaxEncoded) {
    // A '%' at index 119 moves the cut to 119, one at 118 to 118; one at 117 ends its escape
    // exactly at 120.
    size_t cut = kHashedPrefix;
    // Step back over a %XX that the cut would split.
    if (encoded[cut - 1] == '%') {
      cut -= 1;
    } else if (encoded[cut - 2] == '%') {
      cut -= 2;
    }
    encoded.resize(cut);
    encoded += '~';
    const uint64_t hash = Fnv1a64(repositoryName);
    unsigned char bigEndian[8];
    // Most significant byte first, whatever the host's byte order.
    for (int i = 0; i < 8; ++i) bigEndian[i] = static_cast<unsigned char>(hash >> (56 - 8 * i));
    KOVAppendHex(encoded, bigEndian, sizeof bigEndian, KOVHexCase::Upper);
  }
  return encoded + ".kovprefs";
}
