// One kovrtc-host process of a multi-process test: started with its own preference
// directory and event log in the test's directory, fed commands on a standard input that
// stays open until the test closes it, and read back through its event log while it runs.
// Every wait has a deadline; the destructor kills and reaps a process still running, so a
// failing test leaves none behind.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../HostRunSupport.h"

#ifndef KOVRTC_HOST_PROGRAM
#error "KOVRTC_HOST_PROGRAM must name the built kovrtc-host"
#endif

namespace kovhost_net {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// CLOCK_MONOTONIC in nanoseconds, as the event log's "monotonic_ns" (steady_clock on Linux).
inline long long MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

class HostProcess {
 public:
  // Where a process keeps its files in the test's directory: `prefs` (default: the user's
  // name) is its preference directory, `label` (default: the user's name) names its event
  // log, standard output and error (label.jsonl, label.out, label.err).
  struct Files {
    std::string prefs;
    std::string label;
  };

  // Starts kovrtc-host as user `name` in `dir` with --user, --prefs and --events as `files`
  // says, then `args`. The environment has no KOVRTC_ variable, HOME is `dir`, and the D-Bus
  // system bus is a socket that does not exist.
  HostProcess(const std::string& dir, const std::string& name, std::vector<std::string> args,
              const Files& files = Files())
      : dir_(dir),
        name_(files.label.empty() ? name : files.label),
        log_(dir + "/" + name_ + ".jsonl") {
    signal(SIGPIPE, SIG_IGN);  // a child that ended must not end the test with it
    std::vector<std::string> argv = {KOVRTC_HOST_PROGRAM,
                                     "--user",
                                     name,
                                     "--prefs",
                                     dir + "/" + (files.prefs.empty() ? name : files.prefs),
                                     "--events",
                                     log_};
    argv.insert(argv.end(), args.begin(), args.end());
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    const std::string out = dir + "/" + name_ + ".out", err = dir + "/" + name_ + ".err";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0) _exit(126);
      dup2(o, 1);
      dup2(e, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      for (const char* variable : {"KOVRTC_PLUGIN", "KOVRTC_TRACE", "KOVRTC_PREFERENCES_DIR"}) {
        unsetenv(variable);
      }
      setenv("HOME", dir.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
      unsetenv("XDG_STATE_HOME");  // the default: HOME/.local/state/kovrtc
      // No system bus: nothing a test starts here may reach an avahi-daemon of the machine.
      setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir + "/no-system-bus").c_str(), 1);
      std::vector<char*> raw;
      for (std::string& arg : argv) raw.push_back(&arg[0]);
      raw.push_back(nullptr);
      execv(KOVRTC_HOST_PROGRAM, raw.data());
      _exit(127);
    }
    close(in[0]);
    input_ = in[1];
    fcntl(input_, F_SETFL, O_NONBLOCK);
    if (pid_ < 0) ADD_FAILURE() << "fork failed";
  }
  ~HostProcess() {
    CloseInput();
    if (running()) {
      kill(pid_, SIGCONT);  // a stopped process ends too
      kill(pid_, SIGKILL);
      Reap(milliseconds(10000));
    }
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // The label of its files (the user's name unless given).
  const std::string& name() const { return name_; }
  bool running() const { return pid_ > 0 && !reaped_; }

  // Writes `lines` (each ending in a newline) to the standard input, waiting while the
  // process reads them; false when it does not take them all within `timeout`.
  bool Send(const std::string& lines, milliseconds timeout = milliseconds(30000)) {
    const auto deadline = Clock::now() + timeout;
    size_t written = 0;
    while (written < lines.size()) {
      if (input_ < 0 || Clock::now() >= deadline) {
        ADD_FAILURE() << name_ << " did not take its input";
        return false;
      }
      const ssize_t put = write(input_, lines.data() + written, lines.size() - written);
      if (put > 0) {
        written += static_cast<size_t>(put);
      } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
        ADD_FAILURE() << name_ << "'s input is closed: " << std::strerror(errno);
        return false;
      } else {
        pollfd fd = {input_, POLLOUT, 0};
        poll(&fd, 1, 50);
      }
    }
    return true;
  }
  // The end of the input: kovrtc-host then ends (its core says goodbye to every peer).
  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  void Signal(int signal) {
    if (running()) kill(pid_, signal);
  }
  // Waits for the process to end; its exit status, or -1 (killed by a signal, or still
  // running at the deadline, then killed).
  int Reap(milliseconds timeout = milliseconds(20000)) {
    if (!running()) return status_;
    const auto deadline = Clock::now() + timeout;
    while (true) {
      int wstatus = 0;
      const pid_t got = waitpid(pid_, &wstatus, WNOHANG);
      if (got == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        return status_;
      }
      if (Clock::now() >= deadline) {
        ADD_FAILURE() << name_ << " still runs: killed";
        kill(pid_, SIGCONT);
        kill(pid_, SIGKILL);
        waitpid(pid_, &wstatus, 0);
        reaped_ = true;
        return status_ = -1;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
  }

  // Every record of the event log so far (read on from where the last call stopped).
  const std::vector<json>& Records() {
    std::ifstream in(log_, std::ios::binary);
    if (!in) return records_;
    in.seekg(offset_);
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    while (true) {
      const size_t end = chunk.find('\n', start);
      if (end == std::string::npos) break;  // a line being written: read it next time
      json record = json::parse(chunk.begin() + static_cast<long>(start),
                                chunk.begin() + static_cast<long>(end), nullptr, false);
      EXPECT_TRUE(record.is_object())
          << name_ << ": not a JSON object: " << chunk.substr(start, end - start);
      records_.push_back(std::move(record));
      start = end + 1;
    }
    offset_ += static_cast<long long>(start);
    return records_;
  }
  // The last `count` records read, one a line, for failure messages.
  std::string LastRecords(size_t count) const {
    std::string text;
    for (size_t i = records_.size() > count ? records_.size() - count : 0; i < records_.size();
         ++i) {
      text += records_[i].dump(-1, ' ', false, json::error_handler_t::replace).substr(0, 400);
      text += '\n';
    }
    return text;
  }
  // What the process wrote to standard output and error, for failure messages.
  std::string Output() const { return kovnet_test::ReadAll(dir_ + "/" + name_ + ".out"); }
  std::string Errors() const { return kovnet_test::ReadAll(dir_ + "/" + name_ + ".err"); }
  std::string LogText() const { return kovnet_test::ReadAll(log_); }

  // The port it listens on once logged in (the "listening" record), or 0 after `timeout`.
  uint16_t ListeningPort(milliseconds timeout = milliseconds(20000)) {
    uint16_t port = 0;
    WaitUntil(
        {this},
        [&] {
          for (const json& record : Records()) {
            if (record["type"] == "network" && record["what"] == "listening") {
              port = static_cast<uint16_t>(std::stoi(record["port"].get<std::string>()));
            }
          }
          return port != 0;
        },
        timeout);
    return port;
  }
  std::string Address(milliseconds timeout = milliseconds(20000)) {
    const uint16_t port = ListeningPort(timeout);
    return port ? "127.0.0.1:" + std::to_string(port) : std::string("127.0.0.1:0");
  }

  // Waits until `done` holds, reading the logs of `processes` anew every few milliseconds
  // (the logs are written line by line as things happen). False after `timeout`, with what
  // each process wrote to standard error and the last records of its log.
  static bool WaitUntil(const std::vector<HostProcess*>& processes,
                        const std::function<bool()>& done,
                        milliseconds timeout = milliseconds(20000)) {
    const auto deadline = Clock::now() + timeout;
    milliseconds pause(5);
    while (true) {
      for (HostProcess* p : processes) p->Records();
      if (done()) return true;
      if (Clock::now() >= deadline) {
        for (HostProcess* p : processes) {
          ADD_FAILURE() << "waited in vain; " << p->name_ << "'s standard error:\n"
                        << p->Errors().substr(0, 4000) << p->name_ << "'s last records:\n"
                        << p->LastRecords(30);
        }
        return false;
      }
      // Looked at often at first, less while a long wait goes on (each look reads every
      // record again).
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, milliseconds(50));
    }
  }

 private:
  std::string dir_;
  std::string name_;
  std::string log_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  long long offset_ = 0;
  std::vector<json> records_;
};

