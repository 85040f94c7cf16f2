/*
 * Raises the process's descriptor limit as far as it goes and derives a peer bound from a given
 * limit.
 */
#include "Transport/KOVP2PDescriptorLimit.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

#include "KOVRTCTrace.h"

namespace {
size_t AsSize(rlim_t limit) {
  // An unlimited rlim_t becomes SIZE_MAX, so callers can compare and halve it like any number.
  return limit == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(std::min<rlim_t>(limit, SIZE_MAX));
}
}  // namespace

size_t KOVP2PRaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) {
      KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: the limit on open descriptors is raised from %zu to %zu",
                         AsSize(before), AsSize(limit.rlim_cur));
    } else {
      limit.rlim_cur = before;
    }
  }
  return AsSize(limit.rlim_cur);
}

size_t KOVP2PDefaultMaxAgreedConnections(size_t descriptorLimit) {
  // 1024 descriptors give 512 peers, 10000 give 4096, and 0 or 1 still give 1.
  return std::clamp<size_t>(descriptorLimit / 2, 1, 4096);
}
