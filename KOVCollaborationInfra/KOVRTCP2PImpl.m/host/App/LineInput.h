// Where command lines come from: a script file, standard input, or a person at a terminal.
// While a source waits for the next line it also watches the core's wake-up descriptor and
// calls the wake handler as soon as it is readable, so that events arriving between two
// commands print at once instead of with the next command.
#pragma once
#include <functional>
#include <string>
#include <vector>

class KOVHostLineInput {
 public:
  virtual ~KOVHostLineInput() = default;
  // Watches `fds` (entries of -1 are left out) while waiting, calling `onWake` whenever one
  // of them is readable. `onWake` must make them quiet again (or the source calls it again
  // at once).
  void SetWake(std::vector<int> fds, std::function<void()> onWake) {
    wakeFds_ = std::move(fds);
    onWake_ = std::move(onWake);
  }
  // Ends the input as soon as `fd` is readable (-1: never), lines already read but not yet
  // returned included: the signal that asks the run to end (EndingSignals.h).
  void SetStop(int fd) { stopFd_ = fd; }
  // The next line, without its line end; false at the end of the input, when the stop
  // descriptor became readable (Stopped()), or when the input can no longer be read (Error()
  // says why).
  virtual bool Next(std::string& line) = 0;
  // Why reading stopped early; empty at a normal end.
  const std::string& Error() const { return error_; }
  // True once the stop descriptor ended the input.
  bool Stopped() const { return stopped_; }

 protected:
  // Waits until `fd` is readable, serving wake-ups meanwhile. False on a poll error (Error()
  // set) or when the stop descriptor is readable (Stopped() true).
  bool WaitForInput(int fd);
  // True when the stop descriptor is readable (or was): looks without waiting.
  bool StopRequested();
  // Serves one wake-up: calls the wake handler.
  virtual void OnWake() {
    if (onWake_) onWake_();
  }
  std::string error_;
  bool stopped_ = false;

 private:
  int stopFd_ = -1;
  std::vector<int> wakeFds_;
  std::function<void()> onWake_;
};

// Lines from a file descriptor (a script file or a pipe): split at "\n", a "\r" before it
// dropped, a last line without a line end still a line. No prompt.
class KOVHostStreamInput : public KOVHostLineInput {
 public:
  // Reads `fd`, which stays the caller's.
  explicit KOVHostStreamInput(int fd) : fd_(fd) {}
  bool Next(std::string& line) override;

 private:
  int fd_;
  std::string buffer_;
  bool ended_ = false;
};