// A test of kovrtc-host processes in HostRunTest's directory: the processes it starts are
// killed and reaped before the directory goes.
class HostProcessTest : public HostRunTest {
 protected:
  // Starts user `name` listening on a free port of 127.0.0.1 with `args`, runs `before`
  // (command lines), logs in and runs `after`. DNS-SD is off: its multicast must never reach
  // this machine's interfaces from a test (discovery is tested on a LAN of its own, in
  // namespaces), so these processes find each other only by the addresses or the DHT
  // bootstrap node they are given.
  HostProcess& Start(const std::string& name, const std::vector<std::string>& args = {},
                     const std::string& before = "", const std::string& after = "",
                     const HostProcess::Files& files = HostProcess::Files()) {
    std::vector<std::string> all = {"--listen", "127.0.0.1:0", "--no-discovery", "--keep-going"};
    all.insert(all.end(), args.begin(), args.end());
    return Launch(name, all, before, after, files);
  }
  // Starts user `name` with exactly `args`, runs `before`, logs in and runs `after`.
  HostProcess& Launch(const std::string& name, const std::vector<std::string>& args,
                      const std::string& before, const std::string& after,
                      const HostProcess::Files& files = HostProcess::Files()) {
    processes_.push_back(std::make_unique<HostProcess>(dir_, name, args, files));
    HostProcess& process = *processes_.back();
    process.Send(before + "login\n" + after);
    return process;
  }
  // Ends the process as a person would (the end of its input) and checks how it ended: a
  // sanitizer's report in a child makes it end otherwise.
  static void ExpectEnds(HostProcess& process, int status) {
    process.CloseInput();
    EXPECT_EQ(process.Reap(), status) << process.name() << ":\n"
                                      << process.Errors().substr(0, 4000);
  }

