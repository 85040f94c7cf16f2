// Which names a peer may go by on the networked core: names a person can read, the same on
// every screen. One rule, asked wherever a name arrives (a hello, a presence record, a DNS-SD
// TXT record) and of the local user's own name when the core starts.
//
// A name is 1 to kKOVP2PMaxPeerNameBytes bytes of well-formed UTF-8 with
//   - no control character (Cc: U+0000..U+001F, U+007F..U+009F),
//   - no format character (Cf, Unicode 15.1: the bidirectional overrides and isolates such
//     as U+202E, zero-width characters, the byte-order mark, soft hyphen, tags, ...),
//   - no line or paragraph separator (U+2028, U+2029),
//   - no blank at its start or its end. Blanks are the Unicode White_Space characters and the
//     letters that show as nothing (the Hangul fillers U+115F, U+1160, U+3164, U+FFA0, and
//     U+2800 BRAILLE PATTERN BLANK): a name of blanks alone, or one that differs from another
//     by a space nobody sees at its edge, is no name to tell people apart by. Blanks inside
//     a name ("Ana Lima") are fine.
// Nothing else is judged: a name's script, its case and its normal form are its owner's.
#pragma once
#include <cstddef>
#include <string>

#include "KOVP2PNetwork_export.h"

constexpr size_t kKOVP2PMaxPeerNameBytes = 256;

// Null when `name` follows the rule; otherwise why not, in a few words of ASCII that never
// quote the name ("holds a control character").
KOVP2PNETWORK_EXPORT const char* KOVP2PPeerNameProblem(const std::string& name);

// The classes the rule uses, for whoever derives something from a name (a file name).
// True for a character a name may not hold anywhere (Cc, Cf, Zl, Zp).
KOVP2PNETWORK_EXPORT bool KOVP2PIsRefusedInName(char32_t c);
// True for a blank, as above.
KOVP2PNETWORK_EXPORT bool KOVP2PIsBlank(char32_t c);
