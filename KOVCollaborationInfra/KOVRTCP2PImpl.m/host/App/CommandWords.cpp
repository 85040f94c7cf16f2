/*
 * Scans the line once from left to right, collecting bytes into the current word until an unquoted
 * blank or the end of the line completes it. Each kind of quote consumes its whole piece and adds
 * to the same word, which is why adjacent pieces join: a'b c'"d" gives the single word "ab cd".
 * Escapes inside $'...' are handed to AnsiEscape, which shares the scan position and moves it past
 * what it used. Any error drops the words already collected.
 */
#include "CommandWords.h"

#include "HostText.h"

namespace {
// Reads up to `maxDigits` digits of `base` at `i`; returns how many it read.
int ReadNumber(const std::string& line, size_t& i, int base, int maxDigits, unsigned long& value) {
  int digits = 0;
  value = 0;
  // Stops at the first character that is no digit and leaves `i` on it. The callers ask for at
  // most 8 hexadecimal digits, so the value fits 32 bits.
  while (digits < maxDigits && i < line.size()) {
    const int digit = base == 8 ? (line[i] >= '0' && line[i] <= '7' ? line[i] - '0' : -1)
                                : KOVHexDigitValue(line[i]);
    if (digit < 0) break;
    value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
    ++i;
    ++digits;
  }
  return digits;
}

// One escape of $'...' after its backslash, at `i`; appends what it stands for.
bool AnsiEscape(const std::string& line, size_t& i, std::string& word, std::string& error) {
  if (i >= line.size()) {
    error = "unterminated $' quote";
    return false;
  }
  const char c = line[i++];
  switch (c) {
    case 'n':
      word += '\n';
      return true;
    case 't':
      word += '\t';
      return true;
    case 'r':
      word += '\r';
      return true;
    case 'a':
      word += '\a';
      return true;
    case 'b':
      word += '\b';
      return true;
    case 'e':
      word += '\x1b';
      return true;
    case 'f':
      word += '\f';
      return true;
    case 'v':
      word += '\v';
      return true;
    case '\\':
    case '\'':
    case '"':
      word += c;
      return true;
    default:
      break;
  }
  unsigned long value = 0;
  if (c >= '0' && c <= '7') {
    // The first digit was already consumed as `c`; stepping back lets it count among the three.
    // \101 gives 65, the letter A, while \400 gives 256 and is refused.
    --i;
    ReadNumber(line, i, 8, 3, value);
    if (value > 0xFF) {
      error = "octal escape above \\377 in $'...'";
      return false;
    }
    word += static_cast<char>(value);
    return true;
  }
  if (c == 'x' || c == 'u' || c == 'U') {
    const int most = c == 'x' ? 2 : c == 'u' ? 4 : 8;
    if (ReadNumber(line, i, 16, most, value) == 0) {
      error = std::string("\\") + c + " needs hexadecimal digits in $'...'";
      return false;
    }
    if (c == 'x') {
      word += static_cast<char>(value);
    } else if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      error = std::string("\\") + c + " names no character in $'...'";
      return false;
    } else {
      KOVAppendUtf8(word, static_cast<char32_t>(value));
    }
    return true;
  }
  error = std::string("unknown escape \\") + KOVHostOneLine(std::string(1, c)) + " in $'...'";
  return false;
}
}  // namespace

bool KOVHostSplitWords(const std::string& line, std::vector<std::string>& words,
                       std::string& error) {
  words.clear();
  std::string word;
  // Kept apart from whether `word` is empty, so that "" still yields a word, and so that # starts
  // a comment only between words: a#b is one word.
  bool inWord = false;
  size_t i = 0;
  auto fail = [&](const std::string& why) {
    error = why;
    words.clear();
    return false;
  };
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      ++i;
    } else if (c == '#' && !inWord) {
      break;
    } else if (c == '\'') {
      const size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) return fail("unterminated ' quote");
      word.append(line, i + 1, end - i - 1);
      inWord = true;
      i = end + 1;
    } else if (c == '$' && i + 1 < line.size() && line[i + 1] == '\'') {
      i += 2;
      inWord = true;
      for (;;) {
        if (i >= line.size()) return fail("unterminated $' quote");
        if (line[i] == '\'') {
          ++i;
          break;
        }
        if (line[i] == '\\') {
          ++i;
          if (!AnsiEscape(line, i, word, error)) return fail(error);
        } else {
          word += line[i++];
        }
      }
    } else if (c == '"') {
      ++i;
      inWord = true;
      for (;;) {
        if (i >= line.size()) return fail("unterminated \" quote");
        if (line[i] == '"') {
          ++i;
          break;
        }
        // Before any other character the backslash is itself kept: "a\n" holds a backslash and an
        // n.
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
          ++i;
        }
        word += line[i++];
      }
    } else if (c == '\\') {
      if (i + 1 >= line.size()) return fail("backslash at the end of the line");
      word += line[i + 1];
      inWord = true;
      i += 2;
    } else {
      word += c;
      inWord = true;
      ++i;
    }
  }
  // The last word has no blank after it to complete it.
  if (inWord) words.push_back(word);
  return true;
}
