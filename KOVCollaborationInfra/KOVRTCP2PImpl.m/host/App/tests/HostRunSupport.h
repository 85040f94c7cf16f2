// Runs the built kovrtc-host as a person or a script would, in a fresh directory of its own,
// and reads back its event log. Each run is bounded: a program still running after the
// deadline is killed and the test fails.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/NetworkTestFiles.h"

#ifndef KOVRTC_HOST_PROGRAM
#error "KOVRTC_HOST_PROGRAM must name the built kovrtc-host"
#endif

struct HostRun {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out, err;
};

class HostRunTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  // Removes `name` and whatever is in it.
  void Remove(const std::string& name) const {
    std::error_code ec;
    std::filesystem::remove_all(Path(name), ec);
  }
  std::string ReadFile(const std::string& name) const { return kovnet_test::ReadAll(Path(name)); }

  // The repository file of user `user` in directory `dir` (relative to this test's
  // directory), whatever suffix the preference library gives it; empty when there is none.
  std::string RepositoryFile(const std::string& dir, const std::string& user = "alice") const {
    const std::string prefix = "KOVP2PBuddyList_" + user;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Path(dir), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0 && name.find(".damaged") == std::string::npos &&
          name.find(".tmp") == std::string::npos) {
        return dir + "/" + name;
      }
    }
    return "";
  }

  // Runs kovrtc-host with `args` in this test's directory, `input` on its standard input and
  // an environment without the KOVRTC_ variables (HOME and XDG_CONFIG_HOME point here, so
  // that no run touches the user's own preferences), plus `env`.
  HostRun Run(const std::vector<std::string>& args, const std::string& input = "",
              const std::map<std::string, std::string>& env = {}) const {
    HostRun run;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
      ADD_FAILURE() << "pipe failed";
      return run;
    }
    const pid_t child = fork();
    if (child == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      for (const char* name : {"KOVRTC_PLUGIN", "KOVRTC_TRACE", "KOVRTC_PREFERENCES_DIR"}) {
        unsetenv(name);
      }
      setenv("HOME", dir_.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
      unsetenv("XDG_STATE_HOME");  // the default: HOME/.local/state/kovrtc
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv = {const_cast<char*>(KOVRTC_HOST_PROGRAM)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(KOVRTC_HOST_PROGRAM, argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Whatever the child does not read is dropped: a program that stops early must not
    // block the test on a full pipe.
    signal(SIGPIPE, SIG_IGN);
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool outOpen = true, errOpen = true, inOpen = true;
    if (input.empty()) {
      close(in[1]);
      inOpen = false;
    }
    while (outOpen || errOpen) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "kovrtc-host still runs after 60 s: killed";
        kill(child, SIGKILL);
        break;
      }
      pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
      for (int i = 0; i < 2; ++i) {
        if (!(i == 0 ? outOpen : errOpen)) fds[i].fd = -1;
      }
      if (!inOpen) fds[2].fd = -1;
      if (poll(fds, 3, 200) < 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!fds[i].revents) continue;
        char buffer[4096];
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
          (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(got));
        } else {
          (i == 0 ? outOpen : errOpen) = false;
        }
      }
      if (inOpen && fds[2].revents) {
        const ssize_t put = write(in[1], input.data() + written, input.size() - written);
        if (put > 0) written += static_cast<size_t>(put);
        if (put < 0 || written == input.size()) {
          close(in[1]);
          inOpen = false;
        }
      }
    }
    if (inOpen) close(in[1]);
    close(out[0]);
    close(err[0]);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
  }

  // Every line of the event log `name` parsed; a line that is not one JSON object fails.
  std::vector<nlohmann::json> Log(const std::string& name = "events.jsonl") const {
    std::vector<nlohmann::json> records;
    std::ifstream in(Path(name));
    std::string line;
    while (std::getline(in, line)) {
      nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
      EXPECT_TRUE(record.is_object()) << "not a JSON object: " << line;
      records.push_back(record);
    }
    return records;
  }

  // The records of the log that belong to command line `line`.
  static std::vector<nlohmann::json> OfLine(const std::vector<nlohmann::json>& records, int line) {
    std::vector<nlohmann::json> of;
    for (const nlohmann::json& record : records) {
      if (record.value("line", 0) == line) of.push_back(record);
    }
    return of;
  }

  // How many lines of `text` contain `part`.
  static int LinesWith(const std::string& text, const std::string& part) {
    std::istringstream in(text);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) count += line.find(part) != std::string::npos;
    return count;
  }

  kovnet_test::TempDir temporary_;
  const std::string dir_ = temporary_.path();
};
