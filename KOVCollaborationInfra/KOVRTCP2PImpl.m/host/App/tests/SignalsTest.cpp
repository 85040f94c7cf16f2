// kovrtc-host asked to end by a signal: the run ends as quit does, with its usual status, and
// the demo's temporary directory is gone; a second signal ends it at once; either way every
// line it printed and logged before is in its output and its event log. A signal is made
// pending before the program starts (blocked, raised, then kept across exec), so it is there
// from the first instant whatever the machine's speed, or sent once the output shows the
// lines before it.
#include <algorithm>

#include "HostRunSupport.h"

namespace {
// A run and the signal that ended it (0 when it exited).
struct SignalledRun : HostRun {
  int endedBy = 0;
};

class SignalsTest : public HostRunTest {
 protected:
  // Runs kovrtc-host with `args` and `input` (a file in this test's directory), `signals`
  // already pending when it starts. Standard output and error are read from files.
  SignalledRun RunWithPendingSignals(const std::vector<int>& signals,
                                     const std::vector<std::string>& args,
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
      Prepare();
      sigset_t blocked;
      sigemptyset(&blocked);
      for (const int signal : signals) sigaddset(&blocked, signal);
      sigprocmask(SIG_BLOCK, &blocked, nullptr);
      for (const int signal : signals) raise(signal);
      Exec(args);
    }
    SignalledRun run = Wait(child);
    run.out = ReadFile("out");
    run.err = ReadFile("err");
    return run;
  }

  // Runs kovrtc-host with `args`, hands it `script` on standard input and leaves that open
  // (as a person at a prompt would), and once its standard output shows `shown` sends it
  // `endings`, all at once: it is stopped meanwhile, so that they are all pending when it
  // goes on. Reads the rest of its output. A run still going 30 s after its start is killed
  // and fails the test.
  SignalledRun RunUntilSignalled(const std::vector<std::string>& args, const std::string& script,
                                 const std::string& shown, const std::vector<int>& endings) const {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
      ADD_FAILURE() << "pipe failed";
      return {};
    }
    const pid_t child = fork();
    if (child == 0) {
      const int err = open(Path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || chdir(dir_.c_str()) != 0) _exit(126);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err, 2);
      for (int fd : {in[0], in[1], out[0], out[1], err}) close(fd);
      Prepare();
      Exec(args);
    }
    close(in[0]);
    close(out[1]);
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(write(in[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    std::string output;
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd readable = {out[0], POLLIN, 0};
      if (poll(&readable, 1, 200) <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      output.append(buffer, static_cast<size_t>(got));
      if (!sent && output.find(shown) != std::string::npos) {
        sent = true;
        kill(child, SIGSTOP);
        int stopped = 0;
        waitpid(child, &stopped, WUNTRACED);
        for (const int ending : endings) kill(child, ending);
        kill(child, SIGCONT);
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "kovrtc-host still runs after 30 s: killed";
      kill(child, SIGKILL);
    }
    EXPECT_TRUE(sent) << "the output never showed " << shown << "\n" << output;
    close(in[1]);
    close(out[0]);
    SignalledRun run = Wait(child);
    run.out = output;
    run.err = ReadFile("err");
    return run;
  }

 private:
  // The child's environment: no KOVRTC_ variable, HOME and the state directory here.
  void Prepare() const {
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_STATE_HOME", (dir_ + "/state").c_str(), 1);
    for (const char* name : {"KOVRTC_PLUGIN", "KOVRTC_TRACE", "KOVRTC_PREFERENCES_DIR"}) {
      unsetenv(name);
    }
  }
  [[noreturn]] static void Exec(const std::vector<std::string>& args) {
    std::vector<char*> argv = {const_cast<char*>(KOVRTC_HOST_PROGRAM)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(KOVRTC_HOST_PROGRAM, argv.data());
    _exit(127);
  }
  static SignalledRun Wait(pid_t child) {
    SignalledRun run;
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.endedBy = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
  }
};

// Each result and event line of `out`, as "result OPERATION" or "event NAME", in order.
std::vector<std::string> PrintedLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("event ", 0) == 0) {
      lines.push_back(line.substr(0, line.find(' ', 6)));
    } else if (const size_t arrow = line.find(" -> "); arrow != std::string::npos) {
      lines.push_back("result " + line.substr(0, arrow));
    }
  }
  return lines;
}

// The same of the log's records, which must be numbered 1, 2, ... without a gap.
std::vector<std::string> LoggedLines(const std::vector<nlohmann::json>& records) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].value("seq", 0), static_cast<int>(i + 1)) << records[i].dump();
    const std::string type = records[i].value("type", "");
    if (type == "event") lines.push_back("event " + records[i].value("event", ""));
    if (type == "result") lines.push_back("result " + records[i].value("operation", ""));
  }
  return lines;
}

TEST_F(SignalsTest, TheDemoEndsAtItsFirstStepAndRemovesItsTemporaryDirectory) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    const HostRun run = RunWithPendingSignals({signal}, {"--demo"}, "");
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
    const HostRun run = RunWithPendingSignals({signal}, {"--prefs", "prefs"}, "login\nfrob\n");
    EXPECT_EQ(run.status, 0) << "no line ran, none failed\n" << run.err;
    EXPECT_EQ(run.out.find("Login ->"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(": ending as quit does (a second one ends at once)"), std::string::npos)
        << run.err;
  }
}

// Signals that come while lines have run: one ends the run as quit does; of two, the lower
// (SIGHUP) is taken first and the SIGTERM left pending ends the run at once. Either way every
// line printed before is in the event log, in the same order, and the list is saved.
TEST_F(SignalsTest, EveryLinePrintedBeforeAnEndingSignalIsLogged) {
  const struct {
    const char* name;
    std::vector<int> signals;
    int endedBy;  // 0: exited with status 0
    const char* said;
  } cases[] = {
      {"SIGTERM", {SIGTERM}, 0, "kovrtc-host: SIGTERM: ending as quit does"},
      {"SIGHUP and SIGTERM",
       {SIGHUP, SIGTERM},
       SIGTERM,
       "kovrtc-host: SIGHUP: ending as quit does"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Remove("p");
    const SignalledRun run =
        RunUntilSignalled({"--prefs", "p", "--events", "events.jsonl"},
                          "login\nadd-group friends\nadd-users friends bob carol\nstatus away\n",
                          "event MyStatusChanged session=1 (int 1", c.signals);
    EXPECT_EQ(run.endedBy, c.endedBy) << run.err;
    if (c.endedBy == 0) {
      EXPECT_EQ(run.status, 0) << run.err;
    }
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    const std::vector<std::string> printed = PrintedLines(run.out);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "result ChangeMyStatus"), 1) << run.out;
    EXPECT_EQ(LoggedLines(Log()), printed) << "every printed line is logged, in the same order";
    const HostRun again = Run({"--prefs", "p"}, "login\nbuddy-list\n");
    EXPECT_NE(again.out.find("users [\"bob\", \"carol\"]"), std::string::npos) << again.out;
  }
}
}  // namespace
