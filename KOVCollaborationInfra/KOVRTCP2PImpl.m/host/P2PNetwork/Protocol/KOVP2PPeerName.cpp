/*
 * Judges a peer's name by decoding it one code point at a time and looking each up in two tables
 * of ranges, format characters and blanks. The first broken rule gives the returned text; null
 * means the name passes. The two exported predicates use the same tables, so a change to a table
 * reaches them and the name check alike.
 */
#include "Protocol/KOVP2PPeerName.h"

#include <algorithm>
#include <iterator>

#include "KOVText.h"

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// General category Cf, Unicode 15.1.
constexpr Range kFormat[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// White_Space, then the letters that show as nothing.
constexpr Range kBlank[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x115F, 0x1160},
    {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
    {0x2800, 0x2800}, {0x3000, 0x3000}, {0x3164, 0x3164}, {0xFFA0, 0xFFA0},
};

template <size_t N>
bool In(const Range (&ranges)[N], char32_t c) {
  // Finds the first range whose last is not below c, so the tables must stay ascending and without
  // overlap. U+200C lands on 200B..200F and is in; U+2065 lands on 2066..206F, whose first is
  // above it, and is out.
  const Range* found = std::lower_bound(std::begin(ranges), std::end(ranges), c,
                                        [](const Range& r, char32_t v) { return r.last < v; });
  return found != std::end(ranges) && found->first <= c;
}

}  // namespace

bool KOVP2PIsRefusedInName(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || In(kFormat, c);
}

bool KOVP2PIsBlank(char32_t c) { return In(kBlank, c); }

const char* KOVP2PPeerNameProblem(const std::string& name) {
  if (name.empty()) return "is empty";
  if (name.size() > kKOVP2PMaxPeerNameBytes) return "is longer than 256 bytes";
  if (!KOVIsUtf8(name)) return "is not UTF-8";
  char32_t c = 0;
  bool blank = false;
  for (size_t at = 0, length = 0; at < name.size(); at += length) {
    KOVUtf8DecodeOne(name.data() + at, name.size() - at, &c, &length);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return "holds a control character";
    if (c == 0x2028 || c == 0x2029) return "holds a line or paragraph separator";
    if (In(kFormat, c)) return "holds an invisible format character";
    // Overwritten for each character, so after the loop it tells about the last one; blanks in the
    // middle leave no trace.
    blank = KOVP2PIsBlank(c);
    if (at == 0 && blank) return "starts with a blank";
  }
  return blank ? "ends with a blank" : nullptr;
}
