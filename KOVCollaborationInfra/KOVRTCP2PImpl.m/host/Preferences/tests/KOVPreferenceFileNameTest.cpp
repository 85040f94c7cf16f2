// Repository names that look like paths, escapes or nothing at all: each gets a file of its
// own inside the storage directory and finds its content there again.
#include <cctype>
#include <climits>
#include <set>

#include "PreferenceTestSupport.h"

namespace kovprefs_test {
namespace {

struct NameCase {
  const char* label;
  std::string name;
};

std::vector<NameCase> HostileNames() {
  std::string longAscii(300, 'a');
  std::string longAsciiOtherEnd = longAscii;
  longAsciiOtherEnd.back() = 'b';
  std::string longEscaped;
  for (int i = 0; i < 300; ++i) longEscaped += static_cast<char>(i % 2 ? '.' : '/');
  return {
      {"slash", "/"},
      {"parent then name", "../x"},
      {"parent", ".."},
      {"current", "."},
      {"percent", "%"},
      {"encoded slash, literally", "%2F"},
      {"lower-case encoded slash", "%2f"},
      {"absolute path", "/etc/passwd"},
      {"control characters", "\x01\t\n\x7f"},
      {"300 characters", longAscii},
      {"300 characters differing in the last", longAsciiOtherEnd},
      {"300 characters that all need escaping", longEscaped},
      {"long, an escape across the cut (1)", "a" + std::string(200, '/')},
      {"long, an escape across the cut (2)", "ab" + std::string(200, '/')},
      {"non-ASCII",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe6\x97\xa5\xe6\x9c\xac"},
      {"invalid UTF-8", "\xff\xfe"},
      {"tilde (marks hashed names)", "~"},
      {"empty", ""},
      {"plain", "plain"},
  };
}

TEST(PreferenceFileNameTest, StaysOneComponentWithinTheLengthLimit) {
  std::set<std::string> files;
  for (const NameCase& c : HostileNames()) {
    SCOPED_TRACE(c.label);
    std::string file = KOVPreferenceFileName(c.name);
    EXPECT_EQ(std::string::npos, file.find('/'));
    EXPECT_NE(".", file);
    EXPECT_NE("..", file);
    // Room for ".tmp.<pid>.<counter>" or ".damaged-<n>" within NAME_MAX (255).
    EXPECT_LE(file.size(), 200u);
    // Only kept bytes and whole %XX escapes (the empty name's lone '%' aside), then '~' and
    // a hash for long names, then the suffix.
    const std::string stem = file.substr(0, file.size() - std::string(".kovprefs").size());
    EXPECT_EQ(stem + ".kovprefs", file);
    if (stem != "%") {
      for (size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] != '%') {
          EXPECT_TRUE(isalnum(static_cast<unsigned char>(stem[i])) || stem[i] == '_' ||
                      stem[i] == '-' || stem[i] == '~')
              << stem;
          continue;
        }
        ASSERT_LE(i + 2, stem.size() - 1) << "escape cut short in " << stem;
        EXPECT_TRUE(isxdigit(static_cast<unsigned char>(stem[i + 1])) &&
                    isxdigit(static_cast<unsigned char>(stem[i + 2])))
            << stem;
        i += 2;
      }
    }
    EXPECT_TRUE(files.insert(file).second) << "shared file name " << file;
  }
  EXPECT_NE(KOVPreferenceFileName("%2F"), KOVPreferenceFileName("/"));
  EXPECT_EQ("plain.kovprefs", KOVPreferenceFileName("plain"));
}

using PreferenceNamesTest = PreferenceTest;

TEST_F(PreferenceNamesTest, HostileNamesStayInsideTheDirectoryAndRoundTrip) {
  const std::vector<NameCase> cases = HostileNames();
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    KOVSysPreferenceRepository* repo = Open(c.name);
    // Each repository stores its own name, to show no two share a file.
    ASSERT_EQ(S_OK,
              repo->WritePreference("name", reinterpret_cast<const unsigned char*>(c.name.data()),
                                    static_cast<int>(c.name.size())));
    ASSERT_EQ(S_OK, repo->SaveRepository(nullptr));
  }

  // Nothing was created beside the storage directory, and inside it one file per name.
  EXPECT_EQ(std::vector<std::string>{"prefs"}, ListDirectory(root_));
  std::vector<std::string> expectedFiles;
  for (const NameCase& c : cases) expectedFiles.push_back(KOVPreferenceFileName(c.name));
  std::sort(expectedFiles.begin(), expectedFiles.end());
  EXPECT_EQ(expectedFiles, ListDirectory(dir_));

  KOVSysPreferenceRepository::ResetForTesting();
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(KOVPreferenceEntries({{"name", Bytes(c.name)}}), Snapshot(Open(c.name), {"name"}));
  }
  EXPECT_EQ(0, ErrorTraces());
}

}  // namespace
}  // namespace kovprefs_test
