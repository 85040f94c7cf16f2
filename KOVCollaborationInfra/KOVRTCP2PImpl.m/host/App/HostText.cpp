#include "HostText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {
bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Calls `each(code point, is unpaired surrogate)` for every character of `text`.
template <typename Each>
void ForEachCharacter(const KOVUnicodeString& text, Each each) {
  const char16_t* units = text.GetUnicode();
  const int count = text.GetLengthInChar();
  for (int i = 0; i < count; ++i) {
    const char32_t c = units[i];
    if (IsHighSurrogate(c) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
      each(0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00), false);
      ++i;
    } else {
      each(c, IsHighSurrogate(c) || IsLowSurrogate(c));
    }
  }
}
}  // namespace

int KOVHostUtf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

void KOVHostAppendFormatted(std::string& out, const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

int KOVHostHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void KOVHostAppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string KOVHostUtf8(const KOVUnicodeString& text) {
  // Four bytes per unit always suffice; the count is kept within what the call takes.
  const size_t room = std::min<size_t>(4 * static_cast<size_t>(text.GetLengthInChar()), INT_MAX);
  std::string out(room, '\0');
  out.resize(static_cast<size_t>(text.ConvertToUTF8(out.data(), static_cast<int>(room))));
  return out;
}

bool KOVHostIsUtf8(const std::string& bytes, size_t* where) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const int length = KOVHostUtf8SequenceLength(lead);
    bool good = length > 0 && i + static_cast<size_t>(length) <= bytes.size();
    for (int k = 1; good && k < length; ++k) {
      good = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    if (good && length >= 3) {
      // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      if (lead == 0xE0) good = second >= 0xA0;
      if (lead == 0xED) good = second <= 0x9F;
      if (lead == 0xF0) good = second >= 0x90;
      if (lead == 0xF4) good = second <= 0x8F;
    }
    if (!good) {
      if (where) *where = i;
      return false;
    }
    i += static_cast<size_t>(length);
  }
  return true;
}

KOVUnicodeString KOVHostString(const std::string& bytes) {
  KOVUnicodeString text;
  text.BuildFromUTF8(bytes.data(), static_cast<int>(bytes.size()));
  return text;
}

void KOVHostAppendQuoted(std::string& out, const KOVUnicodeString& text) {
  out += '"';
  ForEachCharacter(text, [&](char32_t c, bool unpaired) {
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
      KOVHostAppendFormatted(out, "\\x%02x", static_cast<unsigned>(c));
    } else if ((c >= 0x80 && c <= 0x9F) || unpaired) {
      KOVHostAppendFormatted(out, "\\u%04x", static_cast<unsigned>(c));
    } else {
      KOVHostAppendUtf8(out, c);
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
  bool plain = text.GetLengthInChar() > 0;
  for (int i = 0; plain && i < text.GetLengthInChar(); ++i) {
    const char16_t c = units[i];
    plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '.' || c == '-' || c == '@' || c == '+';
  }
  return plain ? std::string(text.ConvertToChar()) : KOVHostQuote(text);
}

std::string KOVHostOneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = static_cast<size_t>(KOVHostUtf8SequenceLength(byte));
    // A sequence that is not well-formed UTF-8 is escaped byte by byte, like a control.
    if (length == 0 || !KOVHostIsUtf8(text.substr(i, length))) length = 0;
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (length == 0 || byte < 0x20 || byte == 0x7F || c1) {
      const size_t escaped = length == 0 ? 1 : length;
      for (size_t k = 0; k < escaped; ++k) {
        KOVHostAppendFormatted(out, "\\x%02x", static_cast<unsigned char>(text[i + k]));
      }
      i += escaped;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

bool KOVHostParseInt32(const std::string& text, int& out) {
  // strtol alone would skip leading spaces and take a "0x" prefix as 0.
  const size_t digits = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (text.size() <= digits || !std::isdigit(static_cast<unsigned char>(text[digits]))) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The whole text must be the number: a zero byte inside it ends strtol's reading early.
  if (errno != 0 || end != text.c_str() + text.size() || value < INT_MIN || value > INT_MAX) {
    return false;
  }
  out = static_cast<int>(value);
  return true;
}
