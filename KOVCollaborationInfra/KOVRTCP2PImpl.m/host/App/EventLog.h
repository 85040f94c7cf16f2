// The event log of --events FILE: one JSON object per line, written in batches as things
// happen (OutputBatch.h: whole lines only, in order, none waiting longer than 50 ms), so that
// a program can follow it line by line while kovrtc-host runs.
//
// Every record starts with "seq" (1, 2, ... in writing order), "monotonic_ns" (the
// machine's monotonic clock, CLOCK_MONOTONIC, in nanoseconds: comparable between processes
// of one machine), "type" and, while a command line runs, "line" (its number, from 1).
// Types: "event" (EventJson.h), "result", "rejected", "received", "error" (see HostReport.h
// for their fields).
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "OutputBatch.h"

class KOVHostEventLog {
 public:
  KOVHostEventLog() = default;
  // Writes what waits and closes the file.
  ~KOVHostEventLog();
  KOVHostEventLog(const KOVHostEventLog&) = delete;
  KOVHostEventLog& operator=(const KOVHostEventLog&) = delete;

  // Creates `path` with mode 0600 (the log holds what people wrote to each other), or
  // empties it when it exists. False with `error` saying why when it cannot be opened;
  // nothing is logged then. Call once.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return batch_ != nullptr; }
  const std::string& Path() const { return path_; }

  // The command line running from now on (0: none); later records carry it.
  void SetLine(int line) { line_ = line; }

  // Appends {"seq", "monotonic_ns", "type": type, "line"?} followed by `fields`: members of
  // an object as KOVHostJsonWriter writes them (no braces; empty for none), valid UTF-8.
  // It reaches the file with the next flush. After a failed write nothing more is written.
  // Safe from any thread.
  void Write(const char* type, std::string_view fields);

  // Writes what waits, now. Safe from any thread.
  void Flush();
  // Writes what waits, and every later record as it is made (KOVHostOutputBatch::WriteThrough).
  void WriteThrough();

  // Why a write failed, once: empty when none failed or the failure was already taken.
  std::string TakeFailure();

 private:
  int fd_ = -1;
  std::string path_;
  std::atomic<int> line_{0};
  long long seq_ = 0;  // guarded by the batch's lock
  std::unique_ptr<KOVHostOutputBatch> batch_;
};
