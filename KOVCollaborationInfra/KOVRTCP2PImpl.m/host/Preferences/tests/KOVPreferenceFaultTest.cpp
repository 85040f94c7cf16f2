// Failing file operations during a save or a load: the file on disk is always the old
// content or the new one, failures are reported and traced, and nothing is lost.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "FaultInjectingFileSystem.h"
#include "KOVPosixPreferenceFileSystem.h"
#include "PreferenceTestSupport.h"

namespace kovprefs_test {
namespace {

using Mode = FaultInjectingFileSystem::Mode;

// A saved repository ("old") and changes to it that make it "new": values replaced by larger
// ones of the same and of the other kind, one key added, one left alone.
class SaveFaultTest : public PreferenceTest {
 protected:
  void SetUp() override {
    PreferenceTest::SetUp();
    old_ = {{"a", Ints({1, 2, 3})}, {"b", Bytes("old")}, {"c", Ints({7})}};
    std::vector<int32_t> many(5000);
    // The product is cast down to its low 32 bits, which spreads the values over both signs: index
    // 1 gives -1640531535, index 2 gives 1013904226. The 5000 ints take 20000 bytes, against 12 in
    // the old value.
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int32_t>(i * 2654435761u);
    changes_ = {{"a", Ints(many)},
                {"b", Bytes(std::string(100000, 'n'))},
                {"c", Bytes("kind")},
                {"d", Bytes("added")}};
    // The changes name each key of the old content, so applying them leaves no old value behind
    // and the expected result is the changes themselves. A key added to old_ alone would break
    // this.
    new_ = changes_;
    Apply(Open(kName), old_);
    ASSERT_EQ(S_OK, Open(kName)->SaveRepository(nullptr));
    // Kept as raw bytes so that each case can start from the identical file without another save.
    oldFile_ = ReadBytes(PathOf(kName));
  }

  // The old file alone in the directory, and a freshly loaded repository with the changes.
  KOVSysPreferenceRepository* ChangedRepository() {
    // Clearing the directory drops any temporary or new file of the previous case, which the exact
    // directory listings in the tests depend on. Call this with no fault layer installed, or the
    // load would be numbered and failed along with the save.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    WriteBytes(PathOf(kName), oldFile_);
    KOVSysPreferenceRepository* repo = Reopen(kName);
    Apply(repo, changes_);
    return repo;
  }

  // Unsaved changes are gone after this: the result shows what the disk holds, not what the
  // earlier repository had in memory.
  KOVPreferenceEntries Reloaded() { return Snapshot(Reopen(kName), keys_); }

  const std::string kName = "faults";
  // Covers the keys of both contents, so that "d" shows up as absent in the old state and present
  // in the new one.
  const std::vector<std::string> keys_ = {"a", "b", "c", "d"};
  KOVPreferenceEntries old_, changes_, new_;
  std::string oldFile_;
};

// Gives the index of the first operation with that name, or log.size() if there is none, so check
// the result before indexing with it.
size_t Find(const std::vector<FaultInjectingFileSystem::Operation>& log, const std::string& name) {
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].name == name) return i;
  }
  return log.size();
}

