#include "KOVUtf8.h"

#include <cstdint>
#include <cstring>

#include "KOVText.h"

namespace kovutf8 {
namespace {
constexpr char32_t kReplacement = 0xFFFD;

// True when the eight bytes at b are ASCII.
bool EightAsciiBytes(const unsigned char* b) {
  // Copying through memcpy keeps the read valid at any alignment; the caller must have checked
  // that eight bytes remain.
  uint64_t eight;
  std::memcpy(&eight, b, 8);
  return (eight & 0x8080808080808080ull) == 0;
}

// True when the four units at u are ASCII (each unit a 16-bit lane, whatever the byte order).
bool FourAsciiUnits(const char16_t* u) {
  uint64_t four;
  std::memcpy(&four, u, 8);
  // Only bits 0 to 6 of a lane may be set: 0x0041 passes, while 0x00E9 keeps bit 7 and fails.
  return (four & 0xFF80FF80FF80FF80ull) == 0;
}

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Reads one code point of UTF-16 at units[i], advancing i.
char32_t NextCodePoint(const char16_t* units, size_t length, size_t& i) {
  char32_t u = units[i++];
  if (IsHighSurrogate(u) && i < length && IsLowSurrogate(units[i])) {
    // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return 0x10000 + ((u - 0xD800) << 10) + (units[i++] - 0xDC00);
  }
  if (u >= 0xD800 && u <= 0xDFFF) return kReplacement;
  return u;
}

}  // namespace

size_t Decode(const char* bytes, size_t count, char16_t* out) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0, written = 0;
  while (i < count) {
    if (count - i >= 8 && EightAsciiBytes(b + i)) {
      for (int k = 0; k < 8; ++k) out[written + k] = b[i + k];
      i += 8;
      written += 8;
      continue;
    }
    char32_t cp;
    size_t length;
    if (!KOVUtf8DecodeOne(bytes + i, count - i, &cp, &length)) cp = kReplacement;
    i += length;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[written++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[written++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[written++] = static_cast<char16_t>(cp);
    }
  }
  return written;
}

size_t EncodedLength(const char16_t* units, size_t length) {
  size_t bytes = 0;
  for (size_t i = 0; i < length; ++i) {
    const char16_t u = units[i];
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (IsHighSurrogate(u) && i + 1 < length && IsLowSurrogate(units[i + 1])) {
      bytes += 4;
      // Steps over the low half, which would otherwise be counted again as a lone surrogate.
      ++i;
    } else {
      bytes += 3;  // the rest of the BMP, and lone surrogates as U+FFFD
    }
  }
  return bytes;
}

size_t EncodeInto(const char16_t* units, size_t length, char* out, size_t capacity) {
  size_t i = 0, written = 0;
  char buf[4];
  while (i < length) {
    if (length - i >= 4 && capacity - written >= 4 && FourAsciiUnits(units + i)) {
      for (int k = 0; k < 4; ++k) out[written + k] = static_cast<char>(units[i + k]);
      i += 4;
      written += 4;
      continue;
    }
    const size_t n = KOVUtf8EncodeOne(NextCodePoint(units, length, i), buf);
    if (n > capacity - written) break;
    std::memcpy(out + written, buf, n);
    written += n;
  }
  return written;
}
}  // namespace kovutf8
