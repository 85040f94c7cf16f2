// UTF-16 text as the module's narrow forms and stored names see it: a surrogate that is not
// half of a well-formed pair has no UTF-8 form of its own.
#pragma once

// True when units[i] (0 <= i < count) is a surrogate with no partner: a high one not followed
// by a low one, or a low one not preceded by a high one. Each unit is judged from its
// neighbours alone, so a walk may ask about every position in turn.
inline bool KOVRTCP2PIsLoneSurrogate(const char16_t* units, int count, int i) {
  const auto isHigh = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
  const auto isLow = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
  const char16_t u = units[i];
  if (isHigh(u)) return !(i + 1 < count && isLow(units[i + 1]));
  if (isLow(u)) return !(i > 0 && isHigh(units[i - 1]));
  return false;
}
