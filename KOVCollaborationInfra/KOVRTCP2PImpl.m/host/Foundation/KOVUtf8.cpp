#include "KOVUtf8.h"

namespace kovutf8 {
namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Reads one code point at bytes[i], advancing i past what it consumed.
char32_t DecodeOne(const unsigned char* b, size_t count, size_t& i) {
  unsigned char lead = b[i++];
  if (lead < 0x80) return lead;
  int extra;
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
    if (i >= count || (b[i] & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (b[i++] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

// Reads one code point of UTF-16 at units[i], advancing i.
char32_t NextCodePoint(const std::u16string& units, size_t& i) {
  char32_t u = units[i++];
  if (u >= 0xD800 && u <= 0xDBFF && i < units.size() && units[i] >= 0xDC00 && units[i] <= 0xDFFF) {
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

std::u16string Decode(const char* bytes, size_t count) {
  std::u16string result;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < count) {
    char32_t cp = DecodeOne(b, count, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(cp));
    }
  }
  return result;
}

std::string Encode(const std::u16string& units) {
  std::string result;
  char buf[4];
  for (size_t i = 0; i < units.size();) result.append(buf, EncodeOne(NextCodePoint(units, i), buf));
  return result;
}

size_t EncodeInto(const std::u16string& units, char* out, size_t capacity) {
  size_t written = 0;
  char buf[4];
  for (size_t i = 0; i < units.size();) {
    size_t n = EncodeOne(NextCodePoint(units, i), buf);
    if (written + n > capacity) break;
    for (size_t k = 0; k < n; ++k) out[written + k] = buf[k];
    written += n;
  }
  return written;
}
}  // namespace kovutf8
