#include "KOVRTCP2PRepositoryName.h"

namespace {
bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
}  // namespace

std::string KOVRTCP2PRepositoryName(const KOVUnicodeString& userName) {
  std::string name = "KOVP2PBuddyList_";
  const char16_t* units = userName.GetUnicode();
  const int count = userName.GetLengthInChar();
  // Runs of well-formed text go through the string's own UTF-8 form, so a valid name keeps
  // exactly the bytes it always had; only U+0000 and lone surrogates are written here.
  int runStart = 0;
  auto endRun = [&](int end) {
    if (end > runStart) name += KOVUnicodeString(units + runStart, end - runStart).ConvertToChar();
  };
  for (int i = 0; i < count; ++i) {
    const char16_t u = units[i];
    if (IsHigh(u) && i + 1 < count && IsLow(units[i + 1])) {
      ++i;  // a pair: part of the run
      continue;
    }
    if (u != 0 && !IsHigh(u) && !IsLow(u)) continue;
    endRun(i);
    if (u == 0) {
      name += "\xC0\x80";
    } else {
      name += static_cast<char>(0xE0 | (u >> 12));
      name += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      name += static_cast<char>(0x80 | (u & 0x3F));
    }
    runStart = i + 1;
  }
  endRun(count);
  return name;
}
