/*
 * Appends JSON text straight to the caller's string, with one flag, needsComma_, as the only state
 * between calls. Each value first calls Separate and then sets the flag; Key and an opening
 * bracket clear it, so that what follows them gets no comma. No stack of open brackets is needed,
 * because closing one always leaves a finished value behind. The two functions at the end serve
 * records built as JSON library objects, whose members can then be inserted with Members.
 */
#include "EventJson.h"

#include <algorithm>
#include <charconv>

#include "KOVText.h"

namespace {
const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Whether the ASCII character `c` stands for itself inside a JSON string.
bool IsPlain(char32_t c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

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
        KOVAppendHex(out, &c, 1);
      } else {
        out += static_cast<char>(c);
      }
  }
}
}  // namespace

void KOVHostJsonWriter::Separate() {
  if (needsComma_) out_ += ',';
}

KOVHostJsonWriter& KOVHostJsonWriter::Key(std::string_view key) {
  Text(key);
  out_ += ':';
  // Text has just set the flag as after any value; it is cleared so that no comma comes between
  // the colon and the value.
  needsComma_ = false;
  return *this;
}

KOVHostJsonWriter& KOVHostJsonWriter::Text(const KOVUnicodeString& text) {
  Separate();
  // Written in place: at most six bytes a unit (\u00XX; a character beyond the basic plane
  // takes four for its two units), and the quotes.
  const size_t start = out_.size();
  // Three units reserve 3 * 6 + 2 = 20 bytes, the most they can need. `at` points into this space,
  // so nothing may append to out_ until the final resize cuts off what was not used.
  out_.resize(start + 6 * static_cast<size_t>(text.GetLengthInChar()) + 2);
  char* at = &out_[start];
  *at++ = '"';
  KOVForEachCharacter(text, [&at](char32_t c, bool unpaired) {
    if (IsPlain(c)) {
      *at++ = static_cast<char>(c);
    } else if (c < 0x80) {
      // Escaped into a string of its own, since AppendEscaped appends and would write behind the
      // reserved space.
      std::string escaped;
      AppendEscaped(escaped, static_cast<unsigned char>(c));
      at = std::copy(escaped.begin(), escaped.end(), at);
    } else {
      at += KOVUtf8EncodeOne(unpaired ? 0xFFFD : c, at);
    }
  });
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
    char32_t ignored;
    size_t length;
    // `length` is used after success and failure alike: it covers the whole character, or just the
    // malformed piece that one U+FFFD replaces.
    if (KOVUtf8DecodeOne(utf8.data() + i, utf8.size() - i, &ignored, &length,
                         KOVUtf8Malformed::MaximalSubpart)) {
      out_.append(utf8, i, length);
    } else {
      out_ += kReplacement;  // the byte that broke the piece is read again on its own
    }
    i += length;
  }
  out_ += '"';
  needsComma_ = true;
  return *this;
}

KOVHostJsonWriter& KOVHostJsonWriter::Number(long long value) {
  Separate();
  // Enough for the longest value, 19 digits and a sign; to_chars writes no terminating null, hence
  // the explicit end.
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
  KOVAppendHex(out_, bytes, count);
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
  // Returning before Separate avoids a stray comma when there is nothing to insert.
  if (members.empty()) return *this;
  Separate();
  out_ += members;
  needsComma_ = true;
  return *this;
}

nlohmann::ordered_json KOVHostJsonText(const KOVUnicodeString& text) {
  return nlohmann::ordered_json(KOVUtf8Of(text));
}

std::string KOVHostJsonMembers(const nlohmann::ordered_json& fields) {
  const std::string object =
      fields.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // Strips the outer braces: {"a":1} becomes "a":1, and an empty object, just two characters,
  // becomes an empty string.
  return object.size() > 2 ? object.substr(1, object.size() - 2) : std::string();
}
