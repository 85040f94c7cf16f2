// Captures trace lines while it lives.
#pragma once
#include <string>
#include <vector>

#include "KOVRTCTrace.h"

struct TraceLine {
  int level;
  int severity;
  std::string text;
};

class TraceRecorder {
 public:
  TraceRecorder();
  ~TraceRecorder();
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;

  const std::vector<TraceLine>& Lines() const { return lines_; }
  std::vector<std::string> Texts() const;
  bool Contains(const std::string& text) const;
  // Position of the first line equal to `text`, or -1.
  int IndexOf(const std::string& text) const;
  void Clear() { lines_.clear(); }

 private:
  KOVRTCTrace::Sink previous_;
  std::vector<TraceLine> lines_;
};
