// The event log of --events FILE: one JSON object per line, written as things happen and
// flushed line by line, so that a program can follow it while kovrtc-host runs.
//
// Every record starts with "seq" (1, 2, ... in writing order), "monotonic_ns" (the
// machine's monotonic clock, CLOCK_MONOTONIC, in nanoseconds: comparable between processes
// of one machine), "type" and, while a command line runs, "line" (its number, from 1).
// Types: "event" (KOVHostJsonEvent), "result", "rejected", "received", "error" (see
// HostReport.h for their fields).
#pragma once
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

class KOVHostEventLog {
 public:
  KOVHostEventLog() = default;
  ~KOVHostEventLog();
  KOVHostEventLog(const KOVHostEventLog&) = delete;
  KOVHostEventLog& operator=(const KOVHostEventLog&) = delete;

  // Creates `path` with mode 0600 (the log holds what people wrote to each other), or
  // empties it when it exists. False with `error` saying why when it cannot be opened;
  // nothing is logged then. Call once.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return file_ != nullptr; }
  const std::string& Path() const { return path_; }

  // The command line running from now on (0: none); later records carry it.
  void SetLine(int line);

  // Writes {"seq", "monotonic_ns", "type": type, "line"?} followed by the fields of
  // `fields` (an object). Texts that are not valid UTF-8 get U+FFFD, so every line is valid
  // JSON. After a failed write nothing more is written. Safe from any thread.
  void Write(const char* type, const nlohmann::ordered_json& fields);

  // Why a write failed, once: empty when none failed or the failure was already taken.
  std::string TakeFailure();

 private:
  std::mutex mutex_;
  FILE* file_ = nullptr;
  std::string path_;
  long long seq_ = 0;
  int line_ = 0;
  bool failed_ = false;
  std::string failure_;
};
