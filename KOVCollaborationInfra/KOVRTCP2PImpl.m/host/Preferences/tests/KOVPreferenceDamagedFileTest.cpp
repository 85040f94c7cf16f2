// A damaged repository file is moved aside with its exact bytes, the repository starts
// empty, and later saves never touch the copy. A whole file with a value its reader cannot
// use is copied aside on request, so the next save loses nothing.
#include "DamagedFileCases.h"
#include "FaultInjectingFileSystem.h"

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

TEST_F(DamagedFileTest, AKeptCopyHoldsTheWholeFileAndTakesTheNextFreeNumber) {
  const std::string path = PathOf("unusable");
  WriteBytes(path + ".damaged-1", "an earlier copy");
  WriteBytes(path, SampleFile());
  KOVSysPreferenceRepository* repo = Open("unusable");
  ClearTraces();
  ASSERT_EQ(S_OK, repo->KeepDamagedCopy("a list"));
  ASSERT_EQ(1, ErrorTraces());
  EXPECT_NE(std::string::npos, ErrorLines()[0].find(path + " holds a list that cannot be read"))
      << ErrorLines()[0];
  EXPECT_NE(std::string::npos, ErrorLines()[0].find(path + ".damaged-2")) << ErrorLines()[0];
  EXPECT_EQ(SampleFile(), ReadBytes(path + ".damaged-2"));
  EXPECT_EQ("an earlier copy", ReadBytes(path + ".damaged-1"));
  // Asked again with nothing written since: no second copy.
  EXPECT_EQ(S_OK, repo->KeepDamagedCopy("a list"));
  EXPECT_FALSE(std::filesystem::exists(path + ".damaged-3"));
  // The repository goes on as it was; the next save replaces the file, not the copy.
  EXPECT_EQ(SampleEntries(), Snapshot(repo, {"alpha", "beta"}));
  const int fresh[] = {9};
  ASSERT_EQ(S_OK, repo->WritePreference("fresh", fresh, 1));
  ASSERT_EQ(S_OK, repo->SaveRepository(nullptr));
  EXPECT_EQ(SampleFile(), ReadBytes(path + ".damaged-2"));
  EXPECT_EQ(1, ErrorTraces());
}

// Each file operation of making the copy failing in turn: either the copy is whole, or no
// save replaces the file.
TEST_F(DamagedFileTest, ACopyThatCannotBeMadeKeepsTheFileFromBeingSavedOver) {
  const std::string path = PathOf("unusable");
  FaultInjectingFileSystem fs;
  auto prepare = [&] {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    WriteBytes(path, SampleFile());
    KOVSysPreferenceRepository* repo = Reopen("unusable");
    ClearTraces();
    return repo;
  };
  KOVSysPreferenceRepository* repo = prepare();
  fs.Arm(FaultInjectingFileSystem::Mode::kNone);
  KOVSysPreferenceRepository::SetFileSystem(&fs);
  ASSERT_EQ(S_OK, repo->KeepDamagedCopy("a list"));
  KOVSysPreferenceRepository::SetFileSystem(nullptr);
  const int operations = fs.Count();
  ASSERT_GT(operations, 4);

  ForEachInjectedFault(operations, [&](FaultInjectingFileSystem::Mode mode, int at) {
    repo = prepare();
    fs.Arm(mode, at);
    KOVSysPreferenceRepository::SetFileSystem(&fs);
    const HRESULT kept = repo->KeepDamagedCopy("a list");
    KOVSysPreferenceRepository::SetFileSystem(nullptr);
    EXPECT_EQ(1, ErrorTraces());
    const int fresh[] = {9};
    ASSERT_EQ(S_OK, repo->WritePreference("fresh", fresh, 1));
    if (SUCCEEDED(kept)) {
      EXPECT_EQ(SampleFile(), ReadBytes(path + ".damaged-1"));
      EXPECT_FALSE(std::filesystem::exists(path + ".damaged-2")) << "one copy is enough";
      EXPECT_EQ(S_OK, repo->SaveRepository(nullptr));
    } else {
      EXPECT_EQ(E_FAIL, repo->SaveRepository(nullptr));
      EXPECT_EQ(SampleFile(), ReadBytes(path));
    }
  });
}

}  // namespace
}  // namespace kovprefs_test
