// KOVUnicodeString: UTF-16 inside, UTF-8 as narrow form, exact equality, and a lower-casing
// of ASCII and Latin-1. Also the platform's result-code values.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KOVResult.h"
#include "KOVUnicodeString.h"

namespace {

// Passes the length explicitly, so a U+0000 inside the text does not cut the result short.
std::u16string Units(const KOVUnicodeString& s) {
  return std::u16string(s.GetUnicode(), static_cast<size_t>(s.GetLengthInChar()));
}
KOVUnicodeString FromUnits(const std::u16string& units) {
  return KOVUnicodeString(units.data(), static_cast<int>(units.size()));
}
// A failed build is reported by EXPECT_EQ but does not stop the test; the string is returned in
// whatever state it was left.
KOVUnicodeString FromUtf8(const std::string& bytes) {
  KOVUnicodeString s;
  EXPECT_EQ(S_OK, s.BuildFromUTF8(bytes.data(), static_cast<int>(bytes.size())));
  return s;
}

// Both forms are held as counted strings, not literal pointers, so a case can contain a zero byte
// or unit.
struct TextCase {
  const char* label;
  std::string utf8;
  std::u16string units;
};

// Each row gives the same text in both encodings, so one table serves decoding and encoding. The
// rows cover one-, two-, three- and four-byte forms, and U+10FFFF is the last code point UTF-8 may
// encode.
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

// Decodes each text, checks units and length, then encodes it again by both routes: the
// zero-terminated ConvertToChar and the counted ConvertToUTF8.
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
    // Cutting the buffer to the returned count removes the zero fill, so the zero in "a\0b" is
    // compared as content and not mistaken for padding.
    out.resize(static_cast<size_t>(s.ConvertToUTF8(&out[0], static_cast<int>(out.size()))));
    EXPECT_EQ(c.utf8, out);
  }
  // The constructor from narrow text reads UTF-8 too.
  EXPECT_EQ(u"\u00e9\U0001F600", Units(KOVUnicodeString("\xC3\xA9\xF0\x9F\x98\x80")));
  // A null narrow pointer counts as empty text; the cast states which pointer type is meant.
  EXPECT_TRUE(KOVUnicodeString(static_cast<const char*>(nullptr)).IsEmpty());
}

TEST(KOVUnicodeStringTest, MalformedUtf8BecomesReplacementCharacters) {
  // A truncated sequence gives one U+FFFD for the part consumed, and decoding resumes at the byte
  // that broke it. A complete but forbidden sequence is read whole first: ED A0 80 works out to
  // 0xD800 and F4 90 80 80 to 0x110000, one replacement each. F8 is no valid lead, so it and its
  // four continuation bytes are replaced one by one. The b after FF is written \x62 because a hex
  // escape would swallow a following letter b.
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
  // The string is refilled before each refused call, so finding it empty proves that this call
  // cleared it, not an earlier one.
  KOVUnicodeString s("old");
  EXPECT_EQ(E_INVALIDARG, s.BuildFromUTF8(nullptr, 3));
  EXPECT_TRUE(s.IsEmpty());
  s = "old";
  EXPECT_EQ(E_INVALIDARG, s.BuildFromUTF8("abc", -1));
  EXPECT_TRUE(s.IsEmpty());
  s = "old";
  // Null is accepted when the count is 0, since nothing has to be read.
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
    // Picks the largest character end that fits: capacity 5 gives 3, because the three-byte
    // character would need 6.
    for (int end : ends) {
      if (end <= capacity) expected = end;
    }
    EXPECT_EQ(expected, written);
    EXPECT_EQ(full.substr(0, static_cast<size_t>(expected)), std::string(out, out + written));
    // Bytes after the returned count must still hold the fill, which also shows that no terminator
    // is added.
    for (size_t i = static_cast<size_t>(written); i < sizeof out; ++i) {
      ASSERT_EQ('#', out[i]) << "byte " << i << " written past the characters";
    }
  }
  char out[4];
  // A null buffer or a negative capacity writes nothing and returns 0, whatever the other argument
  // says.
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
    // ConvertToChar takes no capacity, so equality shows that the counted conversion was not cut
    // short.
    EXPECT_EQ(std::string(s.ConvertToChar()), out.substr(0, static_cast<size_t>(written)));
  }
}

