// Splitting command lines as a shell does: blanks, the three quotes, backslashes, comments,
// and every malformed line refused with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandWords.h"

namespace {
using namespace std::string_literals;
using Words = std::vector<std::string>;

// Single quotes keep everything literally. Double quotes undo a backslash before a quote or
// another backslash but leave "\n" as two characters. The $'...' form decodes escapes to bytes or
// to UTF-8. Quoted and bare pieces that touch form one word, so ab'c d'"e"f gives "abc def", and
// an empty pair of quotes still yields an empty word.
TEST(KOVHostSplitWords, SplitsAndUnquotes) {
  const struct {
    const char* name;
    std::string line;
    // The "ansi bytes" row needs the s suffix, since a plain C string would end at its first zero.
    // It holds five bytes: 0, 1, 0xff, "A" from octal 101, and 0. The literal is split before "A"
    // because that letter would be read as a hex digit.
    Words words;
  } cases[] = {
      {"empty", "", {}},
      {"blanks only", " \t ", {}},
      {"words and blanks", "  add-group\tfriends  x ", {"add-group", "friends", "x"}},
      {"comment line", "# a comment", {}},
      {"comment after words", "login # now", {"login"}},
      {"hash inside a word", "send bob a#b", {"send", "bob", "a#b"}},
      {"single quotes keep all", "send bob 'a \"b\" \\n $x'", {"send", "bob", "a \"b\" \\n $x"}},
      {"double quotes",
       "send bob \"say \\\"hi\\\" \\\\ \\n\"",
       {"send", "bob", "say \"hi\" \\ \\n"}},
      {"empty words", "status 1 '' \"\"", {"status", "1", "", ""}},
      {"pieces glued", "ab'c d'\"e\"f", {"abc def"}},
      {"backslash outside", "a\\ b \\'c", {"a b", "'c"}},
      {"non-ASCII",
       "send \xC3\xA9lodie '\xE2\x82\xAC 5'",
       {"send", "\xC3\xA9lodie", "\xE2\x82\xAC 5"}},
      {"ansi letters", "$'a\\nb\\tc\\rd\\\\e\\'f\\\"g\\e\\a'", {"a\nb\tc\rd\\e'f\"g\x1b\a"}},
      {"ansi bytes",
       "$'\\x00\\x1\\xff\\101\\0'",
       {"\0\x01\xff"
        "A\0"s}},
      {"ansi characters", "$'\\u00e9\\U0001F600'", {"\xC3\xA9\xF0\x9F\x98\x80"}},
      {"dollar alone", "cost $5 $", {"cost", "$5", "$"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The vector starts filled so that the test fails if the splitter appends to old words instead
    // of replacing them.
    Words words = {"left", "over"};
    std::string error;
    ASSERT_TRUE(KOVHostSplitWords(c.line, words, error)) << error;
    EXPECT_EQ(words, c.words);
  }
}

// The values refused lie just past a limit or inside a gap: d800 is a surrogate, 110000 is one
// above the last Unicode code point, and octal 777 is 511, more than a byte holds. An escaped
// quote does not close a string, so the third row counts as unterminated.
TEST(KOVHostSplitWords, RefusesMalformedLinesWithTheReason) {
  const struct {
    std::string line;
    const char* error;
  } cases[] = {
      {"send bob 'hi", "unterminated ' quote"},
      {"send bob \"hi", "unterminated \" quote"},
      {"send bob \"hi\\\"", "unterminated \" quote"},
      {"send bob $'hi", "unterminated $' quote"},
      {"send bob $'hi\\", "unterminated $' quote"},
      {"send bob hi\\", "backslash at the end of the line"},
      {"$'\\q'", "unknown escape \\q in $'...'"},
      {"$'\\xg'", "\\x needs hexadecimal digits in $'...'"},
      {"$'\\u'", "\\u needs hexadecimal digits in $'...'"},
      {"$'\\ud800'", "\\u names no character in $'...'"},
      {"$'\\U00110000'", "\\U names no character in $'...'"},
      {"$'\\777'", "octal escape above \\377 in $'...'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Words words = {"left"};
    std::string error;
    EXPECT_FALSE(KOVHostSplitWords(c.line, words, error));
    EXPECT_EQ(error, c.error);
    // A refused line leaves no words at all, neither the old content nor those split before the
    // fault, such as "send" and "bob", so a caller cannot run half a command.
    EXPECT_TRUE(words.empty());
  }
}
}  // namespace
