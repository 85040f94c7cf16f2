#include "EventJson.h"

#include <algorithm>
#include <charconv>

#include "HostText.h"

namespace {
const char kDigits[] = "0123456789abcdef";
const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Whether the ASCII character `c` stands for itself inside a JSON string.
bool IsPlain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Appends the ASCII character `c` as it stands inside a JSON string.
void AppendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      if (c < 0x20) {
        out += "\\u00";
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
      } else {
        out += static_cast<char>(c);
      }
  }
}

void AppendHex(std::string& out, const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
}

// Whether `byte` may follow `lead` as the second byte of a well-formed sequence: the ranges
// that rule out overlong forms, surrogates and values past U+10FFFF.
bool GoodSecond(unsigned char lead, unsigned char byte) {
  switch (lead) {
    case 0xE0:
      return byte >= 0xA0 && byte <= 0xBF;
    case 0xED:
      return byte >= 0x80 && byte <= 0x9F;
    case 0xF0:
      return byte >= 0x90 && byte <= 0xBF;
    case 0xF4:
      return byte >= 0x80 && byte <= 0x8F;
    default:
      return (byte & 0xC0) == 0x80;
  }
}
}  // namespace

void KOVHostJsonWriter::Separate() {
  if (needsComma_) out_ += ',';
}

KOVHostJsonWriter& KOVHostJsonWriter::Key(std::string_view key) {
  Text(key);
  out_ += ':';
  needsComma_ = false;
  return *this;
}

KOVHostJsonWriter& KOVHostJsonWriter::Text(const KOVUnicodeString& text) {
  Separate();
  const char16_t* units = text.GetUnicode();
  const size_t count = static_cast<size_t>(text.GetLengthInChar());
  // Written in place: at most six bytes a unit (\u00XX; a character beyond the basic plane
  // takes four for its two units), and the quotes.
  const size_t start = out_.size();
  out_.resize(start + 6 * count + 2);
  char* at = &out_[start];
  *at++ = '"';
  for (size_t i = 0; i < count; ++i) {
    const char32_t c = units[i];
    if (c < 0x80 && IsPlain(static_cast<unsigned char>(c))) {
      *at++ = static_cast<char>(c);
      continue;
    }
    std::string piece;
    if (c < 0x80) {
      AppendEscaped(piece, static_cast<unsigned char>(c));
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
               units[i + 1] <= 0xDFFF) {
      KOVHostAppendUtf8(piece, 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      piece = kReplacement;  // unpaired
    } else {
      KOVHostAppendUtf8(piece, c);
    }
    at = std::copy(piece.begin(), piece.end(), at);
  }
  *at++ = '"';
  out_.resize(static_cast<size_t>(at - out_.data()));
  needsComma_ = true;
  return *this;
}

KOVHostJsonWriter& KOVHostJsonWriter::Text(std::string_view utf8) {
  Separate();
  out_ += '"';
  size_t i = 0;
  while (i < utf8.size()) {
    // A run of ASCII that needs no escape goes over whole.
    size_t plain = i;
    while (plain < utf8.size() && IsPlain(static_cast<unsigned char>(utf8[plain]))) ++plain;
    out_.append(utf8, i, plain - i);
    i = plain;
    if (i == utf8.size()) break;
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      AppendEscaped(out_, lead);
      ++i;
      continue;
    }
    const size_t length = static_cast<size_t>(KOVHostUtf8SequenceLength(lead));
    size_t good = 1;  // the lead and the bytes found to continue it
    while (good < length && i + good < utf8.size() &&
           (good == 1 ? GoodSecond(lead, static_cast<unsigned char>(utf8[i + 1]))
                      : (static_cast<unsigned char>(utf8[i + good]) & 0xC0) == 0x80)) {
      ++good;
    }
    if (good == length) {
      out_.append(utf8, i, length);
    } else {
      // The ill-formed piece is replaced; the byte that broke it is read again on its own.
      out_ += kReplacement;
    }
    i += good;
  }
  out_ += '"';
  needsComma_ = true;
  return *this;
}

KOVHostJsonWriter& KOVHostJsonWriter::Number(long long value) {
  Separate();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
  needsComma_ = true;
  return *this;
}

KOVHostJsonWriter& KOVHostJsonWriter::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  needsComma_ = true;
  return *this;
}

KOVHostJsonWriter& KOVHostJsonWriter::Null() {
  Separate();
  out_ += "null";
  needsComma_ = true;
  return *this;
}

KOVHostJsonWriter& KOVHostJsonWriter::Hex(const unsigned char* bytes, size_t count) {
  Separate();
  out_ += '"';
  AppendHex(out_, bytes, count);
  out_ += '"';
  needsComma_ = true;
  return *this;
}

KOVHostJsonWriter& KOVHostJsonWriter::Open(char bracket) {
  Separate();
  out_ += bracket;
  needsComma_ = false;
  return *this;
}

KOVHostJsonWriter& KOVHostJsonWriter::Close(char bracket) {
  out_ += bracket;
  needsComma_ = true;
  return *this;
}

KOVHostJsonWriter& KOVHostJsonWriter::Members(std::string_view members) {
  if (members.empty()) return *this;
  Separate();
  out_ += members;
  needsComma_ = true;
  return *this;
}

nlohmann::ordered_json KOVHostJsonText(const KOVUnicodeString& text) {
  return nlohmann::ordered_json(KOVHostUtf8(text));
}

std::string KOVHostJsonMembers(const nlohmann::ordered_json& fields) {
  const std::string object =
      fields.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return object.size() > 2 ? object.substr(1, object.size() - 2) : std::string();
}

std::string KOVHostHex(const unsigned char* bytes, size_t count) {
  std::string out;
  out.reserve(count * 2);
  AppendHex(out, bytes, count);
  return out;
}
