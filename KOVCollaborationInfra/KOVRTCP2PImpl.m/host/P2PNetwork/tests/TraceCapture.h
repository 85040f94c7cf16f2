// Collects trace lines from every thread while it lives (the network threads trace too), and
// whether the core marked each as one a notice tells too (KOVP2PTracingANotice), then
// restores the previous sink; SetSink returns only once no thread is still inside this
// one. The lines live in a state that the installed sink shares, so a copy of the sink kept
// elsewhere stays safe to call too.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KOVRTCTrace.h"
#include "Peers/KOVP2PNetworkNotice.h"

namespace kovnet_test {

class TraceCapture {
 public:
  TraceCapture() : state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    previous_ = KOVRTCTrace::SetSink([state](int, int severity, const std::string& line) {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->lines.push_back(std::to_string(severity) + " " + line);
      if (KOVP2PTracingANotice()) state->noticeSeverities.push_back(severity);
    });
  }
  ~TraceCapture() { KOVRTCTrace::SetSink(previous_); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // Every line so far as "<severity> <text>\n".
  std::string All() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::string all;
    for (const std::string& line : state_->lines) all += line + "\n";
    return all;
  }
  // Forgets the lines so far.
  void Clear() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->lines.clear();
    state_->noticeSeverities.clear();
  }
  // True when some line of that severity contains `text`.
  bool Has(int severity, const std::string& text) { return Count(severity, text) > 0; }
  // True when some line of that severity was marked as one a notice tells too.
  bool HasNoticeTrace(int severity) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (int marked : state_->noticeSeverities) {
      if (marked == severity) return true;
    }
    return false;
  }
  // How many lines of that severity contain `text`.
  int Count(int severity, const std::string& text) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const std::string prefix = std::to_string(severity) + " ";
    int n = 0;
    for (const std::string& line : state_->lines) {
      n += line.rfind(prefix, 0) == 0 && line.find(text) != std::string::npos;
    }
    return n;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<int> noticeSeverities;  // of the lines marked as a notice's
  };
  std::shared_ptr<State> state_;
  KOVRTCTrace::Sink previous_;
};

}  // namespace kovnet_test
