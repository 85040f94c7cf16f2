// The shared text forms: which bytes are UTF-8 and how a malformed run is spanned, exact
// conversions to and from strings, cutting at a character boundary, hex, percent-encoding
// with a caller's kept set, and outside text escaped for a trace line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KOVText.h"

namespace {
using namespace std::string_literals;

const std::string kE9 = "\xC3\xA9";             // é, two bytes
const std::string kEuro = "\xE2\x82\xAC";       // €, three bytes
const std::string kSmile = "\xF0\x9F\x98\x80";  // U+1F600, four bytes

KOVUnicodeString Units(const std::u16string& units) {
  return KOVUnicodeString(units.data(), static_cast<int>(units.size()));
}

TEST(KOVText, Utf8Validation) {
  struct Case {
    const char* text;
    bool good;
  } cases[] = {{"", true},
               {"plain", true},
               {"\xC3\xA9", true},
               {"\xE2\x82\xAC", true},
               {"\xF0\x9F\x98\x80", true},
               {"\xF4\x8F\xBF\xBF", true},
               {"\x80", false},
               {"\xC1\xBF", false},
               {"\xE0\x9F\xBF", false},
               {"\xF0\x8F\xBF\xBF", false},
               {"\xF5\x80\x80\x80", false},
               {"\xED\xBF\xBF", false},
               {"\xC3", false},
               {"\xE2\x82", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KOVIsUtf8(c.text, std::string(c.text).size()), c.good);
  }
}

TEST(KOVText, Utf8CheckFindsTheFirstBadByte) {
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
    EXPECT_EQ(KOVIsUtf8(c.bytes, &where), c.valid);
    if (!c.valid) {
      EXPECT_EQ(where, c.where);
    }
  }
}

// A malformed character spans, as the decoder is asked:
// - its lead and the continuation bytes it announced, so that one U+FFFD stands for an
//   overlong form, and a cut sequence does not swallow what follows it;
// - its maximal subpart (as the Unicode standard recommends, and JSON libraries replace): the
//   longest start of a well-formed sequence, so the byte that broke it starts the next one.
// Well-formed characters decode the same either way.
TEST(KOVText, AMalformedCharacterSpansWhatItsLeadAnnouncedOrItsMaximalSubpart) {
  const struct {
    const char* name;
    std::string bytes;
    bool good;
    size_t announced;  // the length in either mode when good
    size_t subpart;
    char32_t codePoint;
  } cases[] = {
      {"ascii", "a\xC3", true, 1, 1, 'a'},
      {"two bytes", kE9 + "x", true, 2, 2, 0xE9},
      {"four bytes", kSmile, true, 4, 4, 0x1F600},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, 4, 4, 0x10FFFF},
      {"stray continuation", "\x80\x80", false, 1, 1, 0},
      {"cut short before ascii", "\xE6\x97\x41", false, 2, 2, 0},
      {"cut short at the end", "\xF0\x9F\x98", false, 3, 3, 0},
      {"overlong slash", "\xC0\xAF", false, 2, 1, 0},
      {"overlong three bytes", "\xE0\x80\xAF", false, 3, 1, 0},
      {"encoded surrogate", "\xED\xA0\x80", false, 3, 1, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, 4, 1, 0},
      {"lead past F4", "\xF5\x80\x80\x80", false, 4, 1, 0},
      {"good second byte, bad third", "\xF0\x9F\x41", false, 2, 2, 0},
      {"five-byte lead", "\xF8\x88", false, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto span : {KOVUtf8Malformed::Announced, KOVUtf8Malformed::MaximalSubpart}) {
      const bool announced = span == KOVUtf8Malformed::Announced;
      SCOPED_TRACE(announced ? "announced" : "maximal subpart");
      char32_t codePoint = 0;
      size_t length = 0;
      EXPECT_EQ(KOVUtf8DecodeOne(c.bytes.data(), c.bytes.size(), &codePoint, &length, span),
                c.good);
      EXPECT_EQ(length, announced ? c.announced : c.subpart);
      if (c.good) {
        EXPECT_EQ(codePoint, c.codePoint);
      }
    }
  }
  EXPECT_EQ(KOVUtf8SequenceLength('a'), 1);
  EXPECT_EQ(KOVUtf8SequenceLength(0xC2), 2);
  EXPECT_EQ(KOVUtf8SequenceLength(0xC1), 0);
  EXPECT_EQ(KOVUtf8SequenceLength(0xEF), 3);
  EXPECT_EQ(KOVUtf8SequenceLength(0xF4), 4);
  EXPECT_EQ(KOVUtf8SequenceLength(0xF5), 0);
  EXPECT_EQ(KOVUtf8SequenceLength(0x80), 0);
}

TEST(KOVText, Utf8OfAStringIsExactAndAlwaysValid) {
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
    const std::string utf8 = KOVUtf8Of(c.text);
    EXPECT_EQ(utf8, c.utf8);
    EXPECT_TRUE(KOVIsUtf8(utf8));
  }
}

TEST(KOVText, AStringOfValidUtf8KeepsEveryCharacter) {
  const std::string text = "a\0\xC3\xA9\xF0\x9F\x98\x80"s;
  const KOVUnicodeString string = KOVStringOfUtf8(text);
  EXPECT_EQ(string.GetLengthInChar(), 5);  // a, NUL, é and a surrogate pair
  EXPECT_EQ(KOVUtf8Of(string), text);
  std::string appended;
  for (char32_t c : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}) KOVAppendUtf8(appended, c);
  EXPECT_EQ(appended, "a" + kE9 + kEuro + kSmile);
}

