// Collects trace lines from every thread while it lives (the network thread traces too),
// then restores the previous sink.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "KOVRTCTrace.h"

namespace kovnet_test {

class TraceCapture {
 public:
  TraceCapture() {
    previous_ = KOVRTCTrace::SetSink([this](int, int severity, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::to_string(severity) + " " + line);
    });
  }
  ~TraceCapture() { KOVRTCTrace::SetSink(previous_); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // Every line so far as "<severity> <text>\n".
  std::string All() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all;
  }
  // True when some line of that severity contains `text`.
  bool Has(int severity, const std::string& text) { return Count(severity, text) > 0; }
  // How many lines of that severity contain `text`.
  int Count(int severity, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string prefix = std::to_string(severity) + " ";
    int n = 0;
    for (const std::string& line : lines_) {
      n += line.rfind(prefix, 0) == 0 && line.find(text) != std::string::npos;
    }
    return n;
  }

 private:
  KOVRTCTrace::Sink previous_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace kovnet_test
