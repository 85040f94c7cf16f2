// kovrtc-host's exit status when two causes meet: the heavier wins, in the order of weight
// HostExitCodes.h gives (2, 3, 1, 4), and what the lighter cause would have done is not done.
#include "HostExitCodes.h"
#include "HostRunSupport.h"

namespace {
class ExitStatusTest : public HostRunTest {
 protected:
  void SetUp() override {
    HostRunTest::SetUp();
    WriteFile("plain", "a regular file: no directory can be made under it");
    // A stored buddy list, then damaged: the next login reports it (an error, status 4).
    ASSERT_EQ(Run({"--prefs", "damaged"}, "login\nadd-group friends\n").status, 0);
    ASSERT_NE(RepositoryFile("damaged"), "");
    WriteFile(RepositoryFile("damaged"), "not a repository");
  }
};

TEST_F(ExitStatusTest, TheHeavierCauseGivesTheStatus) {
  const std::string noPlugin = Path("no-such-dir/libnothing.so");
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::map<std::string, std::string> env;
    int status;
    std::vector<std::string> err;  // each on standard error
    std::string out;               // what standard output is
  } cases[] = {
      {"2+3: no plug-in and no usable preference directory",
       {"--plugin", noPlugin, "--prefs", "plain/prefs"},
       "login\n",
       {},
       kKOVHostBadUsage,
       {"cannot load the plug-in"},
       ""},
      {"2+3: no plug-in and no usable event log",
       {"--plugin", noPlugin, "--events", "plain/events.jsonl"},
       "",
       {},
       kKOVHostBadUsage,
       {"cannot load the plug-in"},
       ""},
      {"3+1: no usable preference directory and a line that would be rejected",
       {"--prefs", "plain/prefs"},
       "add-grup x\n",
       {},
       kKOVHostCannotStart,
       {"plain/prefs"},
       ""},
      {"1+4: a rejected line after a damaged buddy list was reported",
       {"--keep-going", "--prefs", "damaged"},
       "login\nadd-grup x\nlogout\n",
       {},
       kKOVHostLineFailed,
       {"kovrtc-host: error: ", "is damaged", "unknown command 'add-grup'"},
       "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = Run(c.args, c.input, c.env);
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const std::string& part : c.err)
      EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    if (c.out != "*") {
      EXPECT_EQ(run.out, c.out) << "nothing ran";
    }
    // The lighter cause is not what is said: the refused start names no line.
    if (c.status != kKOVHostLineFailed) {
      EXPECT_EQ(run.err.find("unknown command"), std::string::npos);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(Path("plain/events.jsonl")));
}
}  // namespace
