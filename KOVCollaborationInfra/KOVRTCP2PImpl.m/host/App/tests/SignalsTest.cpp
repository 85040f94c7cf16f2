// kovrtc-host asked to end by a signal: the run ends as quit does, with its usual status, and
// the demo's temporary directory is gone. The signal is made pending before the program
// starts (blocked, raised, then kept across exec), so it is there from the first instant
// whatever the machine's speed.
#include "HostRunSupport.h"

namespace {
class SignalsTest : public HostRunTest {
 protected:
  // Runs kovrtc-host with `args` and `input` (a file in this test's directory), `signal`
  // already pending when it starts. Standard output and error are read from files.
  HostRun RunWithPendingSignal(int signal, const std::vector<std::string>& args,
                               const std::string& input) const {
    WriteFile("input", input);
    const pid_t child = fork();
    if (child == 0) {
      const int in = open(Path("input").c_str(), O_RDONLY);
      const int out = open(Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(Path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || chdir(dir_.c_str()) != 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      setenv("HOME", dir_.c_str(), 1);
      setenv("XDG_STATE_HOME", (dir_ + "/state").c_str(), 1);
      for (const char* name : {"KOVRTC_PLUGIN", "KOVRTC_TRACE", "KOVRTC_PREFERENCES_DIR"}) {
        unsetenv(name);
      }
      sigset_t blocked;
      sigemptyset(&blocked);
      sigaddset(&blocked, signal);
      sigprocmask(SIG_BLOCK, &blocked, nullptr);
      raise(signal);
      std::vector<char*> argv = {const_cast<char*>(KOVRTC_HOST_PROGRAM)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(KOVRTC_HOST_PROGRAM, argv.data());
      _exit(127);
    }
    HostRun run;
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile("out");
    run.err = ReadFile("err");
    return run;
  }
};

TEST_F(SignalsTest, TheDemoEndsAtItsFirstStepAndRemovesItsTemporaryDirectory) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    const HostRun run = RunWithPendingSignal(signal, {"--demo"}, "");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string said = "preferences in ";
    const size_t at = run.out.find(said);
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string directory =
        run.out.substr(at + said.size(), run.out.find(" (temporary)", at) - at - said.size());
    EXPECT_FALSE(std::filesystem::exists(directory)) << directory;
    EXPECT_EQ(run.out.find("> "), std::string::npos) << "no step ran\n" << run.out;
    EXPECT_NE(run.err.find(std::string("kovrtc-host: SIG") + sigabbrev_np(signal) +
                           ": the demo ends here"),
              std::string::npos)
        << run.err;
  }
}

TEST_F(SignalsTest, CommandsEndAsQuitDoesBeforeTheNextLine) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const HostRun run = RunWithPendingSignal(signal, {"--prefs", "prefs"}, "login\nfrob\n");
    EXPECT_EQ(run.status, 0) << "no line ran, none failed\n" << run.err;
    EXPECT_EQ(run.out.find("Login ->"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(": ending as quit does (a second one ends at once)"), std::string::npos)
        << run.err;
  }
}
}  // namespace
