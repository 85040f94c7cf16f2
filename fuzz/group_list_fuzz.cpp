// The group-list byte form read from arbitrary bytes. A failed read must append nothing; a
// successful one must stream back to a form that reads and streams to the very same bytes
// (names are normalised once, e.g. malformed UTF-8 to U+FFFD, then stay fixed). Every
// reference taken is given back, so LeakSanitizer sees any object left behind.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "KOVIRTCGroup.h"
#include "KOVRTCGroupImpl.h"
#include "KOVRTCStreamer.h"
#include "KOVRTCUserImpl.h"

namespace {
void ReleaseAll(KOVListPtrKOVIRTCGroup& groups) {
  for (int i = 1; i <= groups.Size(); ++i) groups[i]->Release();
  groups.RemoveAll();
}

// Reads `bytes` as a list; S_OK or E_FAIL, nothing appended on failure.
HRESULT Unstream(const std::string& bytes, KOVListPtrKOVIRTCGroup& groups) {
  KOVThrStreamer streamer;
  if (streamer.BeginUnstream(reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<int>(bytes.size())) != S_OK) {
    __builtin_trap();
  }
  const HRESULT hr = KOVRTCStreamer::UnstreamListOfGroups(groups, streamer);
  streamer.EndUnstream();
  return hr;
}

std::string Stream(const KOVListPtrKOVIRTCGroup& groups) {
  KOVThrStreamer streamer;
  if (streamer.BeginStream() != S_OK) __builtin_trap();
  if (KOVRTCStreamer::StreamListOfGroups(groups, streamer) != S_OK) __builtin_trap();
  int size = 0;
  unsigned char* buffer = streamer.EndStream(&size);
  if (!buffer || size <= 0) __builtin_trap();  // even an empty list has its header
  std::string bytes(reinterpret_cast<char*>(buffer), static_cast<size_t>(size));
  std::free(buffer);
  return bytes;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int usersBefore = KOVRTCUserImpl::LiveCount();
  const int groupsBefore = KOVRTCGroupImpl::LiveCount();

  KOVListPtrKOVIRTCGroup first;
  const HRESULT hr = Unstream(std::string(reinterpret_cast<const char*>(data), size), first);
  if (hr != S_OK) {
    if (hr != E_FAIL || first.Size() != 0) __builtin_trap();
  } else {
    const std::string once = Stream(first);
    KOVListPtrKOVIRTCGroup second;
    if (Unstream(once, second) != S_OK || second.Size() != first.Size()) __builtin_trap();
    const std::string twice = Stream(second);
    if (once != twice) __builtin_trap();
    ReleaseAll(second);
  }
  ReleaseAll(first);

  if (KOVRTCUserImpl::LiveCount() != usersBefore || KOVRTCGroupImpl::LiveCount() != groupsBefore) {
    __builtin_trap();
  }
  return 0;
}
