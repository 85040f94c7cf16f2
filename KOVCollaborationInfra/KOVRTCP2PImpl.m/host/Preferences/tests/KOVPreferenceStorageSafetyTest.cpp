// The storage directory and its files cannot be turned against the user: temporaries are new
// private files with names nobody can guess, a directory that others control is refused, a
// FIFO, device or link at the file's place is refused without waiting on it or following it,
// an oversized file is set aside unread, and a crashed save's temporaries are cleaned up once
// no save can still be writing them. Every error trace names the path involved.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>

#include "FaultInjectingFileSystem.h"
#include "KOVPosixPreferenceFileSystem.h"
#include "PreferenceTestSupport.h"

namespace kovprefs_test {
namespace {

using Mode = FaultInjectingFileSystem::Mode;

// Uses lstat, so a link is reported as a link and not as its target. The result holds the type
// bits as well as the permissions; callers mask with 07777 when they want the permissions alone.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(0, ::lstat(path.c_str(), &info)) << path;
  return info.st_mode;
}

// Sets the last-modification time of `path` (of a link itself, not its target) `seconds` ago.
void AgeBy(const std::string& path, int seconds) {
  const timespec when[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW)) << path;
}

// The number of a process that existed and is gone: a child that exited and was reaped.
pid_t GonePid() {
  // The child leaves through _exit so that it runs none of the test program's exit handlers. The
  // wait matters too: until it is reaped, an exited child still holds its process number and would
  // look alive to a check by number.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A child that lives until the test ends it; killed and reaped when this goes.
struct LiveChild {
  // The fork happens in the member initializer, so both processes enter the constructor body. The
  // child sees 0 there and stays in pause, never returning into the test; the parent goes on with
  // the child's number.
  pid_t pid = ::fork();
  LiveChild() {
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~LiveChild() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// Snapshot leaves out keys the repository lacks, so asking for all of kKeys tells three states
// apart: nothing loaded, the stored entries loaded, or just the "new" entry that WriteAndSave
// adds.
const KOVPreferenceEntries kStored = {{"k", Ints({7})}, {"text", Bytes("stored")}};
const std::vector<std::string> kKeys = {"k", "text", "new"};

// Fixture for tests that put things on disk themselves and then watch how a repository reacts.
// They write into dir_ before any repository is opened, which is why SetUp insists that the
// directory already exists.
class StorageSafetyTest : public PreferenceTest {
 protected:
  void SetUp() override {
    PreferenceTest::SetUp();
    ASSERT_TRUE(std::filesystem::is_directory(dir_));
  }
  // Writes a valid file holding kStored for `name`, as an earlier run would have left it.
  void StoreEarlierRun(const std::string& name) {
    WriteBytes(PathOf(name), KOVPreferenceFileFormat::Serialize(kStored));
  }
  // Returns the result of the save alone; that of the write is dropped. The value is the same on
  // each call, yet a repeated call still makes a full save, which the test of temporaries relies
  // on to get two of them.
  static HRESULT WriteAndSave(KOVSysPreferenceRepository* repo) {
    const int v[] = {1};
    repo->WritePreference("new", v, 1);
    return repo->SaveRepository(nullptr);
  }
  // Passes when there are no error lines at all, so callers check the number of traces as well.
  void ExpectEveryErrorNames(const std::string& path) {
    for (const std::string& line : ErrorLines()) {
      EXPECT_NE(std::string::npos, line.find(path)) << line;
    }
  }
};

// --- Temporaries.

TEST_F(StorageSafetyTest, TemporariesAreNewPrivateFilesWithUnguessableNames) {
  FaultInjectingFileSystem fs;
  // Armed with no fault, the layer serves here as a recorder: its log gives the path of each
  // temporary, which can no longer be seen in the directory once the save is done.
  fs.Arm(Mode::kNone);
  KOVSysPreferenceRepository::SetFileSystem(&fs);
  KOVSysPreferenceRepository* repo = Open("temps");
  ASSERT_EQ(S_OK, WriteAndSave(repo));
  ASSERT_EQ(S_OK, WriteAndSave(repo));
  // The layer is a local object handed over by pointer, so it is taken out before it goes out of
  // scope.
  KOVSysPreferenceRepository::SetFileSystem(nullptr);

  std::vector<std::string> created;
  for (const auto& op : fs.Log()) {
    if (op.name == "create") created.push_back(op.path);
  }
  ASSERT_EQ(2u, created.size());
  // The inner replace puts a backslash before each regex metacharacter of the path, so the dot in
  // ".kovprefs" matches a dot and nothing else. After the path come ".tmp.", this process's number
  // and exactly 16 lower-case hex digits.
  const std::regex shape(
      std::regex_replace(PathOf("temps"), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
      "\\.tmp\\." + std::to_string(getpid()) + "\\.[0-9a-f]{16}");
  for (const std::string& path : created) EXPECT_TRUE(std::regex_match(path, shape)) << path;
  EXPECT_NE(created[0], created[1]);
  // The mask keeps the set-id and sticky bits along with the permissions, so those must be clear
  // too. The listing that follows shows that neither temporary outlived its save.
  EXPECT_EQ(0600u, ModeOf(PathOf("temps")) & 07777);
  EXPECT_EQ(std::vector<std::string>{KOVPreferenceFileName("temps")}, ListDirectory(dir_));
}

// Whatever already sits at a name the layer is asked to create stays exactly as it was.
TEST_F(StorageSafetyTest, CreatingNeverOpensOrFollowsWhatIsThere) {
  const std::string victim = root_ + "/victim";
  WriteBytes(victim, "precious");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
  };
  const Case cases[] = {
      {"link to a file",
       [&](const std::string& at) { ASSERT_EQ(0, ::symlink(victim.c_str(), at.c_str())); }},
      {"dangling link",
       [&](const std::string& at) {
         ASSERT_EQ(0, ::symlink((root_ + "/nowhere").c_str(), at.c_str()));
       }},
      {"regular file", [&](const std::string& at) { WriteBytes(at, "precious"); }},
      {"FIFO", [&](const std::string& at) { ASSERT_EQ(0, ::mkfifo(at.c_str(), 0600)); }},
      {"directory", [&](const std::string& at) { std::filesystem::create_directory(at); }},
  };
  KOVPosixPreferenceFileSystem posix;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string at = dir_ + "/planted-" + std::to_string(n++);
    c.plant(at);
    const mode_t before = ModeOf(at);
    // A value no open file can have, so a handle set despite the refusal would show up below.
    int handle = -1;
    EXPECT_EQ(KOV_E_FILE_EXISTS, posix.CreateNew(at, &handle));
    EXPECT_EQ(-1, handle);
    // ModeOf does not follow links, so this also proves that a planted link is still a link and
    // was not replaced by a regular file.
    EXPECT_EQ(before, ModeOf(at));
    EXPECT_EQ("precious", ReadBytes(victim));
    // This guards the dangling link: a create that followed it would succeed and make the missing
    // target outside the storage directory.
    EXPECT_FALSE(std::filesystem::exists(root_ + "/nowhere"));
  }
  EXPECT_EQ(0, ErrorTraces()) << "an existing name is for the caller to handle";
}

// A layer that plants a link at the first temporary name before the repository creates it,
// as an attacker who guessed the name would.
class PlantingFileSystem : public KOVPosixPreferenceFileSystem {
 public:
  explicit PlantingFileSystem(std::string target) : target_(std::move(target)) {}
  // Plants on the first call and remembers the path; later calls go straight to the real layer.
  // The first create therefore meets the link and reports an existing name, while a retry under
  // another name can succeed.
  HRESULT CreateNew(const std::string& path, int* handle) override {
    if (planted.empty()) {
      planted = path;
      EXPECT_EQ(0, ::symlink(target_.c_str(), path.c_str()));
    }
    return KOVPosixPreferenceFileSystem::CreateNew(path, handle);
  }
  std::string planted;

 private:
  std::string target_;
};

TEST_F(StorageSafetyTest, ASaveWhoseTemporaryNameIsTakenUsesAnotherAndLeavesTheLinkAlone) {
  const std::string victim = root_ + "/victim";
  WriteBytes(victim, "precious");
  PlantingFileSystem fs(victim);
  // Opened before the planting layer goes in, so the first create that layer sees belongs to the
  // save.
  KOVSysPreferenceRepository* repo = Open("guessed");
  KOVSysPreferenceRepository::SetFileSystem(&fs);
  EXPECT_EQ(S_OK, WriteAndSave(repo));
  KOVSysPreferenceRepository::SetFileSystem(nullptr);
  EXPECT_EQ("precious", ReadBytes(victim));
  EXPECT_TRUE(S_ISLNK(ModeOf(fs.planted)));
  // The saved file must be a regular file of its own. Had the save carried on with the planted
  // name, the link itself could have ended up in this place.
  EXPECT_TRUE(S_ISREG(ModeOf(PathOf("guessed"))));
  EXPECT_EQ(KOVPreferenceEntries({{"new", Ints({1})}}), Snapshot(Reopen("guessed"), kKeys));
  EXPECT_EQ(0, ErrorTraces());
}

TEST_F(StorageSafetyTest, ASaveThatCannotCreateItsTemporaryTracesOnceAndRemovesNothing) {
  FaultInjectingFileSystem fs;
  KOVSysPreferenceRepository* repo = Open("nocreate");
  ClearTraces();
  fs.ArmNamed("create");
  KOVSysPreferenceRepository::SetFileSystem(&fs);
  EXPECT_EQ(E_FAIL, WriteAndSave(repo));
  KOVSysPreferenceRepository::SetFileSystem(nullptr);
  // Since nothing was created, there is nothing of its own for the save to clean up; a remove here
  // could hit a file that belongs to someone else.
  for (const auto& op : fs.Log()) EXPECT_NE("remove", op.name) << op.path;
  ASSERT_EQ(1, ErrorTraces());
  ExpectEveryErrorNames(PathOf("nocreate"));
  EXPECT_TRUE(ListDirectory(dir_).empty());
}

// --- The storage directory.

TEST_F(StorageSafetyTest, ACreatedStorageDirectoryAndItsParentsAreTheUsersAlone) {
  // With no mask, a directory gets exactly the mode the code asks for. Under a usual mask such as
  // 077, a request for 0777 would also come out as 0700 and the test would prove nothing.
  const mode_t previous = ::umask(0);  // even with nothing masked
  const std::string nested = root_ + "/made/for/prefs";
  KOVSysPreferenceRepository::SetStorageDirectory(nested);
  ::umask(previous);
  for (const std::string& dir : {root_ + "/made", root_ + "/made/for", nested}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(0700u, ModeOf(dir) & 07777);
  }
  // A save that finds the directory gone makes it again, the same way.
  std::filesystem::remove_all(root_ + "/made");
  EXPECT_EQ(S_OK, WriteAndSave(Open("made")));
  EXPECT_EQ(0700u, ModeOf(nested) & 07777);
}

TEST_F(StorageSafetyTest, ADirectoryOthersControlIsRefusedWithOneTraceUnlessAllowed) {
  struct Case {
    const char* what;
    mode_t mode;
    bool otherOwner;
    bool refused;
  };
  // Two rules show in the table. Write permission for group or others is refused unless the sticky
  // bit is set, and each class counts by itself, as 0703 shows. Another owner is refused whatever
  // the mode, sticky or not. Being readable by all is accepted.
  const Case cases[] = {
      {"owner only", 0700, false, false},
      {"readable by all", 0755, false, false},
      {"group may write", 0770, false, true},
      {"everyone may write", 0777, false, true},
      {"others may write, group not", 0703, false, true},
      {"everyone may write, sticky", 01777, false, false},
      {"another user's, private", 0700, true, true},
      {"another user's, sticky and open", 01777, true, true},
  };
  const char* kAllow = "KOVRTC_PREFERENCES_ALLOW_SHARED_DIR";
  ::unsetenv(kAllow);
  for (const Case& c : cases) {
    for (const char* allowedBy : {"nothing", "the setting", "the environment"}) {
      SCOPED_TRACE(std::string(c.what) + ", allowed by " + allowedBy);
      // Giving a directory to another user needs root; the other cases run for anyone.
      if (c.otherOwner && ::geteuid() != 0) continue;
      // Each round starts from a fresh directory and no open repositories, so Open has to judge
      // the directory and read the file again.
      KOVSysPreferenceRepository::ResetForTesting();
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directory(dir_);
      StoreEarlierRun("shared");
      const std::string fileBefore = ReadBytes(PathOf("shared"));
      // The mode is set by chmod because the one given at creation is cut down by the umask; 0777
      // could otherwise turn into 0755 and test the wrong case.
      ASSERT_EQ(0, ::chmod(dir_.c_str(), c.mode));
      if (c.otherOwner) {
        // Only root gets this far, so any owner other than 0 makes the directory another user's.
        ASSERT_EQ(0, ::chown(dir_.c_str(), 65534, 65534));
      }
      KOVSysPreferenceRepository::AllowSharedStorageDirectory(allowedBy ==
                                                              std::string("the setting"));
      if (allowedBy == std::string("the environment")) ::setenv(kAllow, "1", 1);
      ClearTraces();

      KOVSysPreferenceRepository* repo = Open("shared");
      // An unsafe directory is refused only in the round that allows nothing: 0777 fails under
      // "nothing" but loads and saves under the setting or the environment.
      const bool refused = c.refused && allowedBy == std::string("nothing");
      if (refused) {
        EXPECT_EQ(KOVPreferenceEntries{}, Snapshot(repo, kKeys)) << "nothing is read";
        // Opening and two saves all meet the refusal, yet together they may leave one trace. The
        // file is valid and would load, so the empty snapshot above comes from the directory being
        // refused, not from bad content.
        EXPECT_EQ(E_FAIL, WriteAndSave(repo));
        EXPECT_EQ(E_FAIL, WriteAndSave(repo));
        ASSERT_EQ(1, ErrorTraces()) << "one clear trace, however often it saves";
        EXPECT_NE(std::string::npos, ErrorLines()[0].find(dir_)) << ErrorLines()[0];
        EXPECT_EQ(fileBefore, ReadBytes(PathOf("shared")));
        EXPECT_EQ(std::vector<std::string>{KOVPreferenceFileName("shared")}, ListDirectory(dir_));
      } else {
        EXPECT_EQ(kStored, Snapshot(repo, {"k", "text"}));
        EXPECT_EQ(S_OK, WriteAndSave(repo));
        EXPECT_EQ(0, ErrorTraces());
      }
      ::unsetenv(kAllow);
      // The setting and the environment variable both belong to the whole process, so each is
      // undone before the next round.
      KOVSysPreferenceRepository::AllowSharedStorageDirectory(false);
    }
  }
}

// The directory may turn unsafe between the repository's opening and a save.
TEST_F(StorageSafetyTest, ADirectoryMadeUnsafeAfterOpeningIsRefusedAtTheSave) {
  KOVSysPreferenceRepository* repo = Open("later");
  ASSERT_EQ(S_OK, WriteAndSave(repo));
  const std::string before = ReadBytes(PathOf("later"));
  ASSERT_EQ(0, ::chmod(dir_.c_str(), 0777));
  ClearTraces();
  // A value different from the one already saved, so a save that slipped through would change the
  // file's bytes and fail the last comparison.
  const int v[] = {2};
  repo->WritePreference("new", v, 1);
  EXPECT_EQ(E_FAIL, repo->SaveRepository(nullptr));
  EXPECT_EQ(E_FAIL, repo->SaveRepository(nullptr));
  EXPECT_EQ(1, ErrorTraces());
  ExpectEveryErrorNames(dir_);
  EXPECT_EQ(before, ReadBytes(PathOf("later")));
}

// --- What is at the file's place.

TEST_F(StorageSafetyTest, AnythingButARegularFileIsRefusedWithoutWaitingOrFollowing) {
  const std::string victim = root_ + "/victim";
  // The link's target is a valid repository file on purpose: if the link were followed, the stored
  // entries would appear in the snapshot, which must be empty.
  WriteBytes(victim, KOVPreferenceFileFormat::Serialize(kStored));
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"FIFO", [](const std::string& at) { ASSERT_EQ(0, ::mkfifo(at.c_str(), 0600)); },
       "it is a FIFO"},
      {"directory", [](const std::string& at) { std::filesystem::create_directory(at); },
       "it is a directory"},
      {"link to a valid file",
       [&](const std::string& at) { ASSERT_EQ(0, ::symlink(victim.c_str(), at.c_str())); },
       "it is a symbolic link"},
      {"dangling link",
       [&](const std::string& at) {
         ASSERT_EQ(0, ::symlink((root_ + "/nowhere").c_str(), at.c_str()));
       },
       "it is a symbolic link"},
      {"socket",
       [](const std::string& at) {
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // Strictly less leaves room for the ending NUL. The copy adds none itself; it comes from
         // the zeroed address. Binding creates the socket's file, which stays after the descriptor
         // is closed.
         ASSERT_LT(at.size(), sizeof address.sun_path);
         at.copy(address.sun_path, at.size());
         ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
         ::close(fd);
       },
       "it is a socket"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "odd" + std::to_string(n++);
    c.plant(PathOf(name));
    const mode_t before = ModeOf(PathOf(name));
    ClearTraces();
    KOVSysPreferenceRepository* repo = Open(name);  // returns: a FIFO does not block it
    EXPECT_EQ(KOVPreferenceEntries{}, Snapshot(repo, kKeys));
    // The save must fail as well, since replacing the entry would destroy something the repository
    // did not make. The checks below confirm that the entry keeps its type and mode and that the
    // link's target is untouched.
    EXPECT_EQ(E_FAIL, WriteAndSave(repo));
    EXPECT_EQ(before, ModeOf(PathOf(name)));
    EXPECT_EQ(KOVPreferenceFileFormat::Serialize(kStored), ReadBytes(victim));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/nowhere"));
    const std::vector<std::string> errors = ErrorLines();
    // The first line must be the refusal from opening, word for word. More may follow from the
    // save, so the count is a minimum, and each line must name the path.
    ASSERT_GE(errors.size(), 1u);
    EXPECT_EQ("KOVPreferenceFileSystem: read (not a regular file) " + PathOf(name) +
                  " failed: " + c.reason,
              errors[0]);
    ExpectEveryErrorNames(PathOf(name));
  }
}

// --- Size.

TEST_F(StorageSafetyTest, AFileOverTheLimitIsSetAsideUnreadLikeADamagedOne) {
  const std::string small = KOVPreferenceFileFormat::Serialize(kStored);
  struct Case {
    const char* what;
    uint64_t limit;  // 0: the default
    uint64_t size;   // the file's size; a valid file when it is small's size
    bool setAside;
  };
  // The limit itself is allowed: a file of small.size() bytes loads under a limit of the same
  // number and is set aside when the limit is one lower.
  const Case cases[] = {
      {"exactly at the limit", small.size(), small.size(), false},
      {"one byte over the limit", small.size() - 1, small.size(), true},
      {"one byte over the default limit (sparse)", 0,
       KOVSysPreferenceRepository::kDefaultMaximumFileSize + 1, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "sized" + std::to_string(n++);
    const std::string path = PathOf(name);
    if (c.size == small.size()) {
      WriteBytes(path, small);
    } else {
      WriteBytes(path, "KOVP");
      // Extending by truncate leaves a hole instead of written data, so the file has the large
      // size without taking up that much disk space.
      ASSERT_EQ(0, ::truncate(path.c_str(), static_cast<off_t>(c.size)));
    }
    // Set before Open, because opening is when the file's size is judged. A limit of 0 brings back
    // the default, so no case inherits the limit of the one before.
    KOVSysPreferenceRepository::SetMaximumFileSize(c.limit);
    ClearTraces();
    KOVSysPreferenceRepository* repo = Open(name);
    if (!c.setAside) {
      EXPECT_EQ(kStored, Snapshot(repo, {"k", "text"}));
      EXPECT_EQ(0, ErrorTraces());
      continue;
    }
    EXPECT_EQ(KOVPreferenceEntries{}, Snapshot(repo, kKeys));
    ASSERT_EQ(1, ErrorTraces());
    const uint64_t limit = c.limit ? c.limit : KOVSysPreferenceRepository::kDefaultMaximumFileSize;
    EXPECT_NE(std::string::npos, ErrorLines()[0].find(path + " holds more than the limit of " +
                                                      std::to_string(limit) + " bytes"))
        << ErrorLines()[0];
    EXPECT_FALSE(std::filesystem::exists(path));
    // The size shows that the file was moved as a whole and not cut. The save that follows writes
    // a new file at the old path and must leave the one set aside alone.
    EXPECT_EQ(c.size, std::filesystem::file_size(path + ".damaged-1"));
    EXPECT_EQ(S_OK, WriteAndSave(repo));
    EXPECT_EQ(c.size, std::filesystem::file_size(path + ".damaged-1"));
    std::filesystem::remove(path + ".damaged-1");
  }
}

// --- Temporaries a crash left behind.

TEST_F(StorageSafetyTest, StaleTemporariesGoOnlyWhenNoSaveCanStillWriteThem) {
  LiveChild live;
  const pid_t gone = GonePid();
  const std::string file = KOVPreferenceFileName("crashed");
  const std::string other = KOVPreferenceFileName("other");
  const std::string hex = ".0123456789abcdef";
  // One minute past the threshold, so the old files count as stale even if the clock and the file
  // times differ a little.
  constexpr int kOld = KOVSysPreferenceRepository::kStaleTemporarySeconds + 60;
  struct Case {
    const char* what;
    std::string name;
    int age;
    bool link;
    bool removed;
  };
  // A temporary goes when all of this holds: it carries this repository's file name, a process
  // number and a non-empty lower-case ending, its writer is gone, and it is old enough. Most of
  // the kept cases break just one of these. This process counts as a live writer, so its own old
  // temporary stays.
  const Case cases[] = {
      {"writer gone, old", file + ".tmp." + std::to_string(gone) + hex, kOld, false, true},
      {"writer gone, old, earlier counter form", file + ".tmp." + std::to_string(gone) + ".17",
       kOld, false, true},
      {"writer gone, old, a link", file + ".tmp." + std::to_string(gone) + ".abc", kOld, true,
       true},
      {"writer gone, recent", file + ".tmp." + std::to_string(gone) + ".1234", 10, false, false},
      {"writer alive, old", file + ".tmp." + std::to_string(live.pid) + hex, kOld, false, false},
      {"this process, old", file + ".tmp." + std::to_string(getpid()) + hex, kOld, false, false},
      {"another repository's", other + ".tmp." + std::to_string(gone) + hex, kOld, false, false},
      {"not a temporary's name (upper case)", file + ".tmp." + std::to_string(gone) + ".ABC", kOld,
       false, false},
      {"not a temporary's name (no number)", file + ".tmp.x.1", kOld, false, false},
      {"not a temporary's name (nothing after)", file + ".tmp." + std::to_string(gone) + ".", kOld,
       false, false},
  };
  const std::string victim = root_ + "/victim";
  WriteBytes(victim, "precious");
  for (const Case& c : cases) {
    const std::string path = dir_ + "/" + c.name;
    if (c.link) {
      ASSERT_EQ(0, ::symlink(victim.c_str(), path.c_str()));
    } else {
      WriteBytes(path, "partial save");
    }
    // Done after the file is written, since writing would set the modification time back to now.
    AgeBy(path, c.age);
  }
  StoreEarlierRun("crashed");
  ClearTraces();
  // No save takes place in this test, so it is opening the repository that clears the stale files.
  // The stored entries must still load as usual.
  EXPECT_EQ(kStored, Snapshot(Open("crashed"), {"k", "text"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Looks at the entry itself. A plain existence check would follow a link and answer for its
    // target, which is still there after the link is removed.
    EXPECT_EQ(!c.removed, std::filesystem::symlink_status(dir_ + "/" + c.name).type() !=
                              std::filesystem::file_type::not_found);
  }
  EXPECT_EQ("precious", ReadBytes(victim));
  EXPECT_EQ(0, ErrorTraces());
}

// --- Error traces.

TEST_F(StorageSafetyTest, EveryErrorTraceNamesThePathInvolved) {
  struct Case {
    const char* what;
    std::function<void()> act;
    std::string path;  // what every error trace of the case must name
  };
  // The expected paths are worked out while the table is built, when the storage directory is
  // still dir_. The last case expects the directory's path, because there the directory and not a
  // repository file is at fault.
  const Case cases[] = {
      {"a write that fails",
       [&] {
         FaultInjectingFileSystem fs;
         KOVSysPreferenceRepository* repo = Open("w");
         // Armed after Open, so the fault strikes during the save and not while the repository is
         // being loaded.
         fs.ArmNamed("write");
         KOVSysPreferenceRepository::SetFileSystem(&fs);
         WriteAndSave(repo);
         KOVSysPreferenceRepository::SetFileSystem(nullptr);
       },
       PathOf("w")},
      {"a disk that is full",
       [&] {
         class FullDisk : public KOVPosixPreferenceFileSystem {
          protected:
           // Fails the way write does on a full disk, with -1 and errno set, so the layer's own
           // error handling above this call runs and makes the trace.
           ssize_t WriteSome(int, const void*, size_t) override {
             errno = ENOSPC;
             return -1;
           }
         } fs;
         KOVSysPreferenceRepository* repo = Open("full");
         KOVSysPreferenceRepository::SetFileSystem(&fs);
         WriteAndSave(repo);
         KOVSysPreferenceRepository::SetFileSystem(nullptr);
       },
       PathOf("full")},
      {"saving to another file",
       [&] { Open("another")->SaveRepository((root_ + "/elsewhere").c_str()); }, PathOf("another")},
      {"a damaged file",
       [&] {
         WriteBytes(PathOf("bad"), "KOVP nonsense");
         Open("bad");
       },
       PathOf("bad")},
      {"a file that cannot be read, then a save",
       [&] {
         // A directory at the file's place makes the load fail, and the save after it is refused
         // too; the traces of both steps must name the path.
         std::filesystem::create_directory(PathOf("dir"));
         WriteAndSave(Open("dir"));
       },
       PathOf("dir")},
      {"a storage directory that is a file",
       [&] {
         WriteBytes(root_ + "/plain", "x");
         KOVSysPreferenceRepository::SetStorageDirectory(root_ + "/plain");
         WriteAndSave(Open("plain"));
         // Puts the fixture's directory back, as the case has pointed the whole process at a plain
         // file.
         KOVSysPreferenceRepository::SetStorageDirectory(dir_);
       },
       root_ + "/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the repositories and traces of the case before, so each line checked below comes from
    // this case's own action.
    KOVSysPreferenceRepository::ResetForTesting();
    ClearTraces();
    c.act();
    // Needed because the check of the names passes when nothing was traced.
    EXPECT_GE(ErrorTraces(), 1);
    ExpectEveryErrorNames(c.path);
  }
}

}  // namespace
}  // namespace kovprefs_test
