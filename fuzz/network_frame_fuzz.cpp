// The networked core's frame decoder on arbitrary bytes, as a connection reads them: frame
// after frame until the bytes end or one is malformed. Each decoded frame must encode back
// to exactly the bytes it was decoded from; a decoder that says it needs more must never
// report a total it has already been given; a small size limit must refuse what a large one
// would accept only by reporting Malformed, never by reading further.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Protocol/KOVP2PNetworkFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the limit, so the corpus covers frames on both sides of it.
  if (size == 0) return 0;
  const size_t limit = data[0] < 128 ? kKOVP2PDefaultMaxFrameBodyBytes : data[0];
  ++data;
  --size;
  size_t at = 0;
  while (at < size) {
    KOVP2PFrame frame;
    KOVP2PDecodeResult result = KOVP2PDecodeFrame(data + at, size - at, limit, frame);
    if (result.status == KOVP2PDecodeStatus::Malformed) {
      if (result.error.empty()) __builtin_trap();
      break;
    }
    if (result.status == KOVP2PDecodeStatus::NeedMore) {
      if (result.needed != 0 && result.needed <= size - at) __builtin_trap();
      break;
    }
    if (result.consumed < kKOVP2PFrameHeaderBytes || result.consumed > size - at) __builtin_trap();
    std::vector<uint8_t> again;
    if (!KOVP2PEncodeFrame(frame, again)) __builtin_trap();
    if (again.size() != result.consumed || std::memcmp(again.data(), data + at, again.size()) != 0)
      __builtin_trap();
    if (KOVP2PFrameBodySize(frame) + kKOVP2PFrameHeaderBytes != result.consumed) __builtin_trap();
    at += result.consumed;
  }
  return 0;
}
