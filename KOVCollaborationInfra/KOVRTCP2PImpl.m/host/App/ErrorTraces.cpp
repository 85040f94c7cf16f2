/*
 * Replaces the current trace sink with one that passes each line to the default target and error
 * lines to a callback too, and restores the former sink on destruction. Objects that overlap must
 * end in the reverse order of their creation, or an older sink comes back too early.
 */
#include "ErrorTraces.h"

#include <utility>

#include "HostText.h"
#include "KOVRTCTraceTarget.h"

namespace {
constexpr int kErrorSeverity = 3;
}

KOVHostErrorTraces::KOVHostErrorTraces(std::function<void(const std::string& line)> onError) {
  KOVRTCTrace::Sink toTarget = KOVRTCTrace::DefaultSink();
  // Error lines, and whatever KOVRTC_TRACE's target wants: with it unset, no other line is
  // even formatted.
  const KOVRTCTrace::Severities wanted =
      KOVRTCTrace::DefaultSinkWants() | (KOVRTCTrace::kEverySeverity << kErrorSeverity);
  previous_ = KOVRTCTrace::SetSink(
      [toTarget, onError = std::move(onError)](int level, int severity, const std::string& line) {
        toTarget(level, severity, line);
        // An empty onError is allowed; errors then reach the target alone.
        if (severity >= kErrorSeverity && onError) onError(line);
      },
      wanted);
}

KOVHostErrorTraces::~KOVHostErrorTraces() { KOVRTCTrace::SetSink(previous_); }

bool KOVHostErrorCopyWanted(bool copyErrorTraces) {
  return copyErrorTraces &&
         KOVRTCTraceTarget::FromEnvironment().GetKind() != KOVRTCTraceTarget::Kind::Stderr;
}

std::string KOVHostErrorCopy(const std::string& line) {
  return "kovrtc-host: error: " + KOVHostOneLine(line);
}
