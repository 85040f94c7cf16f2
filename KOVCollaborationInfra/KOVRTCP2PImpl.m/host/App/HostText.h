// Text forms kovrtc-host shows people: the quoted form of a host string on a screen line, a
// plain word left as it is, outside bytes made safe for one terminal line, and integers read
// whole. The byte-level forms beneath them (UTF-8, hex) are the Foundation's (KOVText.h).
#pragma once
#include <string>

#include "KOVText.h"
#include "KOVUnicodeString.h"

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
