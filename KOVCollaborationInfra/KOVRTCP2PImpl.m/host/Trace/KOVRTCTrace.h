// The RTC layer's trace. Lines go to one process-wide sink; the default sink writes them to
// the target KOVRTC_TRACE names ("stdout", "stderr" or a file path; see KOVRTCTraceTarget.h),
// and nothing when it is unset.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "KOVRTCTrace_export.h"
#include "KOVResult.h"

class KOVRTCTRACE_EXPORT KOVRTCTrace {
 public:
  // Severity 1 is information, 3 an error.
  using Sink = std::function<void(int level, int severity, const std::string& line)>;

  // Which lines a sink wants, by severity: bit s stands for severity s (0 to 31). A line of
  // a severity the installed sink does not want is neither formatted nor handed to it.
  using Severities = uint32_t;
  static constexpr Severities kEverySeverity = 0xFFFFFFFFu;
  static constexpr Severities SeverityBit(int severity) {
    return severity >= 0 && severity < 32 ? Severities{1} << severity : 0;
  }

  // printf-style. The format is always the caller's own text; outside text goes in arguments.
  // Formatted only when the installed sink wants lines of that severity.
  static void Trace(int level, int severity, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  // True when the installed sink wants lines of this severity (every level alike). Whoever
  // builds a costly argument for a line (outside text escaped for it) asks first, so that no
  // one pays for a line no one reads.
  static bool Wants(int level, int severity);
  // Installs `sink` for every later line and returns the previous one; an empty sink
  // restores the default. The sink wants every line, except the default sink (handed back by
  // an earlier call), which wants what DefaultSinkWants() says. Returns only once no other
  // thread is still inside a call of the previous sink, so that whatever that sink refers to
  // may be destroyed right after. A call made from inside the previous sink (a sink that
  // replaces itself) does not wait for the call it is part of. Do not call it while holding
  // a lock that a sink takes.
  static Sink SetSink(Sink sink);
  // As SetSink(sink), the sink wanting only lines of the `wanted` severities.
  static Sink SetSink(Sink sink, Severities wanted);
  // What the default sink wants: every line when KOVRTC_TRACE names a target that could be
  // opened, no line otherwise.
  static Severities DefaultSinkWants();
  // The default sink, writing to KOVRTCTraceTarget::FromEnvironment(). A host that installs
  // a sink of its own passes lines on to it to keep KOVRTC_TRACE working.
  static Sink DefaultSink();
};

// Traces a method's entry on construction and its exit once: by Exit, by ExitHR, or when it
// goes out of scope. Lines: "Enter <name>", "Exit <name>", "ExitHR <name> line <n> hr 0x<hex>".
class KOVRTCTRACE_EXPORT KOVRTCTracedMethod {
 public:
  // `name` is kept, not copied: it must stay valid as long as the object lives (a literal or
  // a constant, as every traced method has).
  KOVRTCTracedMethod(int level, const char* name);
  ~KOVRTCTracedMethod();
  KOVRTCTracedMethod(const KOVRTCTracedMethod&) = delete;
  KOVRTCTracedMethod& operator=(const KOVRTCTracedMethod&) = delete;

  void Exit(int level, const char* name);
  // A failing or unsupported exit: severity 3 for negative results, else 1.
  void ExitHR(int level, const char* name, int line, HRESULT result);

 private:
  int level_;
  const char* name_;
  bool exited_ = false;
};
