// Conversions between host strings and UTF-8, the validity test for typed text, and the
// forms that keep outside text on one line.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "HostText.h"

namespace {
using namespace std::string_literals;

// Runs tables of inputs and direct comparisons through the text helpers and compares exact bytes.
// Units passes an explicit length to build a host string from raw UTF-16 units, so an embedded
// zero or an unpaired surrogate gets in as it is. Conversion results are also fed to
// KOVHostIsUtf8, which has its own table of good and bad bytes, so the helpers check one another.
// The last tests cover the escaped and quoted forms and the parsing of typed numbers.
KOVUnicodeString Units(const std::u16string& units) {
  return KOVUnicodeString(units.data(), static_cast<int>(units.size()));
}

// Each unpaired surrogate becomes one replacement character, EF BF BD, so the reversed pair DC00
// D800 gives two of them, while a proper pair gives one four-byte character.
TEST(KOVHostUtf8, IsExactAndAlwaysValid) {
  const struct {
    const char* name;
    KOVUnicodeString text;
    std::string utf8;
  } cases[] = {
      {"ascii", KOVUnicodeString("bob"), "bob"},
      {"latin and euro", KOVUnicodeString("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"),
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
      {"surrogate pair", Units(u"\U0001F600"), "\xF0\x9F\x98\x80"},
      {"embedded zero kept", Units(u"a\0b"s), "a\0b"s},
      {"lone high surrogate",
       Units(u"a\xD800"
             u"b"),
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low surrogate", Units(u"\xDC00"), "\xEF\xBF\xBD"},
      {"reversed pair", Units(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string utf8 = KOVHostUtf8(c.text);
    EXPECT_EQ(utf8, c.utf8);
    EXPECT_TRUE(KOVHostIsUtf8(utf8));
  }
}

// The reported offset is where the broken sequence starts, not the byte that breaks it: E2 82
// followed by 'x' gives 0, and "a" followed by a lone C3 gives 1.
TEST(KOVHostIsUtf8, FindsTheFirstBadByte) {
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
    size_t where;
  } cases[] = {
      {"empty", "", true, 0},
      {"ascii with controls", "a\n\x01\x7f", true, 0},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, 0},
      {"highest character", "\xF4\x8F\xBF\xBF", true, 0},
      {"stray continuation", "ab\x80", false, 2},
      {"lead without continuation", "a\xC3", false, 1},
      {"lead then ascii", "\xE2\x82x", false, 0},
      {"overlong slash", "\xC0\xAF", false, 0},
      {"overlong three bytes", "\xE0\x80\xAF", false, 0},
      {"surrogate", "ok\xED\xA0\x80", false, 2},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, 0},
      {"byte FF", "\xFF", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t where = 99;
    EXPECT_EQ(KOVHostIsUtf8(c.bytes, &where), c.valid);
    if (!c.valid) {
      EXPECT_EQ(where, c.where);
    }
  }
}

TEST(KOVHostString, KeepsEveryCharacterOfValidUtf8) {
  // The s suffix keeps the text after the zero; a plain literal would end there.
  const std::string text = "a\0\xC3\xA9\xF0\x9F\x98\x80"s;
  const KOVUnicodeString string = KOVHostString(text);
  EXPECT_EQ(string.GetLengthInChar(), 5);  // a, NUL, é and a surrogate pair
  EXPECT_EQ(KOVHostUtf8(string), text);
}

TEST(KOVHostOneLine, EscapesControlsAndKeepsText) {
  EXPECT_EQ(KOVHostOneLine("plain \xC3\xA9 text"), "plain \xC3\xA9 text");
  EXPECT_EQ(KOVHostOneLine("a\nb\r\x1b[2J\x7f"), "a\\x0ab\\x0d\\x1b[2J\\x7f");
  // U+009B, encoded C2 9B, is a control character and has both bytes escaped; C2 A0 lies just past
  // that range and stays. The literal is split because "\x9B31" would be read as one hex escape.
  EXPECT_EQ(KOVHostOneLine("csi \xC2\x9B"
                           "31m, nbsp \xC2\xA0"),
            "csi \\xc2\\x9b31m, nbsp \xC2\xA0");
  EXPECT_EQ(KOVHostOneLine("cut \xC2"), "cut \\xc2");
  EXPECT_EQ(KOVHostOneLine("caf\xE9 \xF0\x9F\x98\x80 \xFF\x80"),
            "caf\\xe9 \xF0\x9F\x98\x80 \\xff\\x80");
  // Broken input still has to come out as valid UTF-8.
  EXPECT_TRUE(KOVHostIsUtf8(KOVHostOneLine("\xC3\x28\xED\xA0\x80")));
}

TEST(KOVHostWord, QuotesOnlyWhatIsNotAPlainWord) {
  EXPECT_EQ(KOVHostWord(KOVUnicodeString("bob")), "bob");
  EXPECT_EQ(KOVHostWord(KOVUnicodeString("b.o_b-1@x+y")), "b.o_b-1@x+y");
  EXPECT_EQ(KOVHostWord(KOVUnicodeString("bob smith")), "\"bob smith\"");
  EXPECT_EQ(KOVHostWord(KOVUnicodeString("")), "\"\"");
  // A line feed inside quotes is written \n, where KOVHostOneLine writes \x0a.
  EXPECT_EQ(KOVHostWord(KOVUnicodeString("x)\ny")), "\"x)\\ny\"");
}

TEST(KOVHostParseInt32, TakesOnlyAWholeDecimalNumber) {
  const struct {
    std::string text;
    bool valid;
    int value;
  } cases[] = {
      {"0", true, 0},
      {"-2147483648", true, INT_MIN},
      {"+2147483647", true, INT_MAX},
      {"007", true, 7},
      {"", false, 0},
      {"-", false, 0},
      {"2147483648", false, 0},
      {" 7", false, 0},
      {"7 ", false, 0},
      {"0x10", false, 0},
      {"12\0"
       "3"s,
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(KOVHostOneLine(c.text));
    // A refused text must leave the caller's value alone, so -99 has to survive.
    int value = -99;
    EXPECT_EQ(KOVHostParseInt32(c.text, value), c.valid);
    EXPECT_EQ(value, c.valid ? c.value : -99);
  }
}
}  // namespace
