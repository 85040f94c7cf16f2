// Runs command lines against a client and a core: each line is split into words, its
// command prepared whole (or the line rejected with nothing done), run, and followed by the
// delivery of the core's notifications, so that the events it causes print right after it.
#pragma once
#include <set>
#include <string>

#include "Commands.h"
#include "HostReport.h"
#include "LineInput.h"

class KOVHostCommandRunner {
 public:
  enum class Outcome {
    Done,      // the operation answered a success code
    Nothing,   // an empty line, a comment, or help
    Failed,    // the operation answered a negative result
    Rejected,  // not run: bad quoting, unknown command, wrong or bad arguments
    Quit,      // quit or exit
  };

  // `context` and `report` must outlive the runner.
  KOVHostCommandRunner(KOVHostCommandContext context, KOVHostReport& report);

  // Runs `line`, numbered `number` (from 1) in the report and the event log while it runs.
  Outcome RunLine(int number, const std::string& line);

  // Shows the error lines other threads left with the report, delivers the core's pending
  // notifications, also those queued while delivering (for a bounded number of rounds),
  // reports the core's notices and what the simulated peers received, flushes, and then
  // tells the core that what it delivered is written (KOVHostCore::Acknowledge).
  void Deliver();
  // At the end, once the client is released: stops the core and reports what it says of it.
  void Finish();

 private:
  Outcome Reject(const std::string& command, const std::string& message);
  // The core's notices, each refusal (made or met) shown once per name, identity and reason.
  void ReportNotices();
  void Help(const std::vector<std::string>& words);

  KOVHostCommandContext context_;
  KOVHostReport& report_;
  // The refusals said on standard error, by what, name, identity and reason: a peer
  // redialing with the same refused identity is said once (the event log keeps each).
  std::set<std::string> refusalsSaid_;
};

// Runs the lines of `input` until its end or quit; unless `keepGoing`, stops after the first
// line that failed or was rejected, saying so on standard error. While waiting for a line it
// delivers what the core's wake-up announces and shows the error lines other threads left
// with the report. Returns how many lines failed or were rejected
// (a read error of the input counts as one).
int KOVHostRunLines(KOVHostLineInput& input, KOVHostCommandRunner& runner, KOVHostCore& core,
                    KOVHostReport& report, bool keepGoing);
