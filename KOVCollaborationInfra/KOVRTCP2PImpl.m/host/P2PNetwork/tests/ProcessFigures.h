// What /proc and the kernel's clocks tell of a process the tests or benchmarks started: its
// CPU time and its memory. For children of the caller (or any process the caller may see).
#pragma once
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <string>

namespace kovnet_test {

// The CPU time process `pid` has used so far, every thread; negative when it cannot be read.
inline std::chrono::nanoseconds ProcessCpu(pid_t pid) {
  clockid_t clock;
  timespec now{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &now) != 0) {
    return std::chrono::nanoseconds(-1);
  }
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM"), or -1.
inline long ProcessStatusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    long value = -1;
    if (key == field + ":" && status >> value) return value;
    status.ignore(1 << 20, '\n');
  }
  return -1;
}

}  // namespace kovnet_test
