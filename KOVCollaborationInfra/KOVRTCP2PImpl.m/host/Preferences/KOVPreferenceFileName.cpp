/*
 * Escapes a repository name byte by byte, shortens the result with a hash when it grows past the
 * limit, and appends the suffix; no state is kept, so a name maps to the same file in every
 * process.
 */
#include "KOVPreferenceFileName.h"

#include <cstdint>

namespace {
constexpr size_t kMaxEncoded = 180;
constexpr size_t kHashedPrefix = 120;
const char kHex[] = "0123456789ABCDEF";

bool Kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

uint64_t Fnv1a64(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}
}  // namespace

std::string KOVPreferenceFileName(const std::string& repositoryName) {
  std::string encoded;
  for (unsigned char c : repositoryName) {
    if (Kept(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  if (repositoryName.empty()) encoded = "%";
  if (encoded.size() > kMaxEncoded) {
    // An escape takes three characters, so one starting at index 118 fills 118 to 120 and would
    // lose its last digit; cut then drops to 118.
    size_t cut = kHashedPrefix;
    // Step back over a %XX that the cut would split.
    if (encoded[cut - 1] == '%') {
      cut -= 1;
    } else if (encoded[cut - 2] == '%') {
      cut -= 2;
    }
    encoded.resize(cut);
    encoded += '~';
    uint64_t hash = Fnv1a64(repositoryName);
    for (int shift = 60; shift >= 0; shift -= 4) encoded += kHex[(hash >> shift) & 0xF];
  }
  return encoded + ".kovprefs";
}
