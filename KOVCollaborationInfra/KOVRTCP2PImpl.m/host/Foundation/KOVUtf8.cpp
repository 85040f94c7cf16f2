/*
 * Converts between UTF-8 and UTF-16 into buffers the caller owns, and reports how many units or
 * bytes were written. Decode and EncodeInto both try a block of ASCII first and otherwise move one
 * code point at a time, advancing an input index and an output count side by side. Malformed input
 * does not stop a conversion; it turns into U+FFFD. EncodedLength walks the same units without
 * writing, so its surrogate rules have to stay in step with those of NextCodePoint and EncodeOne.
 */
#include "KOVUtf8.h"

#include <cstdint>
#include <cstring>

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

// Reads one code point at bytes[i], advancing i past what it consumed.
char32_t DecodeOne(const unsigned char* b, size_t count, size_t& i) {
  unsigned char lead = b[i++];
  if (lead < 0x80) return lead;
  int extra;
  // min is the smallest value that needs this length, which exposes overlong forms: C0 AF yields
  // 0x2F, below 0x80.
  char32_t cp, min;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks the sequence is not consumed, so E6 97 41 gives U+FFFD and then a
    // normal A.
    if (i >= count || (b[i] & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (b[i++] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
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

size_t EncodeOne(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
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
    char32_t cp = DecodeOne(b, count, i);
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
    // written never exceeds capacity, so the unsigned subtraction cannot wrap.
    if (length - i >= 4 && capacity - written >= 4 && FourAsciiUnits(units + i)) {
      for (int k = 0; k < 4; ++k) out[written + k] = static_cast<char>(units[i + k]);
      i += 4;
      written += 4;
      continue;
    }
    const size_t n = EncodeOne(NextCodePoint(units, length, i), buf);
    // Stops before a character that would be split; shorter characters after it are not tried
    // either.
    if (n > capacity - written) break;
    std::memcpy(out + written, buf, n);
    written += n;
  }
  return written;
}
}  // namespace kovutf8
