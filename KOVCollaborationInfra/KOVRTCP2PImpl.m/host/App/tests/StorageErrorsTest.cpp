// What a person sees when storage fails, and where trace lines go: each error of the module
// or a host piece is one line on standard error, and the exit status says errors happened.
//
// These runs are made as root, whom a read-only directory does not stop. A storage
// directory whose parent is a regular file stops everyone: it can be neither created nor
// written, which is what a read-only directory means to the program.
#include <sys/stat.h>

#include "HostRunSupport.h"

namespace {
using json = nlohmann::json;

// These tests run kovrtc-host with arguments, command lines and environment, then check its exit
// status, both output streams and the files it leaves. Status 3 means the start was refused, 4
// that it ran and reported errors, 0 that nothing failed. Where a damaged or unreadable repository
// is needed, a first run stores a real one, the test spoils it, and a second run meets it, so the
// order of those steps matters. The second fixture uses the same damage to get one known error and
// follows it through the trace targets.
class StorageErrorsTest : public HostRunTest {
 protected:
  void SetUp() override {
    HostRunTest::SetUp();
    WriteFile("plain", "a regular file");
  }
  // Every line of `err` is kovrtc-host's own, so none can be mistaken for other output.
  static void ExpectOnlyOwnLines(const std::string& err) {
    // rfind with position 0 matches at the start of the line alone. A blank line fails the check,
    // while an empty `err` passes it, so callers check separately that an error was said.
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) EXPECT_EQ(line.rfind("kovrtc-host: ", 0), 0u) << line;
  }
  // The error lines of `err` that name `path` and hold `words`.
  static int ErrorLines(const std::string& err, const std::string& path, const std::string& words) {
    std::istringstream in(err);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
      // The comparison adds 1 or 0: a line counts when it starts with the error prefix and holds
      // both texts, so a path in one line and the words in another count nothing.
      count += line.rfind("kovrtc-host: error: ", 0) == 0 && line.find(path) != std::string::npos &&
               line.find(words) != std::string::npos;
    }
    return count;
  }
};

TEST_F(StorageErrorsTest, ADefaultDirectoryThatCannotBeMadeStopsTheStart) {
  // The default place, $XDG_STATE_HOME/kovrtc, under a regular file: one line, status 3, and
  // no command runs (none would be saved).
  const HostRun run = Run({"--events", "events.jsonl"}, "login\nadd-group friends\nlogout\n",
                          {{"XDG_STATE_HOME", Path("plain")}});
  EXPECT_EQ(run.status, 3) << run.err;
  // The whole text is compared, so a second line would fail. No option or variable is named in it,
  // since the directory is the default and nobody chose it.
  EXPECT_EQ(run.err, "kovrtc-host: the preference directory " + Path("plain/kovrtc") +
                         " cannot be created: Not a directory\n");
  EXPECT_EQ(run.out, "");
}

TEST_F(StorageErrorsTest, ANamedDirectoryThatCannotBeUsedStopsTheStart) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  } cases[] = {
      {"--prefs under a regular file",
       {"--prefs", "plain/prefs"},
       {},
       "kovrtc-host: the preference directory plain/prefs (--prefs) cannot be used: Not a "
       "directory\n"},
      {"--prefs mistyped",
       {"--prefs", "nowhere/at/all"},
       {},
       "kovrtc-host: the preference directory nowhere/at/all (--prefs) does not exist, and "
       "neither does its parent nowhere/at as a directory (No such file or directory); only the "
       "last part of a path is created\n"},
      {"KOVRTC_PREFERENCES_DIR under a regular file",
       {},
       {{"KOVRTC_PREFERENCES_DIR", "plain/p"}},
       "kovrtc-host: the preference directory plain/p (KOVRTC_PREFERENCES_DIR) cannot be used: "
       "Not a directory\n"},
      {"the demo too",
       {"--demo", "--prefs", "plain/prefs"},
       {},
       "kovrtc-host: the preference directory plain/prefs (--prefs) cannot be used: Not a "
       "directory\n"},
  };
  // Relative paths must come back in the message as they were given. The demo is refused as well
  // and does not go on without its directory.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = Run(c.args, "login\n", c.env);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, c.err);
    // Empty output shows that the login on standard input was not carried out.
    EXPECT_EQ(run.out, "");
  }
  struct stat info;
  // The mistyped case named nowhere/at/all; not even its first component may have been made.
  EXPECT_NE(stat(Path("nowhere").c_str(), &info), 0) << "nothing made on the way";
}