TEST_F(SaveFaultTest, EachFailingSaveOperationLeavesTheOldOrTheNewFile) {
  FaultInjectingFileSystem fs;
  // A save with nothing failing, to learn its operations.
  KOVSysPreferenceRepository* repo = ChangedRepository();
  fs.Arm(Mode::kNone);
  // Installed around the save alone, so operation 1 is the first step of the save and the numbers
  // match those of the later runs, which start from the same state.
  KOVSysPreferenceRepository::SetFileSystem(&fs);
  ASSERT_EQ(S_OK, repo->SaveRepository(nullptr));
  KOVSysPreferenceRepository::SetFileSystem(nullptr);
  const std::vector<FaultInjectingFileSystem::Operation> saveLog = fs.Log();
  const int operations = fs.Count();

  // The temporary is synced before it replaces the file, and the directory after.
  const size_t open = Find(saveLog, "create"), flush = Find(saveLog, "flush"),
               rename = Find(saveLog, "rename"), flushDir = Find(saveLog, "flush-directory");
  // A name that was not found has index log.size(). With the last step in range, the three ordered
  // comparisons that follow can hold only if the other steps were found too.
  ASSERT_LT(flushDir, saveLog.size());
  EXPECT_LT(open, flush);
  EXPECT_LT(flush, rename);
  EXPECT_LT(rename, flushDir);
  EXPECT_EQ(saveLog[open].path, saveLog[flush].path);
  EXPECT_EQ(saveLog[open].path + " -> " + PathOf(kName), saveLog[rename].path);
  EXPECT_EQ(dir_, saveLog[flushDir].path);

  int faultPoints = 0, leftOld = 0, leftNew = 0;
  for (Mode mode : {Mode::kTransient, Mode::kPersistent}) {
    const char* modeName = mode == Mode::kTransient ? "transient" : "persistent";
    // One index past the end: the save must then run untouched.
    for (int index = 1; index <= operations + 1; ++index) {
      const bool inSave = index <= operations;
      SCOPED_TRACE(std::string(modeName) + " failure of operation " + std::to_string(index) +
                   (inSave ? " (" + saveLog[index - 1].name + ")" : " (none)"));
      repo = ChangedRepository();
      ClearTraces();
      fs.Arm(mode, index);
      KOVSysPreferenceRepository::SetFileSystem(&fs);
      HRESULT hr = repo->SaveRepository(nullptr);
      KOVSysPreferenceRepository::SetFileSystem(nullptr);
      if (inSave) {
        ++faultPoints;
        // A transient fault is injected exactly once, but a persistent one also hits the later
        // operations, including attempts to clean up.
        EXPECT_GE(fs.Injected(), 1);
        // The save must report failure even if the fault comes after the rename, as with the
        // directory flush, when the new content may already be in place.
        EXPECT_EQ(E_FAIL, hr);
        EXPECT_GE(ErrorTraces(), 1);
      } else {
        EXPECT_EQ(0, fs.Injected());
        EXPECT_EQ(S_OK, hr);
      }
      // Not checked for persistent faults, because there the removal fails as well and the
      // temporary may stay.
      if (mode == Mode::kTransient) {
        // The temporary file is removed whenever removing it works.
        EXPECT_EQ(std::vector<std::string>{KOVPreferenceFileName(kName)}, ListDirectory(dir_));
      }

      ClearTraces();
      KOVPreferenceEntries state = Reloaded();
      EXPECT_TRUE(state == old_ || state == new_);
      leftOld += state == old_;
      // The extra run without a fault is left out, so the old and new counts add up to the number
      // of fault points.
      leftNew += state == new_ && inSave;
      EXPECT_EQ(0, ErrorTraces()) << "the file did not load cleanly";

      // Nothing sticks: the next save with working files succeeds.
      repo = Reopen(kName);
      // The reload dropped the unsaved changes, so they are applied again. If the new file had
      // landed, this saves the same content once more, which must also succeed.
      Apply(repo, changes_);
      EXPECT_EQ(S_OK, repo->SaveRepository(nullptr));
      EXPECT_EQ(new_, Reloaded());
    }
  }
  std::printf(
      "[ fault points ] %d injected (%d save operations x 2 modes): %d left the old "
      "file, %d the new one\n",
      faultPoints, operations, leftOld, leftNew);
  EXPECT_EQ(2 * operations, faultPoints);
}

// Stands for the system's write(2), to produce short, interrupted and failing writes below
// the real layer's loop.
class ScriptedWriteFileSystem : public KOVPosixPreferenceFileSystem {
 public:
  using Script = std::function<ssize_t(int fd, const void* data, size_t size, int call)>;
  explicit ScriptedWriteFileSystem(Script script) : script_(std::move(script)) {}

 protected:
  // Follows the contract of write(2): a byte count that may be short, or -1 with errno set. The
  // script receives the call number, counted from 1 over the life of this object.
  ssize_t WriteSome(int fd, const void* data, size_t size) override {
    return script_(fd, data, size, ++calls_);
  }

 private:
  Script script_;
  int calls_ = 0;
};

