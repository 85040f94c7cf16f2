// kovrtc-host's exit status. When two causes meet, the status is the heavier, in this order
// of weight: 2, 3, 1, 4, 0. So a run is refused for its command line or its plug-in (2)
// before anything else is tried, a run that cannot start (3) runs no line, and a failed line
// (1) outweighs the errors reported beside it (4). main.cpp checks in that order: the command
// line, the plug-in, then the event log, the script and the storage, then the lines.
#pragma once

enum KOVHostExitCode {
  kKOVHostAllSucceeded = 0,    // every command or demo step succeeded, no error was reported
  kKOVHostLineFailed = 1,      // a command was rejected or an operation answered a failure
  kKOVHostBadUsage = 2,        // a wrong command line, or the plug-in cannot be loaded
  kKOVHostCannotStart = 3,     // the preference directory, script or event log cannot be used
  kKOVHostErrorsReported = 4,  // everything ran, but errors were reported on standard error
};

// The status of a run whose lines all ran: 1 when `failedLines` > 0, else 4 when
// `errorsReported` > 0, else 0.
inline KOVHostExitCode KOVHostRunStatus(int failedLines, int errorsReported) {
  if (failedLines > 0) return kKOVHostLineFailed;
  return errorsReported > 0 ? kKOVHostErrorsReported : kKOVHostAllSucceeded;
}
