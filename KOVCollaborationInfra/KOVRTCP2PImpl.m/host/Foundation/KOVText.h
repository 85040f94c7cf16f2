// Byte-level text forms every host piece shares: UTF-8 (checking, decoding, cutting, and the
// exact conversions to and from a KOVUnicodeString), hex digits, percent-encoding, and the
// escaped form of outside text in a trace line. Each form exists here once; the byte forms
// that files and traces hold (known-peers names, repository file names, fingerprints) are
// made by these functions and must not change.
//
// The module (src/) does not use this: the platform it runs on has no such piece, so it keeps
// helpers of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KOVFoundation_export.h"
#include "KOVUnicodeString.h"

// --- UTF-8

// Bytes of the well-formed sequence that `lead` starts (1 to 4), 0 for a byte that starts
// none: a continuation byte, C0, C1 (overlong leads) and F5 to FF (beyond U+10FFFF).
KOVFOUNDATION_EXPORT int KOVUtf8SequenceLength(unsigned char lead);

// How many bytes a malformed character spans, for a decoder that stands one U+FFFD for it
// and resumes after it.
enum class KOVUtf8Malformed {
  // Its lead and the continuation bytes that follow it, up to as many as its lead announces:
  // an overlong form or a value past U+10FFFF is one character that is wrong.
  Announced,
  // Its maximal subpart, as the Unicode standard recommends for replacement (and as JSON
  // libraries replace): the longest start of a well-formed sequence, at least one byte. The
  // byte that broke it is read again, so an overlong form or an encoded surrogate gives one
  // U+FFFD per byte.
  MaximalSubpart,
};

// Decodes the character at `bytes` (`size` > 0 bytes there). True for a well-formed one, with
// `*codePoint` and `*length` set. False for a malformed one (a stray continuation byte, a
// sequence cut short, an overlong form, an encoded surrogate, a value past U+10FFFF);
// `*length` is then how many bytes it spans, as `span` says.
KOVFOUNDATION_EXPORT bool KOVUtf8DecodeOne(const char* bytes, size_t size, char32_t* codePoint,
                                           size_t* length,
                                           KOVUtf8Malformed span = KOVUtf8Malformed::Announced);

// True when the bytes are well-formed UTF-8 (as KOVUtf8DecodeOne judges each character).
// When false, `*where` (if given) is the offset of the first malformed character.
KOVFOUNDATION_EXPORT bool KOVIsUtf8(const char* bytes, size_t size, size_t* where = nullptr);
inline bool KOVIsUtf8(const std::string& bytes, size_t* where = nullptr) {
  return KOVIsUtf8(bytes.data(), bytes.size(), where);
}

// Writes the UTF-8 form of the code point `c` (at most U+10FFFF, no surrogate) into `out`,
// which has room for four bytes; returns how many it wrote.
KOVFOUNDATION_EXPORT size_t KOVUtf8EncodeOne(char32_t c, char* out);
// Appends the UTF-8 form of `c` (as KOVUtf8EncodeOne) to `out`.
KOVFOUNDATION_EXPORT void KOVAppendUtf8(std::string& out, char32_t c);

// `text` cut to at most `maxBytes` bytes, never inside a UTF-8 character: a character that
// does not fit whole is left out. Text that fits is returned unchanged; text that is not
// UTF-8 is cut within three bytes of the limit all the same.
KOVFOUNDATION_EXPORT std::string KOVCutUtf8(const std::string& text, size_t maxBytes);

// Calls `each(code point, unpaired)` for every character of `text`, in order: a surrogate
// pair joined into one code point, an unpaired surrogate given as it stands with `unpaired`
// true.
template <typename Each>
void KOVForEachCharacter(const KOVUnicodeString& text, Each&& each) {
  const char16_t* units = text.GetUnicode();
  const int count = text.GetLengthInChar();
  for (int i = 0; i < count; ++i) {
    const char32_t c = units[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    if (high && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      each(0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00), false);
      ++i;
    } else {
      each(c, c >= 0xD800 && c <= 0xDFFF);
    }
  }
}

// The whole of `text` as UTF-8: surrogate pairs joined, every unpaired surrogate written as
// U+FFFD, U+0000 kept (unlike ConvertToChar, whose form ends there). Always valid UTF-8.
KOVFOUNDATION_EXPORT std::string KOVUtf8Of(const KOVUnicodeString& text);
// The string of UTF-8 `bytes`, U+0000 included; malformed sequences become U+FFFD.
KOVFOUNDATION_EXPORT KOVUnicodeString KOVStringOfUtf8(const std::string& bytes);

// --- Hex

enum class KOVHexCase { Lower, Upper };

// Appends two hex digits per byte, the high half first.
KOVFOUNDATION_EXPORT void KOVAppendHex(std::string& out, const void* bytes, size_t size,
                                       KOVHexCase letters = KOVHexCase::Lower);
KOVFOUNDATION_EXPORT std::string KOVHex(const void* bytes, size_t size,
                                        KOVHexCase letters = KOVHexCase::Lower);
// The bytes that `hex` spells, two digits a byte, when it has an even length and only digits
// of that case; false, `out` unchanged, otherwise.
KOVFOUNDATION_EXPORT bool KOVBytesOfHex(const std::string& hex, KOVHexCase letters,
                                        std::vector<uint8_t>& out);
// The eight hex digits of `value`, the highest first ("0000abcd"): result codes and
// identifiers as people read them.
KOVFOUNDATION_EXPORT std::string KOVHex32(uint32_t value, KOVHexCase letters = KOVHexCase::Lower);
// The value of the hex digit `c` of either case, -1 for any other character.
KOVFOUNDATION_EXPORT int KOVHexDigitValue(char c);
// True when every character of `text` is a hex digit of that case (and true for "").
KOVFOUNDATION_EXPORT bool KOVIsHex(const std::string& text, KOVHexCase letters);

// --- Percent-encoding

// Which bytes an encoding keeps as they are.
using KOVPercentKept = bool (*)(unsigned char byte);

// Every byte of `bytes` that `kept` does not keep becomes "%XX" (upper-case hex).
KOVFOUNDATION_EXPORT std::string KOVPercentEncode(const std::string& bytes, KOVPercentKept kept);
// The bytes `text` encodes, when it is exactly what KOVPercentEncode(_, kept) writes: kept
// bytes as they are, every other byte as "%XX" with upper-case digits, never a kept byte
// escaped (one spelling per text). False, `out` unchanged, for anything else.
KOVFOUNDATION_EXPORT bool KOVPercentDecode(const std::string& text, KOVPercentKept kept,
                                           std::string& out);

// --- Traces

// Outside text as it may stand in a trace line: printable ASCII except '\' stays, every other
// byte becomes "\xNN" (upper-case hex), and what follows the first `limit` bytes is left out
// and marked by "...".
KOVFOUNDATION_EXPORT std::string KOVEscapedForTrace(const std::string& text, size_t limit = 200);