TEST(KOVUnicodeStringTest, ToLowerFoldsAsciiAndLatin1Only) {
  struct LowerCase {
    const char* label;
    std::u16string in, out;
  };
  // Latin-1 capitals lie 0x20 below their small letters, as C0 does below E0, but D7 falls inside
  // that range without being a letter. DF and FF are already small letters and must not move. The
  // characters around A to Z, such as @ and [, guard the ends of the ASCII range.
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
    // ToLower changes the string in place and returns that same object, so calls can be chained.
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
  // The texts differ only after a U+0000, so a comparison that stopped at the zero would wrongly
  // call them equal.
  EXPECT_TRUE(FromUnits(std::u16string(u"a\0b", 3)) != FromUnits(std::u16string(u"a\0c", 3)));
  KOVSysTSUnicodeString ts("abc");
  EXPECT_TRUE(ts == KOVUnicodeString("abc"));
}

TEST(KOVUnicodeStringTest, NarrowFormFollowsEveryChange) {
  KOVUnicodeString s("ABC");
  const char* first = s.ConvertToChar();
  EXPECT_STREQ("ABC", first);
  // Compares the pointers, not the text: a second call without a change in between must not move
  // the narrow form.
  EXPECT_EQ(first, s.ConvertToChar()) << "valid and the same while the string is unchanged";

  s.ToLower();
  EXPECT_STREQ("abc", s.ConvertToChar());
  // Five bytes make three characters here: two for each accented letter and one for the t.
  s.BuildFromUTF8("\xC3\xA9t\xC3\xA9", 5);
  EXPECT_STREQ("\xC3\xA9t\xC3\xA9", s.ConvertToChar());
  s = KOVUnicodeString("next");
  EXPECT_STREQ("next", s.ConvertToChar());

  // A copy has a narrow form of its own.
  KOVUnicodeString copy(s);
  // Both a change in place and an assignment are applied to the source before the copy is read
  // again.
  s.ToLower();
  s = "other";
  EXPECT_STREQ("next", copy.ConvertToChar());
  EXPECT_STREQ("other", s.ConvertToChar());
}

