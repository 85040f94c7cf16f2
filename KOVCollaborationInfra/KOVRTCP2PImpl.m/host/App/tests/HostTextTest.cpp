// The forms that keep outside text on one line, quoted names, and integers read whole.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "HostText.h"

namespace {
using namespace std::string_literals;

// Checks three text helpers by their exact results: control bytes and broken UTF-8 come out as
// lowercase \xNN while valid UTF-8 stays as it is, names are quoted unless they are plain words,
// and a number is read only when the whole string is one that fits an int.
TEST(KOVHostOneLine, EscapesControlsAndKeepsText) {
  EXPECT_EQ(KOVHostOneLine("plain \xC3\xA9 text"), "plain \xC3\xA9 text");
  EXPECT_EQ(KOVHostOneLine("a\nb\r\x1b[2J\x7f"), "a\\x0ab\\x0d\\x1b[2J\\x7f");
  EXPECT_EQ(KOVHostOneLine("csi \xC2\x9B"
                           "31m, nbsp \xC2\xA0"),
            "csi \\xc2\\x9b31m, nbsp \xC2\xA0");
  EXPECT_EQ(KOVHostOneLine("cut \xC2"), "cut \\xc2");
  EXPECT_EQ(KOVHostOneLine("caf\xE9 \xF0\x9F\x98\x80 \xFF\x80"),
            "caf\\xe9 \xF0\x9F\x98\x80 \\xff\\x80");
  // C3 has no continuation byte before 28, and ED A0 80 encodes a surrogate, so the input is
  // invalid UTF-8 twice over; the escaped form must be valid.
  EXPECT_TRUE(KOVIsUtf8(KOVHostOneLine("\xC3\x28\xED\xA0\x80")));
}

TEST(KOVHostWord, QuotesOnlyWhatIsNotAPlainWord) {
  EXPECT_EQ(KOVHostWord(KOVUnicodeString("bob")), "bob");
  EXPECT_EQ(KOVHostWord(KOVUnicodeString("b.o_b-1@x+y")), "b.o_b-1@x+y");
  EXPECT_EQ(KOVHostWord(KOVUnicodeString("bob smith")), "\"bob smith\"");
  EXPECT_EQ(KOVHostWord(KOVUnicodeString("")), "\"\"");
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
    // No case expects -99, so it shows that a refused text leaves the caller's variable untouched.
    int value = -99;
    EXPECT_EQ(KOVHostParseInt32(c.text, value), c.valid);
    EXPECT_EQ(value, c.valid ? c.value : -99);
  }
}
}  // namespace
