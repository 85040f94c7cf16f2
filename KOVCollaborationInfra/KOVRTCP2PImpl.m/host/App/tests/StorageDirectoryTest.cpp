// Choosing and making the preference directory: --prefs before KOVRTC_PREFERENCES_DIR before
// the fallback, only the last component of a missing path made, and paths refused with why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "StorageDirectory.h"
#include "tests/NetworkTestFiles.h"

namespace {
using Fallback = KOVHostStorageDirectory::Fallback;

// Exercises the choice and creation of the preference directory against real paths below a fresh
// temporary directory. Each case makes its own KOVHostStorageDirectory, calls Prepare with the
// option, the environment value and a fallback, and then reads Path, WasCreated or Describe, or
// the error text. SetUp leaves a regular file beside them, which serves as a path that can never
// be a directory. Members are initialised in declaration order, so temporary_ has to stay ahead of
// dir_, which takes its path.
class StorageDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(dir_ + "/file") << "x"; }
  static bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
  }
  kovnet_test::TempDir temporary_;
  const std::string dir_ = temporary_.path();
};

TEST_F(StorageDirectoryTest, UsesAnExistingDirectoryAsItIs) {
  KOVHostStorageDirectory storage;
  std::string error;
  ASSERT_TRUE(storage.Prepare(dir_, nullptr, Fallback::Temporary, error)) << error;
  EXPECT_EQ(storage.Path(), dir_);
  EXPECT_FALSE(storage.WasCreated());
  EXPECT_EQ(storage.Describe(), dir_);
}

TEST_F(StorageDirectoryTest, CreatesOnlyTheLastComponentAndSaysSo) {
  // The trailing slash is deliberate: the last component is still found and created, and the
  // description repeats the path as it was given.
  const std::string wanted = dir_ + "/prefs/";
  KOVHostStorageDirectory storage;
  std::string error;
  ASSERT_TRUE(storage.Prepare(wanted, nullptr, Fallback::Library, error)) << error;
  EXPECT_TRUE(storage.WasCreated());
  EXPECT_EQ(storage.Describe(), wanted + " (created)");
  struct stat info;
  ASSERT_EQ(0, stat(wanted.c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "buddy lists are private";
}

// The first case lacks two levels, so creating the last one is not enough and the parent is named.
// The others meet a regular file, either as the target or as its parent, and give "Not a
// directory".
TEST_F(StorageDirectoryTest, RefusesPathsItCannotUseAndMakesNothing) {
  const struct {
    const char* label;
    std::string path;
    std::string error;
  } cases[] = {
      {"a mistyped path", dir_ + "/missing/prefs",
       "the preference directory " + dir_ +
           "/missing/prefs (--prefs) does not exist, and neither "
           "does its parent " +
           dir_ +
           "/missing as a directory (No such file or directory); only "
           "the last part of a path is created"},
      {"a regular file", dir_ + "/file",
       "the preference directory " + dir_ + "/file (--prefs) cannot be used: Not a directory"},
      {"under a regular file", dir_ + "/file/prefs",
       "the preference directory " + dir_ +
           "/file/prefs (--prefs) cannot be used: Not a "
           "directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KOVHostStorageDirectory storage;
    std::string error;
    EXPECT_FALSE(storage.Prepare(c.path, nullptr, Fallback::Temporary, error));
    EXPECT_EQ(error, c.error);
  }
  EXPECT_FALSE(Exists(dir_ + "/missing"));
}

TEST_F(StorageDirectoryTest, OptionBeforeEnvironmentBeforeFallback) {
  const std::string option = dir_ + "/option", environment = dir_ + "/environment";
  std::string error;
  {
    KOVHostStorageDirectory storage;
    ASSERT_TRUE(storage.Prepare(option, environment.c_str(), Fallback::Temporary, error));
    EXPECT_EQ(storage.Path(), option);
  }
  {
    KOVHostStorageDirectory storage;
    ASSERT_TRUE(storage.Prepare("", environment.c_str(), Fallback::Temporary, error));
    EXPECT_EQ(storage.Path(), environment);
    // Also shows that the block above, where the option won, did not create the environment's
    // directory.
    EXPECT_TRUE(storage.WasCreated());
  }
  {
    KOVHostStorageDirectory storage;
    // An unusable environment value is an error; it does not fall through to the fallback.
    EXPECT_FALSE(storage.Prepare("", (dir_ + "/file").c_str(), Fallback::Library, error));
    EXPECT_NE(error.find("(KOVRTC_PREFERENCES_DIR) cannot be used"), std::string::npos) << error;
  }
  {
    KOVHostStorageDirectory storage;
    // An empty environment value counts as unset. Success with an empty path is the answer for the
    // library fallback, so callers cannot take an empty path for failure.
    ASSERT_TRUE(storage.Prepare("", "", Fallback::Library, error));
    EXPECT_EQ(storage.Path(), "") << "the library's own default";
  }
  EXPECT_TRUE(Exists(option));
  EXPECT_TRUE(Exists(environment));
}

TEST_F(StorageDirectoryTest, TemporaryDirectoryGoesWithWhatWasSavedInIt) {
  std::string path;
  {
    KOVHostStorageDirectory storage;
    std::string error;
    ASSERT_TRUE(storage.Prepare("", nullptr, Fallback::Temporary, error)) << error;
    // Copied out because the directory is removed when storage goes out of scope.
    path = storage.Path();
    EXPECT_TRUE(storage.IsTemporary());
    EXPECT_EQ(storage.Describe(), path + " (temporary)");
    // The unnamed stream is closed at the end of this statement, so the file is complete before it
    // is looked for.
    std::ofstream(path + "/KOVP2PBuddyList_alice") << "saved";
    ASSERT_TRUE(Exists(path + "/KOVP2PBuddyList_alice"));
  }
  EXPECT_FALSE(Exists(path));
}
}  // namespace
