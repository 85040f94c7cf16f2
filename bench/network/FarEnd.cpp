#include "network/FarEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

const char kFarEndRoleVariable[] = "KOVRTC_NETWORK_BENCH_ROLE";

namespace {
constexpr auto kDeadline = std::chrono::seconds(20);

// The variables that say what a far end is or where it traces, loads and stores; the
// child gets only those it is given.
bool IsOwnVariable(const std::string& name) {
  for (const char* own : {kFarEndRoleVariable, "KOVRTC_TRACE", "KOVRTC_PLUGIN", "KOVRTC_PREFERENCES_DIR"}) {
    if (name == own) return true;
  }
  return false;
}

}  // namespace

FarEnd::FarEnd(const std::string& role, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"network_bench"};
  argv.insert(argv.end(), args.begin(), args.end());
  Start("/proc/self/exe", argv, {std::string(kFarEndRoleVariable) + "=" + role});
}

FarEnd::FarEnd(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  Start(program, argv, environment);
}

void FarEnd::Start(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment) {
  // Everything the child needs is made before the fork: between fork and exec a child of a
  // threaded program may only make async-signal-safe calls.
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string name(*entry, std::strcspn(*entry, "="));
    if (!IsOwnVariable(name)) env.emplace_back(*entry);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> rawEnv, rawArgv;
  for (std::string& entry : env) rawEnv.push_back(&entry[0]);
  rawEnv.push_back(nullptr);
  std::vector<std::string> args = argv;
  for (std::string& arg : args) rawArgv.push_back(&arg[0]);
  rawArgv.push_back(nullptr);
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("no pipe");
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::execve(program.c_str(), rawArgv.data(), rawEnv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  output_ = out[0];
  if (pid_ < 0) throw std::runtime_error("no fork");
}

FarEnd::~FarEnd() {
  ::close(input_);  // the child's signal to end
  ::close(output_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool FarEnd::ReadSome(std::string& into, std::chrono::milliseconds timeout) {
  pollfd fd = {output_, POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char chunk[65536];
  const ssize_t got = ::read(output_, chunk, sizeof chunk);
  if (got <= 0) return false;
  into.append(chunk, static_cast<size_t>(got));
  return true;
}

bool FarEnd::Write(const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t put = ::write(input_, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    written += static_cast<size_t>(put);
  }
  return true;
}

std::string FarEnd::ReadLine() {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (buffer_.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(buffer_, left)) return "";
  }
  const size_t end = buffer_.find('\n');
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  return line;
}

