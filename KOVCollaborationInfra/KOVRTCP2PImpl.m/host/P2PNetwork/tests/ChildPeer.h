// A core in a child process of the test (forked, not exec'd: it runs the test's own code),
// for what needs a process of its own: a victim whose memory and CPU the test reads from
// /proc while it attacks it, a peer the test freezes with SIGSTOP, a process with fewer
// descriptors. It echoes every message back to its sender, reports its port, fingerprint
// and trace lines on a pipe, and obeys one-letter commands (Command). It stops and ends when
// the test closes the command pipe (the destructor, which reaps it), and the kernel kills
// it should the test die first.
//
// Fork it before the test starts threads of its own (before any core of the test's).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <functional>
#include <string>

#include "KOVRTCTrace.h"
#include "KOVSysPreferenceRepository.h"
#include "tests/NetworkTestSupport.h"
#include "tests/ProcessFigures.h"

namespace kovnet_test {

class ChildPeer {
 public:
  struct Options {
    std::string name = "alice";
    std::string storage;  // the core's files; the test's directory, so that it can read them
    std::function<void(KOVP2PNetworkConfig&)> adjust;
    std::function<void()> beforeStart;  // in the child, before the core is made
  };

  // Commands, each answered by "done <letter>" once done:
  static constexpr char kLowerDescriptors = 'l';  // room for two more than it holds
  static constexpr char kHoldDeliveries = 'h';    // the host stops delivering...
  static constexpr char kDeliver = 'd';           // ...and delivers again
  static constexpr char kSaveList = 's';          // saves a preference repository: "saved HR"
  static constexpr char kStop = 'x';              // stops the core (its files are written)

  explicit ChildPeer(const Options& options) {
    int report[2], control[2];
    EXPECT_EQ(0, ::pipe2(report, O_CLOEXEC));
    EXPECT_EQ(0, ::pipe2(control, O_CLOEXEC));
    pid_ = ::fork();
    if (pid_ == 0) {
      // A process group of its own, whose parent (the test) is in another group of the same
      // session: stopped with SIGSTOP, it is sent no SIGHUP when the group it was forked in
      // is orphaned (a suite started in the background whose starter ended) and one of that
      // group's processes ends.
      ::setpgid(0, 0);
      ::close(report[0]);
      ::close(control[1]);
      Run(options, report[1], control[0]);
    }
    ::setpgid(pid_, pid_);  // the child's own as well: whichever runs first
    ::close(report[1]);
    ::close(control[0]);
    report_ = report[0];
    control_ = control[1];
    ::fcntl(report_, F_SETFL, O_NONBLOCK);
  }
  ~ChildPeer() {
    ::close(control_);  // it stops and ends
    ::kill(pid_, SIGCONT);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_ && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      ADD_FAILURE() << "the child core's process ended with " << status << "\n" << Lines();
    }
    ::close(report_);
  }
  ChildPeer(const ChildPeer&) = delete;
  ChildPeer& operator=(const ChildPeer&) = delete;

  pid_t Pid() const { return pid_; }
  uint16_t Port() { return static_cast<uint16_t>(std::stoi(Field("port"))); }
  std::string Address() { return "127.0.0.1:" + Field("port"); }
  std::string Fingerprint() { return Field("fingerprint"); }

