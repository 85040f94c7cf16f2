/*
 * Installs a sink that appends each trace line to lines_, where Texts, Contains and IndexOf search
 * it in arrival order.
 */
#include "TraceRecorder.h"

TraceRecorder::TraceRecorder(KOVRTCTrace::Severities wanted) {
  // SetSink hands back the replaced sink, so nested recorders must end in reverse order.
  previous_ = KOVRTCTrace::SetSink(
      [this](int level, int severity, const std::string& line) {
        lines_.push_back({level, severity, line});
      },
      wanted);
}

TraceRecorder::~TraceRecorder() { KOVRTCTrace::SetSink(previous_); }

std::vector<std::string> TraceRecorder::Texts() const {
  std::vector<std::string> result;
  for (const auto& l : lines_) result.push_back(l.text);
  return result;
}

bool TraceRecorder::Contains(const std::string& text) const { return IndexOf(text) >= 0; }

int TraceRecorder::IndexOf(const std::string& text) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].text == text) return static_cast<int>(i);
  }
  return -1;
}
