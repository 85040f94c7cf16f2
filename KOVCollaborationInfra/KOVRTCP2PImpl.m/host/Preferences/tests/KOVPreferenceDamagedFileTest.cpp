// A damaged repository file is moved aside with its exact bytes, the repository starts
// empty, and later saves never touch the copy.
#include "DamagedFileCases.h"

namespace kovprefs_test {
namespace {

using DamagedFileTest = PreferenceTest;

TEST_F(DamagedFileTest, DamagedFileIsSetAsideAndTheRepositoryStartsEmpty) {
  const std::vector<std::string> keys = {"alpha", "beta", "fresh"};
  int index = 0;
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.name);
    const std::string name = "damaged " + std::to_string(index++);
    const std::string path = PathOf(name);
    const std::string aside = path + ".damaged-1";
    WriteBytes(path, c.bytes);
    ClearTraces();

    KOVSysPreferenceRepository* repo = Open(name);
    EXPECT_EQ(KOVPreferenceEntries{}, Snapshot(repo, keys));
    EXPECT_EQ(1, ErrorTraces());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(c.bytes, ReadBytes(aside));

    const int fresh[] = {9};
    ASSERT_EQ(S_OK, repo->WritePreference("fresh", fresh, 1));
    ASSERT_EQ(S_OK, repo->SaveRepository(nullptr));
    EXPECT_EQ(c.bytes, ReadBytes(aside));
    ClearTraces();
    EXPECT_EQ(KOVPreferenceEntries({{"fresh", Ints({9})}}), Snapshot(Reopen(name), keys));
    EXPECT_EQ(0, ErrorTraces());
  }
  // Each case left exactly its new file and its copy.
  EXPECT_EQ(2 * DamageCases().size(), ListDirectory(dir_).size());
}

TEST_F(DamagedFileTest, EarlierCopiesAreNeverOverwritten) {
  const std::string path = PathOf("twice");
  const std::string first = DamageCases().front().bytes;
  const std::string second = DamageCases().back().bytes;
  ASSERT_NE(first, second);

  WriteBytes(path, first);
  ASSERT_EQ(S_OK, Open("twice")->SaveRepository(nullptr));
  WriteBytes(path, second);
  Reopen("twice");
  WriteBytes(path, first);
  Reopen("twice");

  EXPECT_EQ(first, ReadBytes(path + ".damaged-1"));
  EXPECT_EQ(second, ReadBytes(path + ".damaged-2"));
  EXPECT_EQ(first, ReadBytes(path + ".damaged-3"));
  EXPECT_EQ(3, ErrorTraces());
}

}  // namespace
}  // namespace kovprefs_test