TEST_F(StorageErrorsTest, AMissingLastComponentIsCreatedAndSaid) {
  for (const std::string how : {"--prefs", "KOVRTC_PREFERENCES_DIR"}) {
    SCOPED_TRACE(how);
    // The last three letters keep the directories apart: "new-efs" for --prefs and "new-DIR" for
    // the variable. Sharing one name, the second run would find it made and not say "(created)".
    const std::string dir = "new-" + how.substr(how.size() - 3);
    const HostRun run =
        how == "--prefs" ? Run({"--prefs", dir}, "login\nadd-group friends\n")
                         : Run({}, "login\nadd-group friends\n", {{"KOVRTC_PREFERENCES_DIR", dir}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("preferences in " + dir + " (created)"), std::string::npos) << run.out;
    EXPECT_NE(RepositoryFile(dir), "") << "the buddy list is stored there";
  }
}

TEST_F(StorageErrorsTest, ADamagedRepositoryIsSetAsideAndSaid) {
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "errors copied" : "--no-error-copy");
    // Each pass starts without the directory, so what the first set aside is gone and the name
    // expected below ends in -1 both times.
    Remove("p");
    ASSERT_EQ(Run({"--prefs", "p"}, "login\nadd-group friends\n").status, 0);
    const std::string file = RepositoryFile("p");
    ASSERT_NE(file, "");
    // The file the program itself wrote is overwritten in place, so the next login finds it under
    // the name it looks for.
    WriteFile(file, "not a repository");
    std::vector<std::string> args = {"--prefs", "p", "--events", "events.jsonl"};
    if (!copy) args.push_back("--no-error-copy");
    const HostRun run = Run(args, "login\nbuddy-list\n");
    // The same status in both passes: --no-error-copy takes the line off standard error, but the
    // run still counts as one with errors.
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(ErrorLines(run.err, file, "damaged"), copy ? 1 : 0) << run.err;
    ExpectOnlyOwnLines(run.err);
    EXPECT_EQ(ReadFile(file + ".damaged-1"), "not a repository") << "kept, not overwritten";
    bool logged = false;
    for (const json& record : Log()) {
      // The type is tested first, and && stops there for other records, so "text" is read from
      // error records alone.
      logged |= record["type"] == "error" &&
                record["text"].get<std::string>().find("damaged") != std::string::npos;
    }
    EXPECT_TRUE(logged) << "the log has it whether or not it is shown";
  }
}

TEST_F(StorageErrorsTest, AnUnreadableRepositoryIsNeitherReadNorOverwritten) {
  ASSERT_EQ(Run({"--prefs", "p"}, "login\nadd-group friends\n").status, 0);
  const std::string file = RepositoryFile("p");
  ASSERT_NE(file, "");
  // A directory in place of the file makes reading and writing fail for root too, which taking
  // away permissions would not.
  std::remove(Path(file).c_str());
  ASSERT_EQ(mkdir(Path(file).c_str(), 0700), 0) << "a directory where the file should be";
  const HostRun run = Run({"--prefs", "p"}, "login\nadd-group friends\n");
  EXPECT_EQ(run.status, 4) << run.err;
  ExpectOnlyOwnLines(run.err);
  // Not read at the login, not saved over at the addition: both said, naming the file.
  EXPECT_GE(ErrorLines(run.err, file, "read"), 1) << run.err;
  // "sav" matches "save", "saved" and "saving", so the check does not hang on the exact wording.
  EXPECT_GE(ErrorLines(run.err, file, "sav"), 1) << run.err;
  struct stat info;
  ASSERT_EQ(stat(Path(file).c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode)) << "left as it was";
}