  // Runs a command; false when it is not done within 20 s.
  bool Command(char command) {
    const int before = Count("done " + std::string(1, command));
    if (::write(control_, &command, 1) != 1) return false;
    return WaitForLine("done " + std::string(1, command), before + 1);
  }
  // Waits until `text` appears in `count` lines (20 s at most).
  bool WaitForLine(const std::string& text, int count = 1) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Count(text) < count) {
      if (Clock::now() > deadline) return false;
      pollfd fd = {report_, POLLIN, 0};
      ::poll(&fd, 1, 10);
    }
    return true;
  }

  // What it wrote so far: "port N", "fingerprint F", "done C", "saved HR", and each trace
  // line as "<severity> <line>".
  const std::string& Lines() {
    char chunk[65536];
    ssize_t got;
    while ((got = ::read(report_, chunk, sizeof chunk)) > 0) lines_.append(chunk, got);
    return lines_;
  }
  int Count(const std::string& text) {
    int n = 0;
    const std::string& lines = Lines();
    for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++n;
    return n;
  }

  // A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM"), or -1.
  long StatusKiB(const std::string& field) const { return ProcessStatusKiB(pid_, field); }
  // The CPU time its process has used so far, every thread.
  std::chrono::nanoseconds Cpu() const { return ProcessCpu(pid_); }

 private:
  static void WriteLine(int fd, const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
  }
  static int OpenDescriptors() {
    int n = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
      while (::readdir(fds)) ++n;
      ::closedir(fds);
    }
    return n - 3;  // ".", "..", and the one opendir holds
  }

  [[noreturn]] static void Run(const Options& options, int report, int control) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (options.beforeStart) options.beforeStart();
    KOVRTCTrace::SetSink([report](int, int severity, const std::string& line) {
      WriteLine(report, std::to_string(severity) + " " + line);
    });
    {
      NetPeer peer(options.name, [&](KOVP2PNetworkConfig& config) {
        if (!options.storage.empty()) config.storageDirectory = options.storage;
        if (options.adjust) options.adjust(config);
      });
      KOVSysPreferenceRepository::SetStorageDirectory(peer.config.storageDirectory);
      peer.recorder->onEach = [&](const Seen& seen, KOVNotification*) {
        if (seen.className != kMessage) return;
        peer.peer()->SendToPeer(U(seen.name), '0', U(""), seen.bytes.data(),
                                static_cast<int>(seen.bytes.size()));
      };
      if (FAILED(peer.peer()->Initialize())) ::_exit(2);
      WriteLine(report, "port " + std::to_string(peer.core->BoundPort()));
      WriteLine(report, "fingerprint " + peer.core->Fingerprint());
      bool holding = false;
      while (true) {
        // Asleep until there is something to deliver (unless holding) or a command.
        pollfd fds[2] = {{control, POLLIN, 0}, {peer.core->WakeFd(), POLLIN, 0}};
        ::poll(fds, holding ? 1 : 2, -1);
        if (!holding) {
          peer.core->DeliverPending();
          peer.core->TakeNotices();
          peer.recorder->seen.clear();  // what it was sent is answered, not kept
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
        char command;
        if (::read(control, &command, 1) != 1) break;
        switch (command) {
          case kLowerDescriptors: {
            // The error text of a failed accept is made once before (it allocates).
            (void)asio::error_code(EMFILE, asio::error::get_system_category()).message();
            const rlim_t room = static_cast<rlim_t>(OpenDescriptors() + 2);
            const rlimit limit = {room, room};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
            break;
          }
          case kHoldDeliveries:
            holding = true;
            break;
          case kDeliver:
            holding = false;
            break;
          case kSaveList: {
            KOVSysPreferenceRepository* repository =
                KOVSysPreferenceRepository::GetPreferenceRepository("buddies");
            HRESULT hr = E_FAIL;
            if (repository) {
              const int saved = 1;
              hr = repository->WritePreference("saved", &saved, 1);
              if (SUCCEEDED(hr)) hr = repository->SaveRepository(nullptr);
            }
            WriteLine(report, "saved " + std::to_string(static_cast<long>(hr)));
            break;
          }
          case kStop:
            peer.peer()->Stop();
            break;
        }
        WriteLine(report, std::string("done ") + command);
      }
      peer.peer()->Stop();
    }
    ::_exit(0);
  }

  // The value of the first "key value" line.
  std::string Field(const std::string& key) {
    if (!WaitForLine(key + " ")) return "0";
    const std::string& lines = Lines();
    size_t at = lines.rfind(key + " ", 0) == 0 ? 0 : lines.find("\n" + key + " ") + 1;
    const size_t end = lines.find('\n', at);
    return lines.substr(at + key.size() + 1, end - at - key.size() - 1);
  }

  pid_t pid_ = -1;
  int report_ = -1, control_ = -1;
  std::string lines_;
};

}  // namespace kovnet_test
