// Outside text in trace lines. Names, descriptions, types and payloads come from peers and
// from the host's user: printed as they are, a newline in a peer's name would forge a trace
// line, and terminal or direction controls would change how a line reads. Every trace of the
// module that prints such text prints it through these functions.
#pragma once
#include <cstddef>
#include <string>

#include "KOVUnicodeString.h"

// The `count` bytes as text for one trace line:
//   - well-formed UTF-8 of printable characters, non-ASCII included, is kept as it is;
//   - backslash, tab, CR and LF become \\ \t \r \n;
//   - other ASCII controls (0x00..0x1F, 0x7F) and every byte that is not part of a
//     well-formed UTF-8 character become \xHH (lower-case hex);
//   - C1 controls (U+0080..U+009F), the line and paragraph separators (U+2028, U+2029) and
//     the direction controls (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069)
//     become \uHHHH.
// Past the first `limit` bytes only the number of bytes left out is written, as
// " [N more bytes]".
std::string KOVRTCP2PEscapeForTrace(const unsigned char* bytes, size_t count,
                                    size_t limit = static_cast<size_t>(-1));

// The whole UTF-8 form of `text` (an embedded U+0000 included), escaped as above.
std::string KOVRTCP2PTraceText(const KOVUnicodeString& text);

// KOVRTCP2PTraceText(text) as the argument of a trace line of this level and severity: ""
// when no sink wants such a line (it is dropped unformatted anyway), so that no one pays for
// escaping a line no one reads.
std::string KOVRTCP2PTraceArg(int level, int severity, const KOVUnicodeString& text);
