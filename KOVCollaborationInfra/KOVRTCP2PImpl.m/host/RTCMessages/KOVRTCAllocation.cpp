/*
 * Takes memory for parameters and messages from malloc, but answers null for a chosen run of
 * calls: skip 1, fail 2 fails calls two and three.
 */
#include "KOVRTCAllocation.h"

#include <atomic>
#include <cstdlib>

#include "KOVRTCParam.h"

namespace {
std::atomic<int> gSkip{0};
std::atomic<int> gFail{0};
}  // namespace

void KOVRTCMessagesFailAllocations(int skip, int fail) {
  gSkip = skip;
  gFail = fail;
}

namespace kovrtcmsg {
void* Allocate(size_t size) noexcept {
  if (gFail.load() > 0) {
    if (gSkip.load() > 0) {
      --gSkip;
    } else {
      --gFail;
      return nullptr;
    }
  }
  return std::malloc(size);
}
}  // namespace kovrtcmsg
