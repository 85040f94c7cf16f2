#include "KOVRTCP2PNarrowForm.h"

namespace {
// True when the narrow form carries every unit: no U+0000 (the narrow form would end there)
// and every surrogate in a well-formed pair.
bool SurvivesNarrowForm(const KOVUnicodeString& text) {
  const char16_t* units = text.GetUnicode();
  const int length = text.GetLengthInChar();
  for (int i = 0; i < length; ++i) {
    const char16_t u = units[i];
    if (u == 0) return false;
    if (u < 0xD800 || u > 0xDFFF) continue;
    const bool paired =
        u <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    if (!paired) return false;
    ++i;
  }
  return true;
}
}  // namespace

KOVSysTSUnicodeString KOVRTCP2PThroughNarrowForm(const KOVUnicodeString& text) {
  return SurvivesNarrowForm(text) ? KOVSysTSUnicodeString(text)
                                  : KOVSysTSUnicodeString(text.ConvertToChar());
}
