// kovrtc-host's trace sink: every trace line still reaches KOVRTC_TRACE's target, and every
// error line (severity 3) of the module and the host pieces also reaches `onError`, so that
// a failed save or a buddy list set aside is never visible only to those who traced.
#pragma once
#include <functional>
#include <string>

#include "KOVRTCTrace.h"

class KOVHostErrorTraces {
 public:
  // Installs the sink for this object's lifetime. `onError` may be called from any thread
  // that traces.
  explicit KOVHostErrorTraces(std::function<void(const std::string& line)> onError);
  // Puts back the sink that was installed before.
  ~KOVHostErrorTraces();
  KOVHostErrorTraces(const KOVHostErrorTraces&) = delete;
  KOVHostErrorTraces& operator=(const KOVHostErrorTraces&) = delete;

 private:
  KOVRTCTrace::Sink previous_;
};

// Whether error lines are to be copied to standard error: `copyErrorTraces` (the tool's
// option) and KOVRTC_TRACE not already sending every trace line there.
bool KOVHostErrorCopyWanted(bool copyErrorTraces);
// The copy of the error trace `line` on standard error (no line end).
std::string KOVHostErrorCopy(const std::string& line);
