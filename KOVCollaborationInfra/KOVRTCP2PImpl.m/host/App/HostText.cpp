#include "HostText.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {
// "\x" or "\u" and the hex digits of `value`, `bytes` bytes wide.
void AppendEscape(std::string& out, const char* escape, unsigned value, int bytes) {
  out += escape;
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    const auto byte = static_cast<unsigned char>(value >> shift);
    KOVAppendHex(out, &byte, 1);
  }
}
}  // namespace

void KOVHostAppendQuoted(std::string& out, const KOVUnicodeString& text) {
  out += '"';
  KOVForEachCharacter(text, [&](char32_t c, bool unpaired) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      AppendEscape(out, "\\x", static_cast<unsigned>(c), 1);
    } else if ((c >= 0x80 && c <= 0x9F) || unpaired) {
      AppendEscape(out, "\\u", static_cast<unsigned>(c), 2);
    } else {
      KOVAppendUtf8(out, c);
    }
  });
  out += '"';
}

std::string KOVHostQuote(const KOVUnicodeString& text) {
  std::string out;
  KOVHostAppendQuoted(out, text);
  return out;
}

std::string KOVHostWord(const KOVUnicodeString& text) {
  const char16_t* units = text.GetUnicode();
  // An empty text does not count as plain, so it comes out as a visible pair of quotes.
  bool plain = text.GetLengthInChar() > 0;
  for (int i = 0; plain && i < text.GetLengthInChar(); ++i) {
    const char16_t c = units[i];
    plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '.' || c == '-' || c == '@' || c == '+';
  }
  // The narrow form is used only after the loop has found nothing but ASCII, so no zero unit can
  // cut it short and no character needs converting.
  return plain ? std::string(text.ConvertToChar()) : KOVHostQuote(text);
}

std::string KOVHostOneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    size_t length = 0;
    // A sequence that is not well-formed UTF-8 is escaped byte by byte, like a control.
    if (!KOVUtf8DecodeOne(text.data() + i, text.size() - i, &c, &length)) length = 1;
    const bool escaped = length == 1
                             ? static_cast<unsigned char>(text[i]) >= 0x80 || c < 0x20 || c == 0x7F
                             : c >= 0x80 && c <= 0x9F;  // a C1 control
    if (escaped) {
      for (size_t k = 0; k < length; ++k) {
        AppendEscape(out, "\\x", static_cast<unsigned char>(text[i + k]), 1);
      }
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

bool KOVHostParseInt32(const std::string& text, int& out) {
  // strtol alone would skip leading spaces and take a "0x" prefix as 0.
  const size_t digits = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  // Demands a digit straight after the optional sign, so "-", "+ 5" and the empty text are refused
  // before strtol sees them.
  if (text.size() <= digits || !std::isdigit(static_cast<unsigned char>(text[digits]))) {
    return false;
  }
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The whole text must be the number: a zero byte inside it ends strtol's reading early.
  if (errno != 0 || end != text.c_str() + text.size() || value < INT_MIN || value > INT_MAX) {
    return false;
  }
  out = static_cast<int>(value);
  return true;
}
