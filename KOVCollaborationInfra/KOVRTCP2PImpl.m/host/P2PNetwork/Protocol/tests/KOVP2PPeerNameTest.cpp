// The rule of a peer's name: which names a person can read, and what is said of the others.
#include <gtest/gtest.h>

#include <string>

#include "KOVText.h"
#include "Protocol/KOVP2PPeerName.h"

namespace {

// Tests the rule for peer names on two levels: whole names, for which the checked function returns
// null or a phrase saying what is wrong, and single code points, put to the two classifiers for
// refused and blank characters. The helpers spell out characters that would be invisible in the
// source and build names of an exact byte length. The whole names show which problem is reported,
// and the code points show where each class begins and ends.
std::string Utf8(char32_t c) {
  std::string out;
  KOVAppendUtf8(out, c);
  return out;
}

// A name of `bytes` bytes of "é" (two bytes each), with an "x" first when `bytes` is odd.
std::string OfBytes(size_t bytes) {
  // The loop adds two bytes at a time, so an odd length needs one single byte first to land
  // exactly: 257 is "x" and 128 times "é", while 256 is "é" alone. The limit is thus shown to
  // count bytes, since 256 bytes are only 128 characters here.
  std::string name = bytes % 2 ? "x" : "";
  while (name.size() < bytes) name += "\xC3\xA9";
  return name;
}

TEST(KOVP2PPeerName, ANameIsOnePersonsCanRead) {
  const struct {
    const char* what;
    // A std::string and not a C string, so that a name can hold a NUL: "bob\0x" is given with its
    // length of 5 and would otherwise end after "bob" and pass as a good name.
    std::string name;
    const char* problem;  // null: a name
  } cases[] = {
      {"empty", "", "is empty"},
      {"a newline inside", "bob\nsmith", "holds a control character"},
      {"a newline at the end", "bob\n", "holds a control character"},
      {"a NUL", std::string("bob\0x", 5), "holds a control character"},
      {"a tab", "bob\tsmith", "holds a control character"},
      {"DEL", "bob\x7F", "holds a control character"},
      {"a C1 control (NEL)", "bob" + Utf8(0x85) + "x", "holds a control character"},
      {"a right-to-left override", "bob" + Utf8(0x202E) + "cod.exe", "holds an invisible format"},
      {"a right-to-left override first", Utf8(0x202E) + "bob", "holds an invisible format"},
      {"a left-to-right isolate", "bob" + Utf8(0x2066) + "x", "holds an invisible format"},
      {"a pop directional isolate", "bob" + Utf8(0x2069) + "x", "holds an invisible format"},
      {"a zero-width space", "bo" + Utf8(0x200B) + "b", "holds an invisible format"},
      {"a byte-order mark", Utf8(0xFEFF) + "bob", "holds an invisible format"},
      {"a soft hyphen", "bo" + Utf8(0xAD) + "b", "holds an invisible format"},
      {"a tag character", "bob" + Utf8(0xE0041), "holds an invisible format"},
      {"a line separator", "bob" + Utf8(0x2028) + "x", "holds a line or paragraph separator"},
      {"a paragraph separator", "bob" + Utf8(0x2029) + "x", "holds a line or paragraph"},
      {"only a space", " ", "starts with a blank"},
      {"only spaces", "   ", "starts with a blank"},
      {"a leading space", " bob", "starts with a blank"},
      {"a trailing space", "bob ", "ends with a blank"},
      {"a leading no-break space", Utf8(0xA0) + "bob", "starts with a blank"},
      {"a trailing ideographic space", "bob" + Utf8(0x3000), "ends with a blank"},
      {"a leading Hangul filler", Utf8(0x3164) + "bob", "starts with a blank"},
      {"a trailing braille blank", "bob" + Utf8(0x2800), "ends with a blank"},
      {"256 bytes", OfBytes(256), nullptr},
      {"257 bytes", OfBytes(257), "is longer than 256 bytes"},
      {"100 KB", std::string(100 * 1024, 'b'), "is longer than 256 bytes"},
      {"not UTF-8",
       "b\xFF"
       "b",
       "is not UTF-8"},
      {"cut inside a character", "bob\xC3", "is not UTF-8"},
      {"an encoded surrogate", "b\xED\xA0\x80", "is not UTF-8"},
      {"an overlong slash", "b\xC0\xAF", "is not UTF-8"},
      {"plain", "bob", nullptr},
      {"one letter", "b", nullptr},
      {"inner spaces", "Ana Maria Lima", nullptr},
      {"inner no-break and ideographic spaces", "a" + Utf8(0xA0) + "b" + Utf8(0x3000) + "c",
       nullptr},
      {"punctuation", "o'brien-smith (work) #2", nullptr},
      {"Latin with accents", "Zo\xC3\xAB Ch\xC3\xA2teau", nullptr},
      {"Greek", "\xCE\x9D\xCE\xAF\xCE\xBA\xCE\xB7 \xCE\xA0.", nullptr},
      {"Cyrillic",
       "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2",
       nullptr},
      {"Arabic", "\xD9\x84\xD9\x8A\xD9\x84\xD9\x89 \xD8\xAD\xD8\xB3\xD9\x86", nullptr},
      {"Hebrew", "\xD7\x93\xD7\x95\xD7\x93 \xD7\x9C\xD7\x95\xD7\x99", nullptr},
      {"Devanagari",
       "\xE0\xA4\xB0\xE0\xA4\xBE\xE0\xA4\x9C "
       "\xE0\xA4\x95\xE0\xA5\x81\xE0\xA4\xAE\xE0\xA4\xBE\xE0\xA4\xB0",
       nullptr},
      {"Japanese", "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E", nullptr},
      {"Korean", "\xEA\xB9\x80 \xEB\xAF\xBC\xEC\xA4\x80", nullptr},
      {"an emoji", "bob \xF0\x9F\x9A\xB2", nullptr},
      {"a combining accent", "Jose\xCC\x81", nullptr},
      {"just past a format range (U+2070)", "x" + Utf8(0x2070), nullptr},
      {"just before one (U+2065, unassigned)", "x" + Utf8(0x2065) + "x", nullptr},
  };
  // Some names break two rules, and the table fixes which one is named: a lone space both starts
  // and ends with a blank and is reported for its start.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const char* problem = KOVP2PPeerNameProblem(c.name);
    if (!c.problem) {
      // The message is streamed only when the check fails, and then `problem` is not null.
      EXPECT_EQ(problem, nullptr) << problem;
      continue;
    }
    // Must stop the test on null, because the next line builds a std::string from the pointer.
    ASSERT_NE(problem, nullptr);
    // `rfind` with position 0 can match only at the start, so this asks whether the text begins
    // with the expected words. Rows may therefore give just the opening of a longer phrase.
    EXPECT_EQ(std::string(problem).rfind(c.problem, 0), 0u) << problem;
  }
}

