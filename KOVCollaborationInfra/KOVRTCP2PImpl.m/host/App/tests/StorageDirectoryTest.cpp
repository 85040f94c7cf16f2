// Choosing and making the preference directory: --prefs before KOVRTC_PREFERENCES_DIR before
// the fallback, only the last component of a missing path made, the state directory by
// default (the earlier default while it holds files), and paths refused with why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "StorageDirectory.h"
#include "tests/NetworkTestFiles.h"

namespace {
using Fallback = KOVHostStorageDirectory::Fallback;

// Prepare() is run against real files in a fresh directory, and the tests check which path it
// chose, whether it made it, with what mode, and the text of a refusal. SetUp points the
// environment variables behind the defaults into that directory, tests change them further, and
// TearDown puts the old values back. A KOVHostStorageDirectory is prepared once and then dropped,
// so what passes from one step of a test to the next is the disk and the environment. The order of
// steps therefore matters wherever a test prepares more than once.
class StorageDirectoryTest : public ::testing::Test {
 protected:
  // The defaults follow these; each test starts with them pointing into its directory.
  void SetUp() override {
    // A regular file, which tests name as the directory itself or as its parent to get "Not a
    // directory".
    std::ofstream(dir_ + "/file") << "x";
    for (const char* name :
         {"HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "KOVRTC_PREFERENCES_ALLOW_SHARED_DIR"}) {
      const char* value = std::getenv(name);
      // The value is copied, since a later setenv may invalidate the pointer from getenv. An unset
      // variable is kept as nullopt, apart from one set to the empty string.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // The home directory is named but not made, so the default under it starts with its parents
    // missing too.
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CONFIG_HOME");
    // Left set by the caller's shell, this would let the shared directory through that a later
    // test expects to be refused.
    unsetenv("KOVRTC_PREFERENCES_ALLOW_SHARED_DIR");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  // The mask 07777 keeps the setuid, setgid and sticky bits, so a stray one fails a comparison
  // with 0700. A missing path gives 0, which fails it as well.
  static unsigned Mode(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  // Name and earlier value of the variables SetUp changes; nullopt means TearDown must unset it,
  // not set it empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  static bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
  }
  // Must stay declared before dir_: members are initialised in order of declaration, and dir_
  // reads this one's path.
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
  // The trailing slash is deliberate: the last component is still "prefs", and Describe() must
  // give the path back as it was typed.
  const std::string wanted = dir_ + "/prefs/";
  KOVHostStorageDirectory storage;
  std::string error;
  ASSERT_TRUE(storage.Prepare(wanted, nullptr, Fallback::State, error)) << error;
  EXPECT_TRUE(storage.WasCreated());
  EXPECT_EQ(storage.Describe(), wanted + " (created)");
  struct stat info;
  ASSERT_EQ(0, stat(wanted.c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "buddy lists are private";
}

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
    // A fallback is offered here, yet a path that was named and fails is refused, not replaced by
    // a temporary directory.
    EXPECT_FALSE(storage.Prepare(c.path, nullptr, Fallback::Temporary, error));
    EXPECT_EQ(error, c.error);
  }
  // The first case named missing/prefs; making even the parent would leave a mistyped path behind.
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
    // Also shows that the first block, where the option won, did not make the environment's
    // directory on the way.
    EXPECT_TRUE(storage.WasCreated());
  }
  {
    KOVHostStorageDirectory storage;
    // The variable names a regular file: that is an error naming the variable, not a reason to go
    // on to the state directory.
    EXPECT_FALSE(storage.Prepare("", (dir_ + "/file").c_str(), Fallback::State, error));
    EXPECT_NE(error.find("(KOVRTC_PREFERENCES_DIR) cannot be used"), std::string::npos) << error;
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
    path = storage.Path();
    EXPECT_TRUE(storage.IsTemporary());
    EXPECT_EQ(storage.Describe(), path + " (temporary)");
    // With a file inside, removing the directory needs its contents removed first; a plain rmdir
    // would fail.
    std::ofstream(path + "/KOVP2PBuddyList_alice") << "saved";
    ASSERT_TRUE(Exists(path + "/KOVP2PBuddyList_alice"));
  }
  // The block above ended the object's life, and the directory goes with it; the path was copied
  // out for this check.
  EXPECT_FALSE(Exists(path));
}
TEST_F(StorageDirectoryTest, TheDefaultIsTheStateDirectoryMadeForItsOwnerOnly) {
  const struct {
    const char* label;
    const char* stateHome;  // XDG_STATE_HOME, or null
    std::string expected;
  } cases[] = {
      {"XDG_STATE_HOME", "/xdg-state", dir_ + "/xdg-state/kovrtc"},
      {"no XDG_STATE_HOME", nullptr, dir_ + "/home/.local/state/kovrtc"},
      {"a relative XDG_STATE_HOME is ignored", "relative", dir_ + "/home/.local/state/kovrtc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.stateHome) {
      // An absolute value is moved under the test's directory: "/xdg-state" becomes dir_ +
      // "/xdg-state". "relative" is passed as it is, so that Prepare() sees a relative path.
      const std::string value = c.stateHome[0] == '/' ? dir_ + c.stateHome : c.stateHome;
      setenv("XDG_STATE_HOME", value.c_str(), 1);
    } else {
      unsetenv("XDG_STATE_HOME");
    }
    KOVHostStorageDirectory storage;
    std::string error;
    ASSERT_TRUE(storage.Prepare("", nullptr, Fallback::State, error)) << error;
    EXPECT_EQ(storage.Path(), c.expected);
    EXPECT_EQ(Mode(c.expected), 0700u);
    // Cutting at the last slash gives the direct parent, for example home/.local/state for
    // home/.local/state/kovrtc.
    EXPECT_EQ(Mode(c.expected.substr(0, c.expected.rfind('/'))), 0700u) << "a parent made too";
  }
  // The last case left XDG_STATE_HOME relative, so the default is still the one under HOME, which
  // now exists.
  KOVHostStorageDirectory again;
  std::string error;
  ASSERT_TRUE(again.Prepare("", nullptr, Fallback::State, error)) << error;
  EXPECT_EQ(again.Describe(), dir_ + "/home/.local/state/kovrtc") << "made before: only the path";
}

TEST_F(StorageDirectoryTest, TheEarlierDefaultIsKeptWhileItHoldsFiles) {
  const std::string earlier = dir_ + "/home/.config/kovrtc";
  std::string error;
  // The earlier default exists but is empty, which must not be enough to keep it.
  ASSERT_EQ(system(("mkdir -p " + earlier).c_str()), 0);
  {
    KOVHostStorageDirectory storage;
    ASSERT_TRUE(storage.Prepare("", nullptr, Fallback::State, error)) << error;
    EXPECT_EQ(storage.Path(), dir_ + "/home/.local/state/kovrtc") << "empty: not kept";
  }
  std::ofstream(earlier + "/KOVP2PBuddyList_alice.kovprefs") << "saved";
  KOVHostStorageDirectory storage;
  ASSERT_TRUE(storage.Prepare("", nullptr, Fallback::State, error)) << error;
  // The state directory exists by now, made by the block above, and the earlier one still wins
  // because it holds a file.
  EXPECT_EQ(storage.Path(), earlier);
  EXPECT_EQ(storage.Describe(), earlier +
                                    " (the earlier default, which holds files; new ones "
                                    "start in " +
                                    dir_ + "/home/.local/state/kovrtc)");
}

TEST_F(StorageDirectoryTest, ADirectoryThePreferenceLibraryWouldRefuseStopsTheStart) {
  const std::string shared = dir_ + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  // mkdir's mode is cut by the umask, so the write bits for others need a chmod of their own.
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  const std::string refusal = "the preference directory " + shared +
                              " is not used: other users may write to it, so others could "
                              "replace what is kept there; make it yours alone (chmod 700), or "
                              "allow it with KOVRTC_PREFERENCES_ALLOW_SHARED_DIR=1";
  std::string error;
  {
    KOVHostStorageDirectory storage;
    EXPECT_FALSE(storage.Prepare(shared, nullptr, Fallback::State, error));
    EXPECT_EQ(error, refusal);
  }
  {
    KOVHostStorageDirectory storage;
    // The default becomes dir_/kovrtc, and the rename puts the same directory there with its mode
    // 0777; it is renamed back for the steps below.
    setenv("XDG_STATE_HOME", dir_.c_str(), 1);
    ASSERT_EQ(rename(shared.c_str(), (dir_ + "/kovrtc").c_str()), 0);
    EXPECT_FALSE(storage.Prepare("", nullptr, Fallback::State, error)) << "the default too";
    EXPECT_NE(error.find("other users may write to it"), std::string::npos) << error;
    ASSERT_EQ(rename((dir_ + "/kovrtc").c_str(), shared.c_str()), 0);
  }
  // The sticky pass comes first because the second sets the variable, which stays set and would
  // allow the directory by itself.
  for (const bool sticky : {true, false}) {
    SCOPED_TRACE(sticky ? "sticky, as /tmp is" : "allowed by the environment");
    ASSERT_EQ(chmod(shared.c_str(), sticky ? 01777 : 0777), 0);
    if (!sticky) setenv("KOVRTC_PREFERENCES_ALLOW_SHARED_DIR", "1", 1);
    KOVHostStorageDirectory storage;
    EXPECT_TRUE(storage.Prepare(shared, nullptr, Fallback::State, error)) << error;
  }
  // Giving a directory to another user takes root, so this part is skipped for others. The
  // variable is unset and the mode made 0700 first, which leaves the owner as the one ground for
  // refusal.
  if (geteuid() == 0) {
    unsetenv("KOVRTC_PREFERENCES_ALLOW_SHARED_DIR");
    ASSERT_EQ(chmod(shared.c_str(), 0700), 0);
    ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
    KOVHostStorageDirectory storage;
    EXPECT_FALSE(storage.Prepare(shared, nullptr, Fallback::State, error));
    EXPECT_NE(error.find(" is not used: it belongs to another user"), std::string::npos) << error;
  }
}
}  // namespace
