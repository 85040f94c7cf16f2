/*
 * Turns text into bytes and back in several forms: UTF-8, hex digits, percent-encoding and escaped
 * trace text. The functions share no changing state, only two constant digit tables, so they need
 * no order of calls. Whole-text checking steps through the bytes by the length that the
 * one-character decoder reports, and both escaping functions write their digits through the hex
 * appender. The hex and percent decoders build their result aside and swap it in at the end, so a
 * refused input leaves the caller's object as it was.
 */
#include "KOVText.h"

#include <algorithm>
#include <climits>

namespace {
const char kLowerDigits[] = "0123456789abcdef";
const char kUpperDigits[] = "0123456789ABCDEF";

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes at `b` (`size` > 0 there) that start a well-formed sequence: all of it when it is
// one, else its maximal subpart (at least one byte). The second byte's range rules out
// overlong forms, surrogates and values past U+10FFFF.
size_t WellFormedStart(const unsigned char* b, size_t size) {
  const unsigned char lead = b[0];
  const size_t length = static_cast<size_t>(KOVUtf8SequenceLength(lead));
  unsigned char low = 0x80, high = 0xBF;
  // Each bound excludes one kind of bad value: E0 9F would give a value below U+0800, ED A0 a
  // surrogate, F0 8F a value below U+10000, and F4 90 one past U+10FFFF.
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  size_t good = 1;
  // Only the byte right after the lead has the narrowed range; later ones take 80 to BF. For F0 90
  // 41 the count stops at 2, as 41 is no continuation byte.
  while (good < length && good < size && b[good] >= (good == 1 ? low : 0x80) &&
         b[good] <= (good == 1 ? high : 0xBF)) {
    ++good;
  }
  return good;
}
}  // namespace

// --- UTF-8

int KOVUtf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool KOVUtf8DecodeOne(const char* bytes, size_t size, char32_t* codePoint, size_t* length,
                      KOVUtf8Malformed span) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char lead = b[0];
  *length = 1;
  if (lead < 0x80) {
    *codePoint = lead;
    return true;
  }
  if (span == KOVUtf8Malformed::MaximalSubpart) {
    const size_t good = WellFormedStart(b, size);
    // A byte that starts no sequence has length 0 while the count is at least 1, so it lands here
    // too and spans one byte. E0 80 80 gives 1 against 3, so each of its bytes is reported on its
    // own.
    if (good != static_cast<size_t>(KOVUtf8SequenceLength(lead))) {
      *length = good;
      return false;
    }
    // Well-formed: the decoding below takes it whole.
  }
  // Announced: the span of a malformed sequence follows the lead's bit pattern, so that an
  // overlong form or a value past U+10FFFF counts as one character that is wrong.
  size_t extra;
  char32_t value, minimum;
  if ((lead & 0xE0) == 0xC0) {
    // C0 and C1 pass this pattern as well; the minimum turns them down after their continuation
    // byte has been counted. C0 80 is thus one malformed character of two bytes.
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;  // a continuation byte, or F8..FF
  }
  for (size_t k = 1; k <= extra; ++k) {
    // The length already covers the bytes accepted so far and not the one that broke the sequence.
    // E2 82 41 reports 2, so the caller reads 41 next as a character of its own.
    if (k >= size || !IsContinuation(b[k])) return false;
    value = (value << 6) | (b[k] & 0x3F);
    *length = k + 1;
  }
  // By now the length spans the whole sequence, so a value refused here is skipped in one step. F5
  // 80 80 80 decodes to 0x140000 and counts as four bytes; the code point is left unwritten.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *codePoint = value;
  return true;
}

bool KOVIsUtf8(const char* bytes, size_t size, size_t* where) {
  size_t i = 0;
  while (i < size) {
    char32_t ignored;
    size_t length;
    // The length is at least 1 on success, so the loop moves forward and ends. Empty input never
    // enters it and counts as well-formed.
    if (!KOVUtf8DecodeOne(bytes + i, size - i, &ignored, &length)) {
      if (where) *where = i;
      return false;
    }
    i += length;
  }
  return true;
}