  std::vector<std::unique_ptr<HostProcess>> processes_;  // killed and reaped before dir_ goes
};

// --- Reading records.

inline bool IsEvent(const json& record, const char* event) {
  return record["type"] == "event" && record["event"] == event;
}

// The users of a UserStatusChanged event named `id`, as (status, description).
struct Presence {
  int status;
  std::string description;
  long long monotonicNs;
};
inline std::vector<Presence> PresenceOf(const std::vector<json>& records, const std::string& id) {
  std::vector<Presence> seen;
  for (const json& record : records) {
    if (!IsEvent(record, "UserStatusChanged")) continue;
    for (const json& user : record["params"][0]["value"]) {
      if (user["id"] == id) {
        seen.push_back({user["status"].get<int>(), user["description"].get<std::string>(),
                        record["monotonic_ns"].get<long long>()});
      }
    }
  }
  return seen;
}

constexpr int kAvailable = 0;
constexpr int kAbsent = 5;

// How many times `id` became Available, and became Absent, in `records`.
inline int Births(const std::vector<json>& records, const std::string& id) {
  int n = 0;
  for (const Presence& p : PresenceOf(records, id)) n += p.status == kAvailable;
  return n;
}
inline int Deaths(const std::vector<json>& records, const std::string& id) {
  int n = 0;
  for (const Presence& p : PresenceOf(records, id)) n += p.status == kAbsent;
  return n;
}

// The texts of the instant messages from `sender`, in order.
inline std::vector<std::string> MessagesFrom(const std::vector<json>& records,
                                             const std::string& sender) {
  std::vector<std::string> texts;
  for (const json& record : records) {
    if (IsEvent(record, "InstantMessageReceived") && record["params"][0]["value"] == sender) {
      texts.push_back(record["params"][2]["value"].get<std::string>());
    }
  }
  return texts;
}

// The records of type "network" with that "what".
inline std::vector<json> NetworkRecords(const std::vector<json>& records, const char* what) {
  std::vector<json> of;
  for (const json& record : records) {
    if (record["type"] == "network" && record["what"] == what) of.push_back(record);
  }
  return of;
}

// The results of command `command` in `records`, in order.
inline std::vector<json> Results(const std::vector<json>& records, const char* command) {
  std::vector<json> of;
  for (const json& record : records) {
    if (record["type"] == "result" && record["command"] == command) of.push_back(record);
  }
  return of;
}

}  // namespace kovhost_net