// Gives each trace target the same single error, so that counts of lines in the streams and the
// trace file can be exact.
class TraceTargetRunTest : public HostRunTest {
 protected:
  // A run that traces one error: a damaged repository set aside at login.
  HostRun RunWithAnError(const std::map<std::string, std::string>& env) {
    // Allows more than one call in a test: a second call starts from a new repository, not from
    // the leftovers of the first.
    Remove("p");
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // HostRun. `env` is left out here, so the trace holds the second run alone.
    EXPECT_EQ(Run({"--prefs", "p"}, "login\nadd-group friends\n").status, 0);
    WriteFile(RepositoryFile("p"), "damaged");
    return Run({"--prefs", "p"}, "login\n", env);
  }
};

TEST_F(TraceTargetRunTest, ATraceFileIsPrivateAndErrorsStillReachStandardError) {
  const HostRun run = RunWithAnError({{"KOVRTC_TRACE", Path("trace.log")}});
  EXPECT_EQ(run.status, 4);
  // The error is expected in two places, once here under the program's prefix and once in the
  // trace file, checked below.
  EXPECT_EQ(LinesWith(run.err, "kovrtc-host: error: "), 1) << run.err;
  struct stat info;
  ASSERT_EQ(stat(Path("trace.log").c_str(), &info), 0);
  // No access for group or others, whatever the umask: trace lines hold user names, as the login
  // line below shows.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string trace = ReadFile("trace.log");
  EXPECT_NE(trace.find("[1:1] KOVRTCClientP2PImpl::Login(alice, , )"), std::string::npos) << trace;
  EXPECT_EQ(LinesWith(trace, "[1:3] "), 1) << "the error is in the file as well";
}

TEST_F(TraceTargetRunTest, TheStreamsAreNamesOfTheirOwn) {
  {
    SCOPED_TRACE("stderr: every trace line there, the error once");
    const HostRun run = RunWithAnError({{"KOVRTC_TRACE", "stderr"}});
    EXPECT_EQ(run.status, 4);
    // The trace line already shows the error on this stream, so the prefixed copy is left out;
    // with both, "damaged" would be counted twice.
    EXPECT_EQ(LinesWith(run.err, "damaged"), 1) << run.err;
    EXPECT_EQ(LinesWith(run.err, "[1:3] "), 1);
    EXPECT_EQ(LinesWith(run.err, "kovrtc-host: error: "), 0) << "no second copy";
    EXPECT_GE(LinesWith(run.err, "[1:1] KOVRTCClientP2PImpl::Login"), 1);
    struct stat info;
    // Taken as a relative path, the value would have made a file of that name in the run's
    // directory.
    EXPECT_NE(stat(Path("stderr").c_str(), &info), 0) << "no file called stderr";
  }
  {
    SCOPED_TRACE("stdout");
    const HostRun run = RunWithAnError({{"KOVRTC_TRACE", "stdout"}});
    EXPECT_EQ(run.status, 4);
    EXPECT_GE(LinesWith(run.out, "[1:1] KOVRTCClientP2PImpl::Login"), 1) << run.out;
    // With the trace on the other stream, standard error would lack the error, so the prefixed
    // copy is written again.
    EXPECT_EQ(LinesWith(run.err, "kovrtc-host: error: "), 1);
    struct stat info;
    EXPECT_NE(stat(Path("stdout").c_str(), &info), 0) << "no file called stdout";
  }
}

TEST_F(TraceTargetRunTest, ATraceFileThatCannotBeOpenedIsSaidOnce) {
  // Run directly and with no damaged repository, since an error of storage would give status 4 and
  // hide whether the trace failure changes the status.
  const HostRun run = Run({"--prefs", "p"}, "login\nadd-group friends\nlogout\n",
                          {{"KOVRTC_TRACE", Path("missing/trace.log")}});
  EXPECT_EQ(run.status, 0) << "tracing is a diagnostic: the commands still succeeded";
  // Compared whole: three commands run, each with something to trace, and the failure to open the
  // file is still said a single time.
  EXPECT_EQ(run.err, "KOVRTC_TRACE: cannot open the trace file '" + Path("missing/trace.log") +
                         "': No such file or directory; no trace is written\n");
}
}  // namespace
