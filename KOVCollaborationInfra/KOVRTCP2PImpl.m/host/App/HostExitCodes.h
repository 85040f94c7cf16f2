// kovrtc-host's exit status: the first of these that applies, in this order of weight:
// 2, 3, 1, 4, 0.
#pragma once

enum KOVHostExitCode {
  kKOVHostAllSucceeded = 0,    // every command or demo step succeeded, no error was reported
  kKOVHostLineFailed = 1,      // a command was rejected or an operation answered a failure
  kKOVHostBadUsage = 2,        // a wrong command line, or the plug-in cannot be loaded
  kKOVHostCannotStart = 3,     // the preference directory, script or event log cannot be used
  kKOVHostErrorsReported = 4,  // everything ran, but errors were reported on standard error
};
