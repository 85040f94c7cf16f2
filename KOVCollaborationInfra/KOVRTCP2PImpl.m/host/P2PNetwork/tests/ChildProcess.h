// Processes a test starts: each with its standard input and output on pipes of the test,
// its lines collected as they come, and always ended and reaped by the test (SIGKILL from the
// destructor, and from the kernel should the test process die first).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kovnet_test {

// One line a child wrote, without the monotonic clock it starts with.
struct ChildLine {
  std::string text;
};

class ChildProcess {
 public:
  // Starts `argv[0]` with `argv` (standard error goes to the same pipe as standard output).
  // Started() is false when it could not be.
  explicit ChildProcess(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to exec.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
    if (pid_ < 0) {
      CloseInput();
      ::close(output_);
      output_ = -1;
    }
  }
  ~ChildProcess() {
    Kill(SIGKILL);
    Reap(std::chrono::milliseconds(10000));
    CloseInput();
    if (output_ >= 0) ::close(output_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  bool Running() const { return pid_ > 0 && !reaped_; }
  // The output to poll, or -1 once it is closed and read.
  int OutputFd() const { return ended_ ? -1 : output_; }

  // Writes `line` and a newline to its standard input.
  void Send(const std::string& line) {
    if (input_ < 0) return;
    const std::string whole = line + "\n";
    size_t done = 0;
    while (done < whole.size()) {
      const ssize_t n = ::write(input_, whole.data() + done, whole.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  void Kill(int signal) {
    if (Running()) ::kill(pid_, signal);
  }
  // Waits for it to end, reading its output meanwhile. Its exit status (128 + signal when a
  // signal ended it), or -1 when it was still running after `timeout`.
  int Reap(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        reaped_ = true;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      Read();
      pollfd fd{output_, POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
    Read();
    return exitStatus_;
  }

  // Reads what is there now. False once the output is closed and read.
  bool Read() {
    if (output_ < 0 || ended_) return false;
    char buffer[65536];
    while (true) {
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n > 0) {
        partial_.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) {
        ended_ = true;
      }
      break;
    }
    size_t end;
    while ((end = partial_.find('\n')) != std::string::npos) {
      AddLine(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
    return !ended_;
  }

  const std::vector<ChildLine>& Lines() const { return lines_; }
  // The first line whose text starts with `prefix`, or null.
  const ChildLine* Find(const std::string& prefix) const {
    for (const ChildLine& line : lines_) {
      if (line.text.rfind(prefix, 0) == 0) return &line;
    }
    return nullptr;
  }
  // How many lines start with `prefix` / contain `text`.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const ChildLine& line : lines_) n += line.text.rfind(prefix, 0) == 0;
    return n;
  }
  int CountContaining(const std::string& text) const {
    int n = 0;
    for (const ChildLine& line : lines_) n += line.text.find(text) != std::string::npos;
    return n;
  }
  // Everything it wrote, for failure messages.
  std::string All() const {
    std::string all;
    for (const ChildLine& line : lines_) all += line.text + "\n";
    return all + partial_;
  }

 private:
  // Strips the clock so that Find(prefix) matches what the line says.
  void AddLine(const std::string& raw) {
    char* end = nullptr;
    (void)std::strtoll(raw.c_str(), &end, 10);
    const bool stamped = end && end != raw.c_str() && *end == ' ';
    lines_.push_back(ChildLine{stamped ? std::string(end + 1) : raw});
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool reaped_ = false;
  bool ended_ = false;
  int exitStatus_ = -1;
  std::string partial_;
  std::vector<ChildLine> lines_;
};

// Reads from every child until `done` holds or `timeout` passes; true when it held.
inline bool WaitForChildren(const std::vector<ChildProcess*>& children,
                            const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::vector<pollfd> fds;
    for (ChildProcess* child : children) {
      child->Read();
      if (child->OutputFd() >= 0) fds.push_back({child->OutputFd(), POLLIN, 0});
    }
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left.count(), 50)));
  }
}

}  // namespace kovnet_test
