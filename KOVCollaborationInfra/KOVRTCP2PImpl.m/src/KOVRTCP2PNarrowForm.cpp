#include "KOVRTCP2PNarrowForm.h"

#include "KOVRTCP2PLoneSurrogate.h"

namespace {
// True when the narrow form carries every unit: no U+0000 (the narrow form would end there)
// and every surrogate in a well-formed pair.
bool SurvivesNarrowForm(const KOVUnicodeString& text) {
  const char16_t* units = text.GetUnicode();
  const int length = text.GetLengthInChar();
  for (int i = 0; i < length; ++i) {
    if (units[i] == 0 || KOVRTCP2PIsLoneSurrogate(units, length, i)) return false;
  }
  return true;
}
}  // namespace

KOVSysTSUnicodeString KOVRTCP2PThroughNarrowForm(const KOVUnicodeString& text) {
  return SurvivesNarrowForm(text) ? KOVSysTSUnicodeString(text)
                                  : KOVSysTSUnicodeString(text.ConvertToChar());
}
