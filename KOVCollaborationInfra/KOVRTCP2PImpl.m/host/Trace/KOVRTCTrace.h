// The RTC layer's trace. Lines go to one process-wide sink; the default sink writes them to
// the target KOVRTC_TRACE names ("stdout", "stderr" or a file path; see KOVRTCTraceTarget.h),
// and nothing when it is unset.
#pragma once
#include <functional>
#include <string>

#include "KOVRTCTrace_export.h"
#include "KOVResult.h"

class KOVRTCTRACE_EXPORT KOVRTCTrace {
 public:
  // Severity 1 is information, 3 an error.
  using Sink = std::function<void(int level, int severity, const std::string& line)>;

  // printf-style. The format is always the caller's own text; outside text goes in arguments.
  static void Trace(int level, int severity, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  // Installs `sink` for every later line and returns the previous one; an empty sink
  // restores the default. Returns only once no other thread is still inside a call of the
  // previous sink, so that whatever that sink refers to may be destroyed right after. A
  // call made from inside the previous sink (a sink that replaces itself) does not wait for
  // the call it is part of. Do not call it while holding a lock that a sink takes.
  static Sink SetSink(Sink sink);
  // The default sink, writing to KOVRTCTraceTarget::FromEnvironment(). A host that installs
  // a sink of its own passes lines on to it to keep KOVRTC_TRACE working.
  static Sink DefaultSink();
};

// Traces a method's entry on construction and its exit once: by Exit, by ExitHR, or when it
// goes out of scope. Lines: "Enter <name>", "Exit <name>", "ExitHR <name> line <n> hr 0x<hex>".
class KOVRTCTRACE_EXPORT KOVRTCTracedMethod {
 public:
  KOVRTCTracedMethod(int level, const char* name);
  ~KOVRTCTracedMethod();
  KOVRTCTracedMethod(const KOVRTCTracedMethod&) = delete;
  KOVRTCTracedMethod& operator=(const KOVRTCTracedMethod&) = delete;

  void Exit(int level, const char* name);
  // A failing or unsupported exit: severity 3 for negative results, else 1.
  void ExitHR(int level, const char* name, int line, HRESULT result);

 private:
  int level_;
  std::string name_;
  bool exited_ = false;
};