size_t KOVUtf8EncodeOne(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    // The lead takes the top four bits and each following byte six more: U+20AC becomes E2 82 AC.
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void KOVAppendUtf8(std::string& out, char32_t c) {
  char encoded[4];
  // The encoder runs while the arguments are evaluated, so the buffer is filled before append
  // reads it.
  out.append(encoded, KOVUtf8EncodeOne(c, encoded));
}

std::string KOVCutUtf8(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // This index is valid because the text is longer than the limit. With the bytes 61 E2 82 AC and
  // a limit of 3, the cut moves from 3 to 1 and only 61 stays.
  size_t cut = maxBytes;
  // text[cut] is the first byte left out; while it continues a character, that character
  // started before the cut and goes too. A character has at most three continuation bytes.
  for (int steps = 0; cut > 0 && steps < 3 && IsContinuation(static_cast<unsigned char>(text[cut]));
       ++steps) {
    --cut;
  }
  return text.substr(0, cut);
}

std::string KOVUtf8Of(const KOVUnicodeString& text) {
  // Four bytes per unit always suffice; the count is kept within what the call takes.
  const size_t room = std::min<size_t>(4 * static_cast<size_t>(text.GetLengthInChar()), INT_MAX);
  std::string out(room, '\0');
  // The buffer starts at its largest possible need and shrinks to the count of bytes really
  // written.
  out.resize(static_cast<size_t>(text.ConvertToUTF8(out.data(), static_cast<int>(room))));
  return out;
}

KOVUnicodeString KOVStringOfUtf8(const std::string& bytes) {
  KOVUnicodeString text;
  text.BuildFromUTF8(bytes.data(), static_cast<int>(bytes.size()));
  return text;
}

// --- Hex

void KOVAppendHex(std::string& out, const void* bytes, size_t size, KOVHexCase letters) {
  const char* digits = letters == KOVHexCase::Lower ? kLowerDigits : kUpperDigits;
  const auto* b = static_cast<const unsigned char*>(bytes);
  out.reserve(out.size() + 2 * size);
  for (size_t i = 0; i < size; ++i) {
    out += digits[b[i] >> 4];
    out += digits[b[i] & 0x0F];
  }
}

std::string KOVHex(const void* bytes, size_t size, KOVHexCase letters) {
  std::string out;
  KOVAppendHex(out, bytes, size, letters);
  return out;
}

bool KOVBytesOfHex(const std::string& hex, KOVHexCase letters, std::vector<uint8_t>& out) {
  // Checking every digit first means the digit values below are never -1, and the even length
  // keeps the second index of each pair in range.
  if (hex.size() % 2 != 0 || !KOVIsHex(hex, letters)) return false;
  std::vector<uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<uint8_t>(KOVHexDigitValue(hex[i]) * 16 + KOVHexDigitValue(hex[i + 1])));
  }
  out.swap(bytes);
  return true;
}

std::string KOVHex32(uint32_t value, KOVHexCase letters) {
  // Shifting fixes the order of the bytes, so the digits do not depend on how the machine stores
  // integers.
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
      static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  return KOVHex(bytes, sizeof bytes, letters);
}

int KOVHexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool KOVIsHex(const std::string& text, KOVHexCase letters) {
  const char first = letters == KOVHexCase::Lower ? 'a' : 'A';
  return std::all_of(text.begin(), text.end(), [first](char c) {
    return (c >= '0' && c <= '9') || (c >= first && c <= first + 5);
  });
}

// --- Percent-encoding

std::string KOVPercentEncode(const std::string& bytes, KOVPercentKept kept) {
  std::string out;
  for (unsigned char c : bytes) {
    // For the result to decode again, `kept` must not keep '%', since the decoder takes each '%'
    // as the start of an escape.
    if (kept(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      KOVAppendHex(out, &c, 1, KOVHexCase::Upper);
    }
  }
  return out;
}

bool KOVPercentDecode(const std::string& text, KOVPercentKept kept, std::string& out) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // At the last character the start equals the text's size, which substr allows, giving an
      // empty string. A cut-off escape such as "%4" thus fails the size test, before any digit is
      // read.
      const std::string digits = text.substr(i + 1, 2);
      if (digits.size() < 2 || !KOVIsHex(digits, KOVHexCase::Upper)) return false;
      const auto byte = static_cast<unsigned char>(KOVHexDigitValue(digits[0]) * 16 +
                                                   KOVHexDigitValue(digits[1]));
      // If 'A' is kept, "%41" is refused, because the encoder would have written "A".
      if (kept(byte)) return false;  // one text, one spelling
      decoded += static_cast<char>(byte);
      i += 2;
    } else if (kept(c)) {
      decoded += static_cast<char>(c);
    } else {
      return false;
    }
  }
  out.swap(decoded);
  return true;
}

// --- Traces

std::string KOVEscapedForTrace(const std::string& text, size_t limit) {
  std::string out;
  // The limit counts input bytes, not output: each may grow to four characters, so 200 bytes can
  // give 800 and the three dots.
  const size_t shown = std::min(text.size(), limit);
  for (size_t i = 0; i < shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, as "\x5C", so that a literal "\x41" in the text cannot be
    // mistaken for an escaped byte.
    if (c >= 0x20 && c <= 0x7E && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      KOVAppendHex(out, &c, 1, KOVHexCase::Upper);
    }
  }
  if (shown < text.size()) out += "...";
  return out;
}
