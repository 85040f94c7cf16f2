// KOVUnicodeString: UTF-16 inside, UTF-8 as narrow form, exact equality, and a lower-casing
// of ASCII and Latin-1. Also the platform's result-code values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KOVResult.h"
#include "KOVUnicodeString.h"

namespace {

std::u16string Units(const KOVUnicodeString& s) {
  return std::u16string(s.GetUnicode(), static_cast<size_t>(s.GetLengthInChar()));
}
KOVUnicodeString FromUnits(const std::u16string& units) {
  return KOVUnicodeString(units.data(), static_cast<int>(units.size()));
}
KOVUnicodeString FromUtf8(const std::string& bytes) {
  KOVUnicodeString s;
  EXPECT_EQ(S_OK, s.BuildFromUTF8(bytes.data(), static_cast<int>(bytes.size())));
  return s;
}

struct TextCase {
  const char* label;
  std::string utf8;
  std::u16string units;
};

const TextCase kWellFormed[] = {
    {"empty", "", u""},
    {"ASCII", "Hello, world", u"Hello, world"},
    {"Latin-1", "caf\xC3\xA9 \xC3\x9F", u"caf\u00e9 \u00df"},
    {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65e5\u672c"},
    {"emoji (two code units)", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"mixed", "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80z", u"a\u00e9\u65e5\U0001F600z"},
    {"U+0000 inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};

TEST(KOVUnicodeStringTest, Utf8RoundTripsEveryCharacter) {
  for (const TextCase& c : kWellFormed) {
    SCOPED_TRACE(c.label);
    KOVUnicodeString s = FromUtf8(c.utf8);
    EXPECT_EQ(c.units, Units(s));
    EXPECT_EQ(static_cast<int>(c.units.size()), s.GetLengthInChar());
    EXPECT_EQ(c.utf8.empty(), s.IsEmpty());
    // The narrow form is zero-terminated, so it ends at a U+0000; ConvertToUTF8 does not.
    EXPECT_EQ(std::string(c.utf8.c_str()), std::string(FromUnits(c.units).ConvertToChar()));
    std::string out(c.units.size() * 4, '\0');
    out.resize(static_cast<size_t>(s.ConvertToUTF8(&out[0], static_cast<int>(out.size()))));
    EXPECT_EQ(c.utf8, out);
  }
  // The constructor from narrow text reads UTF-8 too.
  EXPECT_EQ(u"\u00e9\U0001F600", Units(KOVUnicodeString("\xC3\xA9\xF0\x9F\x98\x80")));
  EXPECT_TRUE(KOVUnicodeString(static_cast<const char*>(nullptr)).IsEmpty());
}

TEST(KOVUnicodeStringTest, MalformedUtf8BecomesReplacementCharacters) {
  const TextCase cases[] = {
      {"byte that starts nothing", "a\xFF\x62", u"a\uFFFDb"},
      {"stray continuation byte", "\x80", u"\uFFFD"},
      {"two-byte form cut short", "\xC3", u"\uFFFD"},
      {"three-byte form cut short before ASCII", "\xE6\x97\x41", u"\uFFFDA"},
      {"four-byte form cut short at the end", "x\xF0\x9F\x98", u"x\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD"},
      {"overlong NUL in three bytes", "\xE0\x80\x80", u"\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.units, Units(FromUtf8(c.utf8)));
  }
  // A lone surrogate has no UTF-8 form of its own: it is written as U+FFFD.
  EXPECT_STREQ("\xEF\xBF\xBD", FromUnits(u"\xD800").ConvertToChar());
  EXPECT_STREQ("a\xEF\xBF\xBD\x62", FromUnits(u"a\xDC00\x62").ConvertToChar());
}

TEST(KOVUnicodeStringTest, BuildFromUtf8RefusesImpossibleArgumentsAndEmpties) {
  KOVUnicodeString s("old");
  EXPECT_EQ(E_INVALIDARG, s.BuildFromUTF8(nullptr, 3));
  EXPECT_TRUE(s.IsEmpty());
  s = "old";
  EXPECT_EQ(E_INVALIDARG, s.BuildFromUTF8("abc", -1));
  EXPECT_TRUE(s.IsEmpty());
  s = "old";
  EXPECT_EQ(S_OK, s.BuildFromUTF8(nullptr, 0));
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(S_OK, s.BuildFromUTF8("abcdef", 3)) << "the count, not a terminator, ends it";
  EXPECT_STREQ("abc", s.ConvertToChar());
}

TEST(KOVUnicodeStringTest, ConvertToUtf8WritesWholeCharactersWithinCapacity) {
  // a (1 byte), é (2), 日 (3), 😀 (4): whole characters end after 1, 3, 6 and 10 bytes.
  const KOVUnicodeString s = FromUtf8("a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");
  const std::string full = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";
  const int ends[] = {0, 1, 3, 6, 10};
  for (int capacity = 0; capacity <= 12; ++capacity) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    char out[16];
    std::memset(out, '#', sizeof out);
    const int written = s.ConvertToUTF8(out, capacity);
    int expected = 0;
    for (int end : ends) {
      if (end <= capacity) expected = end;
    }
    EXPECT_EQ(expected, written);
    EXPECT_EQ(full.substr(0, static_cast<size_t>(expected)), std::string(out, out + written));
    for (size_t i = static_cast<size_t>(written); i < sizeof out; ++i) {
      ASSERT_EQ('#', out[i]) << "byte " << i << " written past the characters";
    }
  }
  char out[4];
  EXPECT_EQ(0, s.ConvertToUTF8(nullptr, 10));
  EXPECT_EQ(0, s.ConvertToUTF8(out, -1));
}

TEST(KOVUnicodeStringTest, FourBytesPerCodeUnitAlwaysSuffice) {
  // The worst cases per code unit: U+FFFF (3 bytes for 1 unit), a lone surrogate (U+FFFD,
  // 3 for 1), a pair (4 for 2).
  const std::u16string cases[] = {u"\uFFFF\uFFFF", u"\xD800\xD800\xDFFF", u"\U0010FFFF",
                                  u"\u07FF\u0800", u"\xDBFF"};
  for (const std::u16string& units : cases) {
    const KOVUnicodeString s = FromUnits(units);
    std::string out(units.size() * 4, '\0');
    const int written = s.ConvertToUTF8(&out[0], static_cast<int>(out.size()));
    EXPECT_EQ(std::string(s.ConvertToChar()), out.substr(0, static_cast<size_t>(written)));
  }
}

TEST(KOVUnicodeStringTest, ToLowerFoldsAsciiAndLatin1Only) {
  struct LowerCase {
    const char* label;
    std::u16string in, out;
  };
  const LowerCase cases[] = {
      {"ASCII", u"ABC xyz 09 @[`{", u"abc xyz 09 @[`{"},
      {"Latin-1 capitals", u"\u00c0\u00c9\u00d6\u00d8\u00de", u"\u00e0\u00e9\u00f6\u00f8\u00fe"},
      {"multiplication sign stays", u"\u00d7", u"\u00d7"},
      {"sharp s and y with diaeresis stay", u"\u00df\u00ff", u"\u00df\u00ff"},
      {"beyond Latin-1 stays", u"\u0100\u0178\u03a3\u0410", u"\u0100\u0178\u03a3\u0410"},
      {"emoji stays", u"\U0001F600", u"\U0001F600"},
  };
  for (const LowerCase& c : cases) {
    SCOPED_TRACE(c.label);
    KOVUnicodeString s = FromUnits(c.in);
    EXPECT_EQ(&s, &s.ToLower());
    EXPECT_EQ(c.out, Units(s));
  }
}

TEST(KOVUnicodeStringTest, EqualityIsExactCodeUnitByCodeUnit) {
  EXPECT_TRUE(KOVUnicodeString("abc") == KOVUnicodeString("abc"));
  EXPECT_TRUE(KOVUnicodeString() == KOVUnicodeString(""));
  EXPECT_TRUE(KOVUnicodeString("abc") != KOVUnicodeString("ABC"));
  EXPECT_TRUE(KOVUnicodeString("abc") != KOVUnicodeString("abc "));
  EXPECT_TRUE(KOVUnicodeString("\xC3\xA9") != KOVUnicodeString("e\xCC\x81"))
      << "no normalisation: precomposed and combining forms differ";
  EXPECT_TRUE(FromUnits(std::u16string(u"a\0b", 3)) != FromUnits(std::u16string(u"a\0c", 3)));
  KOVSysTSUnicodeString ts("abc");
  EXPECT_TRUE(ts == KOVUnicodeString("abc"));
}

TEST(KOVUnicodeStringTest, NarrowFormFollowsEveryChange) {
  KOVUnicodeString s("ABC");
  const char* first = s.ConvertToChar();
  EXPECT_STREQ("ABC", first);
  EXPECT_EQ(first, s.ConvertToChar()) << "valid and the same while the string is unchanged";

  s.ToLower();
  EXPECT_STREQ("abc", s.ConvertToChar());
  s.BuildFromUTF8("\xC3\xA9t\xC3\xA9", 5);
  EXPECT_STREQ("\xC3\xA9t\xC3\xA9", s.ConvertToChar());
  s = KOVUnicodeString("next");
  EXPECT_STREQ("next", s.ConvertToChar());

  // A copy has a narrow form of its own.
  KOVUnicodeString copy(s);
  s.ToLower();
  s = "other";
  EXPECT_STREQ("next", copy.ConvertToChar());
  EXPECT_STREQ("other", s.ConvertToChar());
}

TEST(KOVStringTest, HoldsNarrowText) {
  EXPECT_STREQ("event", KOVString("event").CastToCharPtr());
  EXPECT_STREQ("", KOVString(nullptr).CastToCharPtr());
  EXPECT_TRUE(KOVString("a") == KOVString("a"));
  EXPECT_FALSE(KOVString("a") == KOVString("A"));
}

TEST(KOVResultTest, CodesHaveThePlatformValues) {
  static_assert(sizeof(HRESULT) == 4, "result codes are 32-bit");
  EXPECT_EQ(0, S_OK);
  EXPECT_EQ(static_cast<HRESULT>(0x80004005), E_FAIL);
  EXPECT_EQ(static_cast<HRESULT>(0x80004001), E_NOTIMPL);
  EXPECT_EQ(static_cast<HRESULT>(0x80070057), E_INVALIDARG);
  for (HRESULT failure : {E_FAIL, E_NOTIMPL, E_INVALIDARG}) {
    EXPECT_LT(failure, 0);
    EXPECT_TRUE(FAILED(failure));
    EXPECT_FALSE(SUCCEEDED(failure));
  }
  EXPECT_TRUE(SUCCEEDED(S_OK));
  EXPECT_TRUE(SUCCEEDED(1)) << "positive results are successes too";
  EXPECT_FALSE(FAILED(S_OK));
}

}  // namespace