// The edges of the tables the rule reads, each side of each boundary.
TEST(KOVP2PPeerName, TheCharacterClassesEndWhereUnicodeSays) {
  // Mostly first and last members of refused ranges. 0x2064 and 0x2066 are both here while 0x2065
  // between them is in the next list, so the two ranges must not be merged into one.
  for (char32_t c : {0x00u,   0x1Fu,   0x7Fu,   0x9Fu,   0xADu,    0x600u,   0x605u,   0x200Bu,
                     0x200Fu, 0x202Au, 0x202Eu, 0x2060u, 0x2064u,  0x2066u,  0x206Fu,  0xFEFFu,
                     0xFFF9u, 0xFFFBu, 0x2028u, 0x2029u, 0x1343Fu, 0xE0001u, 0xE0020u, 0xE007Fu}) {
    EXPECT_TRUE(KOVP2PIsRefusedInName(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Neighbours of the refused characters, such as 0xAC and 0xAE on either side of 0xAD. Blanks
  // like 0x20 and 0xA0 belong here too: they are allowed inside a name and refused only at its
  // ends.
  for (char32_t c : {0x20u, 0x7Eu, 0xA0u, 0xACu, 0xAEu, 0x606u, 0x200Au, 0x2010u, 0x2065u, 0x2070u,
                     0xFFFCu, 0x13440u, 0xE0002u, 0xE0080u, 0x10FFFFu}) {
    EXPECT_FALSE(KOVP2PIsRefusedInName(c)) << std::hex << static_cast<unsigned>(c);
  }
  // The classes overlap: 0x85 and 0x2028 are blank and also refused anywhere in a name.
  for (char32_t c : {0x09u, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x115Fu, 0x1160u, 0x1680u, 0x2000u, 0x200Au,
                     0x2028u, 0x202Fu, 0x205Fu, 0x2800u, 0x3000u, 0x3164u, 0xFFA0u}) {
    EXPECT_TRUE(KOVP2PIsBlank(c)) << std::hex << static_cast<unsigned>(c);
  }
  // 0x200B shows no width but does not count as a blank; it is refused as an invisible format
  // character instead.
  for (char32_t c : {0x08u, 0x0Eu, 0x21u, 0x1161u, 0x200Bu, 0x2801u, 0x3001u, 0xFFA1u}) {
    EXPECT_FALSE(KOVP2PIsBlank(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
