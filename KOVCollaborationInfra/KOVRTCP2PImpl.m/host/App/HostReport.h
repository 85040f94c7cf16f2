// Where everything kovrtc-host tells goes: results and events on standard output, one line
// each; what went wrong on standard error, one line each; and every one of them as a record
// of the event log when one is open (EventLog.h gives the fields all records share).
//
// Standard output and the log are written in batches (OutputBatch.h): whole lines, in order,
// none waiting longer than 50 ms. Everything waiting is written by Flush (the host calls it
// at the end of each command line and of each delivery, before it waits again), with a
// command's result, and before any line on standard error, so that the two streams keep
// their order on a terminal. Error records reach the log at once.
//
// Records by type, besides the shared fields:
//   event     "event", "session", "params" (EventJson.h)
//   result    "command" (the command's name), "operation", "position" (1..44, only for an
//             operation of the client interface), "result" (the code as a signed 32-bit
//             number), "result_name" (when the code has one), "failed" (result < 0)
//   rejected  "command" (the first word as typed, may be empty), "message"
//   received  "peer", "sender", "kind" ("0", "1", "2"), "data_type", "count", "hex",
//             and for kind "0" "text" (the text before the zero padding)
//   error     "source" ("trace" for an error trace of the module or a host piece,
//             "kovrtc-host" for the tool's own), "text"
//   network   "what" and the fields of a notice of the core (KOVHostCoreNotice; those of
//             the networked core in NetworkCore.h), "text"
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "EventJson.h"
#include "EventLog.h"
#include "HostCore.h"
#include "KOVRTCEventMessage.h"
#include "KOVResult.h"
#include "OutputBatch.h"

class KOVHostReport {
 public:
  // Subscribes to the RTC message dispatcher: every event is printed and logged while this
  // object lives. `out`, `err` and `log` (null: no log) must outlive it.
  KOVHostReport(std::ostream& out, std::ostream& err, KOVHostEventLog* log);
  ~KOVHostReport();
  KOVHostReport(const KOVHostReport&) = delete;
  KOVHostReport& operator=(const KOVHostReport&) = delete;

  // The command line now running (0: none). With line numbers on (scripts), messages on
  // standard error start "line N: "; a person at a prompt sees them without.
  void SetLine(int line);
  void ShowLineNumbers(bool show) { showLineNumbers_ = show; }
  // Whether error traces are copied to standard error (on by default). They are not copied
  // when KOVRTC_TRACE already sends every trace line there.
  void CopyErrorTraces(bool copy) { copyErrorTraces_ = copy; }
  // Error traces for which `shownElsewhere` is true, asked on the thread that writes them
  // while it writes them, are counted and logged but not copied (a core shows them as a
  // notice of its own). Set before any thread traces.
  void SkipErrorCopies(std::function<bool()> shownElsewhere) {
    shownElsewhere_ = std::move(shownElsewhere);
  }

  // A line of its own on standard output (headings, echoed commands).
  void Say(const std::string& text);
  // `<operation> -> 0x........ (NAME)` on standard output; a negative result also gets
  // "<operation> failed" on standard error. `position` 0 for operations of the core.
  void Result(const std::string& command, const std::string& operation, int position, HRESULT hr);
  // A line that was not run: `message` (naming what was wrong) on standard error.
  void Rejected(const std::string& command, const std::string& message);
  // What a simulated peer received from the local peer.
  void Received(const KOVHostPeerReceived& received);
  // An error trace (severity 3) of the module or a host piece. Safe from any thread. It is
  // counted and logged at once; on the thread that made the report its line is shown at
  // once too, from any other thread (a core's network thread) it waits for
  // ShowDeferredErrors, so that it never cuts into a line the person is typing.
  void ErrorTrace(const std::string& text);
  // Readable while lines of error traces from other threads wait to be shown (an eventfd
  // owned by the report). The host's loop watches it beside its input.
  int WakeDescriptor() const { return wakeFd_; }
  // Shows the lines waiting from other threads, oldest first, and makes the descriptor quiet.
  // On the thread that made the report.
  void ShowDeferredErrors();
  // What the core tells (where it listens, a refused connection): its text on standard
  // output, or as a line of standard error for a problem, and a "network" record.
  void Network(const KOVHostCoreNotice& notice);
  // A line on standard error that is no error (why a script stopped).
  void Notice(const std::string& text);
  // A failure of kovrtc-host's own that is not a command's (say, the event log cannot be
  // written any more).
  void HostError(const std::string& text);

  // How many error traces and own failures were reported so far.
  int ErrorCount() const { return errors_.load(); }
  // Writes what waits for standard output and the log, and shows the error lines other
  // threads left (on the thread that made the report).
  void Flush();
  // Flush, and from now on every line and record is written as it is made: for the end of
  // a run that a second signal may cut short at any moment, without unwinding.
  void WriteThrough();

 private:
  void Event(const KOVRTCEventMessage& message);
  void Print(const std::string& line) { out_.AppendLine(line); }  // a line of standard output
  void Complain(const std::string& text);  // one line on standard error
  void FlushOutput();                      // what waits for standard output and the log
  void CheckLog();
  // With a log open: writes a record of `type` with the fields `fields()` builds (not built
  // without a log) and reports a log that can no longer be written.
  template <typename Fields>
  void Log(const char* type, const Fields& fields) {
    if (!log_) return;
    log_->Write(type, KOVHostJsonMembers(fields()));
    CheckLog();
  }

  std::ostream& stream_;
  KOVHostOutputBatch out_;  // to stream_
  std::ostream& err_;
  KOVHostEventLog* log_;
  int subscription_;
  int line_ = 0;
  bool showLineNumbers_ = true;
  bool copyErrorTraces_ = true;
  std::function<bool()> shownElsewhere_;
  std::atomic<int> errors_{0};
  const std::thread::id owner_ = std::this_thread::get_id();
  int wakeFd_;
  std::mutex deferredMutex_;
  std::vector<std::string> deferred_;  // guarded by deferredMutex_
  // An event's line and record, made again for each event on the host's thread (kept for
  // their room; the report calls nothing that raises an event while it makes them).
  std::string eventLine_, eventFields_;
};
