// What each field may hold, and so how large a frame of each kind can be: the bounds a
// receiver applies from a frame's header, tied to what the codec makes of the largest
// frames that keep to them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Protocol/KOVP2PNetworkFrames.h"
#include "Protocol/KOVP2PNetworkLimits.h"

namespace {

// The largest frame of `kind`, in the version of its largest form (a goodbye of version 2
// has a text; an acknowledgement is of version 2 alone).
KOVP2PFrame Largest(KOVP2PFrameKind kind) {
  KOVP2PFrame frame;
  frame.kind = kind;
  frame.version = static_cast<uint8_t>(kKOVP2PLatestProtocolVersion);
  frame.name.assign(kKOVP2PMaxPeerNameBytes, 'n');
  frame.description.assign(kKOVP2PMaxDescriptionBytes, 'd');
  frame.text.assign(kKOVP2PMaxGoodbyeTextBytes, 'g');
  frame.sessionType = 9;
  frame.sequence = UINT64_MAX;
  return frame;
}

TEST(KOVP2PNetworkLimits, TheLargestFrameOfEachKindFitsItsBoundExactly) {
  for (KOVP2PFrameKind kind :
       {KOVP2PFrameKind::Hello, KOVP2PFrameKind::Status, KOVP2PFrameKind::Welcome,
        KOVP2PFrameKind::SessionOpen, KOVP2PFrameKind::SessionClose, KOVP2PFrameKind::Heartbeat,
        KOVP2PFrameKind::Goodbye, KOVP2PFrameKind::Acknowledge}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const KOVP2PFrame frame = Largest(kind);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(KOVP2PEncodeFrame(frame, bytes));
    const size_t body = bytes.size() - kKOVP2PFrameHeaderBytes;
    EXPECT_EQ(KOVP2PLargestBodyOfKind(static_cast<uint8_t>(kind)), body);
    EXPECT_TRUE(KOVP2PFieldOverLimit(frame).empty());
    // It decodes within that bound, and one byte less refuses it from the header.
    KOVP2PFrame out;
    EXPECT_EQ(KOVP2PDecodeFrame(bytes.data(), bytes.size(), body, out).status,
              KOVP2PDecodeStatus::Frame);
    if (body > 0) {
      EXPECT_EQ(KOVP2PDecodeFrame(bytes.data(), kKOVP2PFrameHeaderBytes, body - 1, out).status,
                KOVP2PDecodeStatus::Malformed);
    }
  }
  EXPECT_LE(KOVP2PLargestBodyOfKind(static_cast<uint8_t>(KOVP2PFrameKind::Hello)),
            kKOVP2PMaxUnagreedFrameBodyBytes);
  // A goodbye of version 1, its reason alone, is within the bound of either version's.
  KOVP2PFrame goodbye = Largest(KOVP2PFrameKind::Goodbye);
  goodbye.version = static_cast<uint8_t>(kKOVP2PProtocolVersion);
  EXPECT_EQ(KOVP2PFrameBodySize(goodbye), 1u);
  // A message's payload and kinds of later versions: the frame limit bounds them.
  for (uint8_t kind : {uint8_t(KOVP2PFrameKind::Message), uint8_t(200)}) {
    EXPECT_EQ(KOVP2PLargestBodyOfKind(kind), SIZE_MAX) << int(kind);
  }
}

TEST(KOVP2PNetworkLimits, FieldsOverTheirLimitsAreNamed) {
  struct Case {
    const char* what;
    KOVP2PFrameKind kind;
    size_t description;
    size_t type;
    size_t text;
    const char* over;
  } cases[] = {
      {"a hello's description", KOVP2PFrameKind::Hello, 4097, 0, 0,
       "a status description of 4097 bytes (at most 4096)"},
      {"a status", KOVP2PFrameKind::Status, 16u << 20, 0, 0,
       "a status description of 16777216 bytes (at most 4096)"},
      {"a welcome", KOVP2PFrameKind::Welcome, 5000, 0, 0,
       "a status description of 5000 bytes (at most 4096)"},
      {"a message type", KOVP2PFrameKind::Message, 0, 1025, 0,
       "a message type of 1025 bytes (at most 1024)"},
      {"a message type at the limit", KOVP2PFrameKind::Message, 0, 1024, 0, ""},
      {"a status at the limit", KOVP2PFrameKind::Status, 4096, 0, 0, ""},
      {"a goodbye's text", KOVP2PFrameKind::Goodbye, 0, 0, 1025,
       "a goodbye text of 1025 bytes (at most 1024)"},
      {"a goodbye's text at the limit", KOVP2PFrameKind::Goodbye, 0, 0, 1024, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KOVP2PFrame frame;
    frame.kind = c.kind;
    frame.description.assign(c.description, 'd');
    frame.type.assign(c.type, 't');
    frame.text.assign(c.text, 'g');
    EXPECT_EQ(KOVP2PFieldOverLimit(frame), c.over);
  }
}

}  // namespace
