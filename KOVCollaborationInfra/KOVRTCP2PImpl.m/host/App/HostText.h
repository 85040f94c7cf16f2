// Text forms kovrtc-host needs between host strings (UTF-16) and what people and programs
// read (UTF-8): exact conversions, a validity test for what a person typed, and the quoted
// form of outside text on a screen line.
#pragma once
#include <cstddef>
#include <string>

#include "KOVUnicodeString.h"

// Appends the code point `c` (at most U+10FFFF) to `out` as UTF-8.
void KOVHostAppendUtf8(std::string& out, char32_t c);
// Length of the UTF-8 sequence led by `lead`; 0 for a byte that cannot lead one.
int KOVHostUtf8SequenceLength(unsigned char lead);
// Appends `value` as the printf `format` (a literal with one unsigned conversion, at most
// 15 characters out) writes it.
void KOVHostAppendFormatted(std::string& out, const char* format, unsigned value);
// The value of the hex digit `c` (either case), -1 for any other character.
int KOVHostHexDigit(char c);

// The whole of `text` as UTF-8: surrogate pairs joined, every unpaired surrogate replaced by
// U+FFFD, U+0000 kept (unlike the string's narrow form, which ends there). Always valid UTF-8.
std::string KOVHostUtf8(const KOVUnicodeString& text);

// True when `bytes` is well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF. When false, `*where` (if given) is the offset
// of the first byte that is wrong.
bool KOVHostIsUtf8(const std::string& bytes, size_t* where = nullptr);

// The host string of well-formed UTF-8 `bytes`, U+0000 included.
KOVUnicodeString KOVHostString(const std::string& bytes);

// `text` in double quotes: `"` and `\` get a backslash; \n, \r, \t and the other C0
// controls and DEL as \xHH; C1 controls and unpaired surrogates as \uHHHH; everything else
// as UTF-8. Never fails.
std::string KOVHostQuote(const KOVUnicodeString& text);
// Appends KOVHostQuote(text) to `out`.
void KOVHostAppendQuoted(std::string& out, const KOVUnicodeString& text);

// `text` as it stands when it is a plain word (letters, digits and "_.-@+", not empty),
// else KOVHostQuote(text). Keeps names readable in result lines without letting a name
// break the line.
std::string KOVHostWord(const KOVUnicodeString& text);

// `text` (bytes) made safe as part of one terminal line: C0 controls, DEL, the UTF-8 forms
// of C1 controls and every byte that is not part of well-formed UTF-8 become \xHH per byte;
// everything else stays as it is. The result is always valid UTF-8.
std::string KOVHostOneLine(const std::string& text);

// Reads `text` as a decimal 32-bit integer, optionally signed, with nothing around it (no
// spaces, no "0x"). False, `out` unchanged, for anything else.
bool KOVHostParseInt32(const std::string& text, int& out);