// Copies share their text until one of them changes: every change must leave the other copies,
// and narrow forms taken from them, exactly as they were.
TEST(KOVUnicodeStringTest, CopiesAreIndependentOfEachOthersChanges) {
  // Contains capitals, including one outside ASCII, so that ToLower really alters it and a leak
  // into another copy would be visible.
  const std::string text = "Mixed Case \xC3\x89t\xC3\xA9 text, long enough to be shared";
  struct Change {
    const char* label;
    // The lambdas capture nothing, so they convert to this plain function pointer.
    void (*apply)(KOVUnicodeString&);
  };
  const Change changes[] = {
      {"ToLower", [](KOVUnicodeString& s) { s.ToLower(); }},
      {"BuildFromUTF8", [](KOVUnicodeString& s) { s.BuildFromUTF8("other", 5); }},
      {"failed BuildFromUTF8", [](KOVUnicodeString& s) { s.BuildFromUTF8(nullptr, 4); }},
      {"copy assignment", [](KOVUnicodeString& s) { s = KOVUnicodeString("x"); }},
      {"move assignment",
       [](KOVUnicodeString& s) {
         KOVUnicodeString other("y");
         s = std::move(other);
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.label);
    KOVUnicodeString original(text.c_str());
    // Taken before any copy exists, so it can later be checked both for an unchanged address and
    // for unchanged text.
    const char* narrow = original.ConvertToChar();
    KOVUnicodeString copy(original);
    KOVUnicodeString assigned;
    assigned = original;
    // One copy came from construction and the other from assignment; both ways of sharing have to
    // separate on a change.
    c.apply(copy);
    c.apply(assigned);
    EXPECT_EQ(text, original.ConvertToChar());
    EXPECT_EQ(narrow, original.ConvertToChar()) << "the original's narrow form stays valid";
    EXPECT_EQ(text, narrow);
    // And the other way round: the original changes, the copy stays.
    KOVUnicodeString second(original);
    // From here on the pointer in narrow must not be read, because the string it came from has
    // changed.
    c.apply(original);
    EXPECT_EQ(text, second.ConvertToChar());
    EXPECT_EQ(KOVUnicodeString(text.c_str()), second);
  }
  KOVUnicodeString self("self");
  // Self-assignment, by copy and by move, must keep the text; releasing the old content before
  // taking the new would lose it.
  const KOVUnicodeString& alias = self;
  self = alias;
  EXPECT_STREQ("self", self.ConvertToChar());
  self = std::move(self);
  EXPECT_STREQ("self", self.ConvertToChar());
}

TEST(KOVUnicodeStringTest, MovedFromStringIsEmptyAndUsable) {
  KOVUnicodeString from("a text that moves to another string");
  // Kept to compare addresses after the move: the same pointer in the target proves the units were
  // handed over.
  const char16_t* units = from.GetUnicode();
  KOVUnicodeString to(std::move(from));
  EXPECT_EQ(units, to.GetUnicode()) << "moving copies nothing";
  EXPECT_TRUE(from.IsEmpty());  // NOLINT(bugprone-use-after-move): the documented state
  EXPECT_STREQ("", from.ConvertToChar());
  // An emptied string still has a readable terminator, so GetUnicode can be used on it without a
  // length check.
  EXPECT_EQ(0, from.GetUnicode()[0]);
  KOVUnicodeString target("held before");
  target = std::move(to);
  EXPECT_STREQ("a text that moves to another string", target.ConvertToChar());
  EXPECT_TRUE(to.IsEmpty());  // NOLINT(bugprone-use-after-move)
  from = "reused";
  EXPECT_STREQ("reused", from.ConvertToChar());
}

// The conversions take runs of ASCII several units at a time: texts made of pieces whose
// forms are known, in every order and at every offset, must convert exactly as the pieces do.
TEST(KOVUnicodeStringTest, BulkConversionsAgreeWithThePieces) {
  struct Piece {
    std::string utf8;
    std::u16string units;
    std::string encoded;  // the UTF-8 form of `units`
  };
  // Each piece is decoded completely from its own bytes, so neighbours cannot merge: C0 takes just
  // AF, and an 80 after it stays a stray byte. The malformed pieces need a separate encoded form,
  // because FF comes back as EF BF BD.
  const Piece pieces[] = {
      {"a", u"a", "a"},
      {"Z", u"Z", "Z"},
      {"\xC3\xA9", u"\u00e9", "\xC3\xA9"},
      {"\xE6\x97\xA5", u"\u65e5", "\xE6\x97\xA5"},
      {"\xF0\x9F\x98\x80", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"\xFF", u"\uFFFD", "\xEF\xBF\xBD"},
      {"\x80", u"\uFFFD", "\xEF\xBF\xBD"},
      {"\xC0\xAF", u"\uFFFD", "\xEF\xBF\xBD"},
  };
  // A fixed seed gives the same sequence on every run, so a failing round number can be
  // reproduced.
  std::mt19937 random(20240611);
  for (int round = 0; round < 400; ++round) {
    std::string utf8, encoded;
    std::u16string units;
    const int length = static_cast<int>(random() % 60);
    const bool mostlyAscii = round % 2 == 0;
    for (int i = 0; i < length; ++i) {
      // In even rounds seven picks in eight come from the two ASCII pieces, which builds runs long
      // enough for the block path. The remaining picks, and all those in odd rounds, draw from the
      // whole table and break the runs at varying offsets.
      const size_t pick = mostlyAscii && random() % 8 != 0 ? random() % 2 : random() % 8;
      utf8 += pieces[pick].utf8;
      units += pieces[pick].units;
      encoded += pieces[pick].encoded;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    const KOVUnicodeString decoded = FromUtf8(utf8);
    ASSERT_EQ(units, Units(decoded));
    EXPECT_EQ(encoded, decoded.ConvertToChar());
    // The eight extra bytes lie beyond the capacity passed below, so the byte right after the
    // output exists and can be checked.
    std::string out(units.size() * 4 + 8, '#');
    const int written = decoded.ConvertToUTF8(&out[0], static_cast<int>(units.size() * 4));
    EXPECT_EQ(encoded, out.substr(0, static_cast<size_t>(written)));
    EXPECT_EQ('#', out[static_cast<size_t>(written)]);
    // A capacity that ends inside the text keeps whole characters only.
    const int capacity = encoded.empty() ? 0 : static_cast<int>(random() % encoded.size());
    const int cut = decoded.ConvertToUTF8(&out[0], capacity);
    EXPECT_LE(cut, capacity);
    EXPECT_EQ(encoded.substr(0, static_cast<size_t>(cut)), out.substr(0, static_cast<size_t>(cut)));
    // The first byte left out must not be a continuation byte, otherwise the cut fell inside a
    // character. Only empty text reaches the first condition, which keeps the index within the
    // string.
    EXPECT_TRUE(cut == static_cast<int>(encoded.size()) ||
                (static_cast<unsigned char>(encoded[static_cast<size_t>(cut)]) & 0xC0) != 0x80)
        << "cut inside a character at " << cut;
  }
}

// Copies of one text on several threads: copying, converting and dropping them at once must
// neither lose nor free the shared text early (the sanitizer runs catch what this misses).
TEST(KOVUnicodeStringTest, CopiesOfOneTextMayBeUsedOnSeveralThreads) {
  const KOVUnicodeString shared("a text shared by every thread of this test");
  std::vector<std::thread> threads;
  // Each thread increments its own element and the totals are read after the joins, so the
  // counters need no lock.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared, &good, t] {
      for (int i = 0; i < 2000; ++i) {
        KOVUnicodeString copy(shared);
        KOVUnicodeString other;
        other = copy;
        if (std::strcmp(other.ConvertToChar(), "a text shared by every thread of this test") == 0) {
          ++good[static_cast<size_t>(t)];
        }
        // Changes one copy in every third pass while other still holds the text, so separating
        // from shared text also runs concurrently.
        if (i % 3 == 0) copy.ToLower();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int count : good) EXPECT_EQ(2000, count);
  EXPECT_STREQ("a text shared by every thread of this test", shared.ConvertToChar());
}

TEST(KOVUnicodeStringTest, EqualStringsHashAlike) {
  EXPECT_EQ(KOVUnicodeString("alice").Hash(), FromUnits(u"alice").Hash());
  EXPECT_EQ(KOVUnicodeString().Hash(), KOVUnicodeString("").Hash());
  // Unequal texts may collide in a 32-bit hash in general; this checks one pair that must not, to
  // show that case counts.
  EXPECT_NE(KOVUnicodeString("alice").Hash(), KOVUnicodeString("Alice").Hash());
  EXPECT_EQ(2166136261u, KOVUnicodeString().Hash()) << "FNV-1a offset basis for the empty text";
}

TEST(KOVStringTest, HoldsNarrowText) {
  EXPECT_STREQ("event", KOVString("event").CastToCharPtr());
  // A null pointer is held as empty text, so CastToCharPtr still returns a readable string.
  EXPECT_STREQ("", KOVString(nullptr).CastToCharPtr());
  EXPECT_TRUE(KOVString("a") == KOVString("a"));
  EXPECT_FALSE(KOVString("a") == KOVString("A"));
}

TEST(KOVResultTest, CodesHaveThePlatformValues) {
  // The width matters: 0x80004005 is negative only when it fills a signed 32-bit value, and the
  // failure checks below rely on that sign.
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
