// Captures trace lines while it lives (of the `wanted` severities only, when given: a line
// of another severity is not even formatted), then puts back the sink it replaced.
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
  explicit TraceRecorder(KOVRTCTrace::Severities wanted = KOVRTCTrace::kEverySeverity);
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
