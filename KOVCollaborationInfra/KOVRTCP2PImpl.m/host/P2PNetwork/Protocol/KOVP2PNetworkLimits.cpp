/*
 * Bounds frames twice: by kind, from the header alone, and by field, once a frame is decoded or
 * about to be sent. The sums for each kind follow the wire layout, so they must change together
 * with the codec's body sizes.
 */
#include "Protocol/KOVP2PNetworkLimits.h"

#include <cstdint>

namespace {
// Only sizes and a fixed field name go into the text, never the field's content.
std::string Over(const char* field, size_t size, size_t limit) {
  return std::string("a ") + field + " of " + std::to_string(size) + " bytes (at most " +
         std::to_string(limit) + ")";
}
}  // namespace

size_t KOVP2PLargestBodyOfKind(uint8_t kind) {
  switch (static_cast<KOVP2PFrameKind>(kind)) {
    case KOVP2PFrameKind::Hello:
      return kKOVP2PLargestHelloBodyBytes;
    case KOVP2PFrameKind::Status:
    case KOVP2PFrameKind::Welcome:
      return 4 + 4 + kKOVP2PMaxDescriptionBytes;
    case KOVP2PFrameKind::SessionOpen:
    case KOVP2PFrameKind::SessionClose:
      return 4;
    case KOVP2PFrameKind::Heartbeat:
      return 0;
    case KOVP2PFrameKind::Goodbye:  // reason, and in version 2 its text
      // The sum is 1029 bytes. It serves both versions, although a version 1 Goodbye has a body of
      // just 1 byte.
      return 1 + 4 + kKOVP2PMaxGoodbyeTextBytes;
    case KOVP2PFrameKind::Acknowledge:
      return 8;
    default:
      // Message and unknown kinds land here, so the caller's own frame limit has to bound them.
      return SIZE_MAX;
  }
}

std::string KOVP2PFieldOverLimit(const KOVP2PFrame& frame) {
  switch (frame.kind) {
    case KOVP2PFrameKind::Hello:
    case KOVP2PFrameKind::Status:
    case KOVP2PFrameKind::Welcome:
      if (frame.description.size() > kKOVP2PMaxDescriptionBytes) {
        return Over("status description", frame.description.size(), kKOVP2PMaxDescriptionBytes);
      }
      return std::string();
    case KOVP2PFrameKind::Message:
      if (frame.type.size() > kKOVP2PMaxMessageTypeBytes) {
        return Over("message type", frame.type.size(), kKOVP2PMaxMessageTypeBytes);
      }
      return std::string();
    case KOVP2PFrameKind::Goodbye:
      if (frame.text.size() > kKOVP2PMaxGoodbyeTextBytes) {
        return Over("goodbye text", frame.text.size(), kKOVP2PMaxGoodbyeTextBytes);
      }
      return std::string();
    default:
      return std::string();
  }
}
