/*
 * Turns text into one printable trace line. KOVRTCP2PTraceArg does the work only when a sink wants
 * the line; KOVRTCP2PTraceText then converts the text to UTF-8 and passes the bytes on with their
 * count. KOVRTCP2PEscapeForTrace goes through them character by character, with DecodeOne telling
 * a whole character from a stray byte.
 */
#include "KOVRTCP2PTraceText.h"

#include <vector>

#include "KOVRTCTrace.h"

namespace {
const char kHex[] = "0123456789abcdef";

// Length of the well-formed UTF-8 character at bytes[0..left), and its code point; 0 when the
// bytes there do not start one (overlong forms, surrogates and values past U+10FFFF count as
// malformed).
size_t DecodeOne(const unsigned char* bytes, size_t left, char32_t* cp) {
  const unsigned char lead = bytes[0];
  size_t length;
  char32_t value, minimum;
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (length > left) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (bytes[i] & 0x3F);
  }
  // The minimum catches overlong forms: C0 80 decodes to 0, which is below 0x80, and is refused.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return length;
}

// Characters beyond ASCII that change how a line reads or where it ends.
bool IsInvisibleControl(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0x061C ||
         cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

void AppendByteEscape(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
}
}  // namespace

std::string KOVRTCP2PEscapeForTrace(const unsigned char* bytes, size_t count, size_t limit) {
  const size_t shown = count < limit ? count : limit;
  std::string out;
  out.reserve(shown);
  for (size_t i = 0; i < shown;) {
    char32_t cp = 0;
    // Decoding sees only the shown bytes, so a character cut by the limit counts as malformed: C3
    // A9 with a limit of 1 gives \xc3 [1 more bytes].
    const size_t length = DecodeOne(bytes + i, shown - i, &cp);
    if (length == 0) {
      // Only one byte is passed over, so that a good character after a broken one survives: E2 41
      // gives \xe2A.
      AppendByteEscape(out, bytes[i++]);
      continue;
    }
    switch (cp) {
      case '\\':
        // Doubled, so that a backslash followed by n in the text cannot be taken for an escaped
        // newline.
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          AppendByteEscape(out, static_cast<unsigned char>(cp));
        } else if (IsInvisibleControl(cp)) {
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0x0F];
        } else {
          out.append(reinterpret_cast<const char*>(bytes + i), length);
        }
    }
    i += length;
  }
  if (shown < count) out += " [" + std::to_string(count - shown) + " more bytes]";
  return out;
}

std::string KOVRTCP2PTraceText(const KOVUnicodeString& text) {
  // Four bytes always hold one UTF-16 unit's UTF-8 form; ConvertToChar would stop at U+0000.
  std::vector<char> utf8(4 * static_cast<size_t>(text.GetLengthInChar()) + 1);
  const int written = text.ConvertToUTF8(utf8.data(), static_cast<int>(utf8.size()));
  return KOVRTCP2PEscapeForTrace(reinterpret_cast<const unsigned char*>(utf8.data()),
                                 static_cast<size_t>(written));
}

std::string KOVRTCP2PTraceArg(int level, int severity, const KOVUnicodeString& text) {
  return KOVRTCTrace::Wants(level, severity) ? KOVRTCP2PTraceText(text) : std::string();
}