TEST_F(SaveFaultTest, ShortAndInterruptedWritesAreCompletedOrReported) {
  struct Case {
    const char* name;
    ScriptedWriteFileSystem::Script script;
    HRESULT expected;
  };
  // The two large values alone take 120000 bytes, so the first case needs at least 40000 calls to
  // finish.
  const Case cases[] = {
      {"three bytes at a time",
       [](int fd, const void* d, size_t n, int) { return ::write(fd, d, std::min<size_t>(n, 3)); },
       S_OK},
      {"interrupted before every write",
       [](int fd, const void* d, size_t n, int call) -> ssize_t {
         // Odd calls fail without writing and even calls write, so the save completes only if
         // EINTR leads to a retry of the same bytes.
         if (call % 2) {
           errno = EINTR;
           return -1;
         }
         return ::write(fd, d, std::min<size_t>(n, 4096));
       },
       S_OK},
      {"no progress after the first chunk",
       [](int fd, const void* d, size_t n, int call) -> ssize_t {
         // A result of 0 sets no error. The write loop has to treat it as failure, or it would
         // never end.
         return call == 1 ? ::write(fd, d, std::min<size_t>(n, 100)) : 0;
       },
       E_FAIL},
      {"disk full after half",
       [](int fd, const void* d, size_t n, int call) -> ssize_t {
         if (call == 1) return ::write(fd, d, n / 2);
         errno = ENOSPC;
         return -1;
       },
       E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case restarts the call count, on which the scripts depend.
    ScriptedWriteFileSystem fs(c.script);
    KOVSysPreferenceRepository* repo = ChangedRepository();
    ClearTraces();
    KOVSysPreferenceRepository::SetFileSystem(&fs);
    EXPECT_EQ(c.expected, repo->SaveRepository(nullptr));
    KOVSysPreferenceRepository::SetFileSystem(nullptr);
    if (c.expected == S_OK) {
      EXPECT_EQ(0, ErrorTraces());
    } else {
      EXPECT_GE(ErrorTraces(), 1);
    }
    EXPECT_EQ(std::vector<std::string>{KOVPreferenceFileName(kName)}, ListDirectory(dir_));
    // Stricter than the sweep over all operations: a failed write comes before the rename, so only
    // the old content is accepted.
    EXPECT_EQ(c.expected == S_OK ? new_ : old_, Reloaded());
  }
}

TEST_F(SaveFaultTest, UnreadableFileStartsEmptyAndIsNeverSavedOver) {
  FaultInjectingFileSystem fs;
  // Drops the repository loaded in SetUp, so that the next open really reads the file.
  KOVSysPreferenceRepository::ResetForTesting();
  ClearTraces();
  fs.ArmNamed("read");
  KOVSysPreferenceRepository::SetFileSystem(&fs);
  KOVSysPreferenceRepository* repo = Open(kName);
  // Files work again from here on, so the refused save below can only come from the repository
  // remembering its failed load.
  KOVSysPreferenceRepository::SetFileSystem(nullptr);
  ASSERT_EQ(1, fs.Injected());
  EXPECT_EQ(KOVPreferenceEntries{}, Snapshot(repo, keys_));
  EXPECT_EQ(1, ErrorTraces());

  Apply(repo, changes_);
  EXPECT_EQ(E_FAIL, repo->SaveRepository(nullptr));
  // The count runs on from the load: one error for the failed read, one for the refused save.
  EXPECT_EQ(2, ErrorTraces());
  EXPECT_EQ(oldFile_, ReadBytes(PathOf(kName)));
  EXPECT_EQ(std::vector<std::string>{KOVPreferenceFileName(kName)}, ListDirectory(dir_));
  EXPECT_EQ(old_, Reloaded());  // a later process reads it again
}

// Loading a damaged file with one of its operations failing: the damaged bytes stay either
// where they were (and then no save replaces them) or in a copy set aside.
TEST_F(SaveFaultTest, DamagedFileSurvivesEveryFailingLoadOperation) {
  std::string damaged = oldFile_;
  // The old file has 65 bytes, so this changes byte 32, inside the last integer of "a". Lengths,
  // kinds and keys stay valid, and only the checksum reveals the damage.
  damaged[damaged.size() / 2] ^= 0x40;
  const std::string path = PathOf(kName);
  const std::string aside = path + ".damaged-1";
  // Stops short of opening the repository, since the load is what is tested and must run with the
  // fault layer installed.
  auto prepare = [&] {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    WriteBytes(path, damaged);
    KOVSysPreferenceRepository::ResetForTesting();
    ClearTraces();
  };

  FaultInjectingFileSystem fs;
  prepare();
  fs.Arm(Mode::kNone);
  KOVSysPreferenceRepository::SetFileSystem(&fs);
  Open(kName);
  KOVSysPreferenceRepository::SetFileSystem(nullptr);
  const std::vector<FaultInjectingFileSystem::Operation> loadLog = fs.Log();
  // Confirms that the logged run went all the way through setting the file aside, so the faults
  // below cover those steps too.
  ASSERT_EQ(damaged, ReadBytes(aside));

  int faultPoints = 0, keptInPlace = 0, setAside = 0;
  for (Mode mode : {Mode::kTransient, Mode::kPersistent}) {
    for (int index = 1; index <= static_cast<int>(loadLog.size()); ++index) {
      SCOPED_TRACE(std::string(mode == Mode::kTransient ? "transient" : "persistent") +
                   " failure of load operation " + std::to_string(index) + " (" +
                   loadLog[index - 1].name + ")");
      prepare();
      fs.Arm(mode, index);
      KOVSysPreferenceRepository::SetFileSystem(&fs);
      KOVSysPreferenceRepository* repo = Open(kName);
      KOVSysPreferenceRepository::SetFileSystem(nullptr);
      ++faultPoints;
      EXPECT_EQ(KOVPreferenceEntries{}, Snapshot(repo, keys_));
      EXPECT_GE(ErrorTraces(), 1);

      Apply(repo, changes_);
      // Looks at the real disk, past the fault layer. Where the damaged bytes ended up decides
      // whether the next save must be refused or must succeed.
      if (std::filesystem::exists(path)) {
        ++keptInPlace;
        EXPECT_EQ(damaged, ReadBytes(path));
        EXPECT_EQ(E_FAIL, repo->SaveRepository(nullptr));
        EXPECT_EQ(damaged, ReadBytes(path));
      } else {
        ++setAside;
        EXPECT_EQ(damaged, ReadBytes(aside));
        // With the damaged file moved away, its name is free and saving is allowed, but the copy
        // must keep its bytes.
        EXPECT_EQ(S_OK, repo->SaveRepository(nullptr));
        EXPECT_EQ(damaged, ReadBytes(aside));
        EXPECT_EQ(new_, Reloaded());
      }
    }
  }
  std::printf(
      "[ fault points ] %d injected into loads of a damaged file (%zu operations x 2 "
      "modes): %d kept in place, %d set aside\n",
      faultPoints, loadLog.size(), keptInPlace, setAside);
}

}  // namespace
}  // namespace kovprefs_test