TEST(KOVText, CutsUtf8OnlyBetweenCharacters) {
  struct CutCase {
    const char* what;
    std::string text;
    size_t max;
    std::string expected;
  };
  const std::vector<CutCase> cases = {
      {"fits", "abc", 3, "abc"},
      {"ASCII cut", "abcdef", 4, "abcd"},
      {"nothing left", "abc", 0, ""},
      {"two-byte character ending at the limit", "a" + kE9, 3, "a" + kE9},
      {"two-byte character across the limit", "a" + kE9, 2, "a"},
      {"three-byte character across the limit", "ab" + kEuro, 4, "ab"},
      {"three-byte character ending at the limit", "ab" + kEuro + "c", 5, "ab" + kEuro},
      {"four-byte character across the limit", kSmile + kSmile, 7, kSmile},
      {"four-byte character at the limit", kSmile + kSmile, 8, kSmile + kSmile},
      {"first character too long", kSmile, 3, ""},
      // Not UTF-8: a run of stray continuation bytes is still cut within three bytes.
      {"stray continuation bytes", "a" + std::string(10, '\x80'), 8, "a" + std::string(4, '\x80')},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, KOVCutUtf8(c.text, c.max));
  }
}

TEST(KOVText, DescriptionsAreCutAtACharacterBoundary) {
  struct Case {
    std::string text;
    size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"a\xc3\xa9", 2, "a"},  // é is two bytes
      {"a\xc3\xa9", 3, "a\xc3\xa9"},
      {"\xe2\x98\x95\xe2\x98\x95", 4, "\xe2\x98\x95"},  // ☕ is three bytes
      {"\xf0\x9f\x98\x80x", 3, ""},                     // an emoji is four bytes
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.limit));
    EXPECT_EQ(c.expected, KOVCutUtf8(c.text, c.limit));
  }
}

TEST(KOVText, HexInEitherCaseAndItsDigits) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(KOVHex(bytes, sizeof bytes), "000fa5ff");
  EXPECT_EQ(KOVHex(bytes, sizeof bytes, KOVHexCase::Upper), "000FA5FF");
  EXPECT_EQ(KOVHex(bytes, 0), "");
  EXPECT_EQ(KOVHex32(0x80004005u, KOVHexCase::Upper), "80004005");
  EXPECT_EQ(KOVHex32(0x5eed), "00005eed");
  std::string out = "x=";
  KOVAppendHex(out, bytes + 2, 1);
  EXPECT_EQ(out, "x=a5");
  const struct {
    char c;
    int value;
  } digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {' ', -1}, {'\0', -1}};
  for (const auto& d : digits) EXPECT_EQ(KOVHexDigitValue(d.c), d.value) << d.c;
  EXPECT_TRUE(KOVIsHex("", KOVHexCase::Lower));
  EXPECT_TRUE(KOVIsHex("09af", KOVHexCase::Lower));
  EXPECT_FALSE(KOVIsHex("09aF", KOVHexCase::Lower));
  EXPECT_TRUE(KOVIsHex("09AF", KOVHexCase::Upper));
  EXPECT_FALSE(KOVIsHex("09ag", KOVHexCase::Lower));
  std::vector<uint8_t> back = {7};
  ASSERT_TRUE(KOVBytesOfHex("000fa5ff", KOVHexCase::Lower, back));
  EXPECT_EQ(back, std::vector<uint8_t>(bytes, bytes + sizeof bytes));
  EXPECT_FALSE(KOVBytesOfHex("000FA5FF", KOVHexCase::Lower, back));
  EXPECT_FALSE(KOVBytesOfHex("abc", KOVHexCase::Lower, back));
  EXPECT_EQ(back.size(), sizeof bytes) << "left as it was";
}

bool Letters(unsigned char c) { return (c >= 'a' && c <= 'z') || c == '-'; }

TEST(KOVText, PercentEncodingKeepsOnlyTheGivenBytesAndHasOneSpelling) {
  const std::vector<std::string> texts = {"",    "plain-words", "Upper",       "100%",
                                          "a b", "nul\0byte"s,  "caf\xC3\xA9", "%41"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string encoded = KOVPercentEncode(text, Letters);
    for (char c : encoded)
      EXPECT_TRUE(Letters(static_cast<unsigned char>(c)) || c == '%' || (c >= '0' && c <= '9') ||
                  (c >= 'A' && c <= 'F'));
    std::string back = "untouched";
    ASSERT_TRUE(KOVPercentDecode(encoded, Letters, back));
    EXPECT_EQ(back, text);
  }
  EXPECT_EQ(KOVPercentEncode("a B%", Letters), "a%20%42%25");
  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"a byte that is not kept, unescaped", "a b"},
      {"lower-case digits", "a%2f"},
      {"an escape cut short", "ab%2"},
      {"an escape with no digits", "%"},
      {"an escaped kept byte", "%61"},
      {"not hex", "%G1"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    std::string out = "untouched";
    EXPECT_FALSE(KOVPercentDecode(r.text, Letters, out));
    EXPECT_EQ(out, "untouched");
  }
}

TEST(KOVText, OutsideTextInATraceIsPrintableAsciiAndBounded) {
  EXPECT_EQ(KOVEscapedForTrace("bob"), "bob");
  EXPECT_EQ(KOVEscapedForTrace("a\\b\n\x1b[2J\x7f" + kE9 + "\0"s),
            "a\\x5Cb\\x0A\\x1B[2J\\x7F\\xC3\\xA9\\x00");
  EXPECT_EQ(KOVEscapedForTrace(std::string(300, 'x')), std::string(200, 'x') + "...");
  EXPECT_EQ(KOVEscapedForTrace("abcdef", 3), "abc...");
  EXPECT_EQ(KOVEscapedForTrace("abc", 3), "abc");
}

}  // namespace
