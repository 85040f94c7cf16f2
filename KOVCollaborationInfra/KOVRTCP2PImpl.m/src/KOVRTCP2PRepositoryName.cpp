#include "KOVRTCP2PRepositoryName.h"

#include "KOVRTCP2PLoneSurrogate.h"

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
    if (u != 0 && !KOVRTCP2PIsLoneSurrogate(units, count, i)) continue;  // part of the run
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
