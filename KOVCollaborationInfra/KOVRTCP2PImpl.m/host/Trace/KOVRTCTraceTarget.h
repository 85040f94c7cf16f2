// Where trace lines go when a name chooses it, the way KOVRTC_TRACE does: nothing (unset or
// empty), "stdout", "stderr", or the path of a file. Implemented by the host's trace library;
// hosts use it to keep KOVRTC_TRACE working beside a sink of their own.
#pragma once
#include <cstdio>
#include <string>

#include "KOVRTCTrace_export.h"

class KOVRTCTRACE_EXPORT KOVRTCTraceTarget {
 public:
  enum class Kind { None, Stdout, Stderr, File };

  // Opens the target called `name`. A file is appended to and, when missing, created with
  // mode 0600: trace lines carry user names and pieces of messages. A file that cannot be
  // opened leaves the target of kind None, OpenError() saying why; nothing is reported here.
  explicit KOVRTCTraceTarget(const char* name);
  // Closes a file target.
  ~KOVRTCTraceTarget();
  KOVRTCTraceTarget(const KOVRTCTraceTarget&) = delete;
  KOVRTCTraceTarget& operator=(const KOVRTCTraceTarget&) = delete;

  Kind GetKind() const { return kind_; }
  // The name it was opened with ("" for none).
  const std::string& Name() const { return name_; }
  // Why the file could not be opened; empty when nothing went wrong.
  const std::string& OpenError() const { return openError_; }

  // Writes "[<level>:<severity>] <line>" and a newline, flushed at once so that the lines of
  // a process that dies are all there. Does nothing for kind None. Safe from any thread.
  void Write(int level, int severity, const std::string& line);

  // The process's target, named by KOVRTC_TRACE when first asked for, and never destroyed
  // (traces from static destructors still reach it). When its file cannot be opened, that is
  // said once on standard error at this first request, and no trace line is written.
  static KOVRTCTraceTarget& FromEnvironment();

 private:
  Kind kind_ = Kind::None;
  std::string name_;
  std::string openError_;
  FILE* file_ = nullptr;  // owned for kind File
};
