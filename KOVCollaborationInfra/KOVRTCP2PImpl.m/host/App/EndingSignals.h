// The signals that ask kovrtc-host to end (SIGTERM and SIGHUP; for the demo SIGINT too), taken
// as a request rather than as a sudden end: blocked from construction on, in this thread and
// in every thread started afterwards (so make this before the cores start theirs), and
// announced on a descriptor that the command loop watches. The run then ends as quit does:
// the client is released (logout, goodbye frames), the buddy list is saved, a temporary
// preference directory is removed. After Release, the next such signal acts as it did before
// (by default it ends the process at once).
#pragma once
#include <signal.h>

#include <string>
#include <vector>

class KOVHostEndingSignals {
 public:
  explicit KOVHostEndingSignals(const std::vector<int>& signals);
  // Restores the signal mask of construction and closes the descriptor.
  ~KOVHostEndingSignals();
  KOVHostEndingSignals(const KOVHostEndingSignals&) = delete;
  KOVHostEndingSignals& operator=(const KOVHostEndingSignals&) = delete;

  // Readable once one of the signals is pending; -1 when the descriptor could not be made
  // (the signals then act as before).
  int Descriptor() const { return fd_; }
  // True when one of the signals is pending, without waiting or taking it.
  bool Pending() const;
  // Takes the pending signal: its name ("SIGTERM"), or empty when none is pending.
  std::string Take();
  // Unblocks the signals in this thread: a second one acts as it would have without this.
  void Release();

 private:
  sigset_t signals_;
  sigset_t before_;
  int fd_ = -1;
  bool released_ = false;
};
