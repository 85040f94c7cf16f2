// The frame codec alone: hand-written wire forms of every kind in both versions decode to
// their fields and encode back byte for byte; every kind round-trips; every malformed input
// is refused with a reason and leaves the output frame untouched; partial input asks for
// more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocol/KOVP2PNetworkFrames.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Exercises the frame codec through its encode, decode and size functions, with no connection
// behind them. Small builders make frames or raw bytes, and the tests run them through the codec
// in both directions. The table of hand-written bytes pins the wire layout itself, while the round
// trips over the EveryKind list show only that encoder and decoder agree with each other. Tests of
// refused or partial input fill the output with a marker first, so that a partial write would
// show. The tests share no state, only these helpers.
KOVP2PFrame Frame(KOVP2PFrameKind kind) {
  KOVP2PFrame f;
  f.kind = kind;
  return f;
}

// EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so work only
// in void functions. After a failed encode the caller goes on with whatever is in `out`.
Bytes Encoded(const KOVP2PFrame& frame) {
  Bytes out;
  EXPECT_TRUE(KOVP2PEncodeFrame(frame, out));
  return out;
}

// Compares the fields whether or not the frame's kind carries them, so a decoder that left
// something in a field foreign to the kind would fail too. A field added to the frame has to be
// added here, or its loss goes unnoticed.
void ExpectSame(const KOVP2PFrame& a, const KOVP2PFrame& b) {
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.protocolVersion, b.protocolVersion);
  EXPECT_EQ(a.instance, b.instance);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.description, b.description);
  EXPECT_EQ(a.messageKind, b.messageKind);
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.payload, b.payload);
  EXPECT_EQ(a.sessionType, b.sessionType);
  EXPECT_EQ(a.reason, b.reason);
  EXPECT_EQ(a.sequence, b.sequence);
  EXPECT_EQ(a.text, b.text);
}

// Bytes written as hex digits, spaces between fields for the reader.
Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  // Two digits make one byte: "0001 01" becomes 00, 01, 01. The condition `i + 1 < size` keeps an
  // empty string from underflowing and drops an odd last digit, so a row of the table with a
  // missing digit comes out one byte short.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Names the version, where the overload above leaves the struct's default. It does not check the
// version against the kind, which lets the refusal tests build frames the encoder must reject.
KOVP2PFrame Frame(uint8_t version, KOVP2PFrameKind kind) {
  KOVP2PFrame f;
  f.version = version;
  f.kind = kind;
  return f;
}

// Laid out as the codec's header documents the wire form: version, kind, body length, then
// the body's fields in order, big-endian. A field swapped or a byte order turned on both
// sides of the codec still fails here.
TEST(KOVP2PNetworkFrames, HandWrittenBytesOfEveryKindDecodeToTheirFieldsAndEncodeBack) {
  using K = KOVP2PFrameKind;
  // The expected frame comes from a lambda without captures, which converts to a plain function
  // pointer. `K` is a type alias, so the lambdas can use it without capturing anything.
  struct Case {
    const char* what;
    const char* hex;
    KOVP2PFrame (*fields)();
  } cases[] = {
      {"hello, version 1",
       "01 01 0000001d 0001 0102030405060708 00000003 626f62 fffffff9 00000004 61776179",
       [] {
         // The body length 0x1d is 29: protocol version 2, instance 8, name 4 + 3, status 4,
         // description 4 + 4. The status -7 travels as its two's complement, fffffff9.
         KOVP2PFrame f = Frame(1, K::Hello);
         f.protocolVersion = 1;
         f.instance = 0x0102030405060708ull;
         f.name = "bob";
         f.status = -7;
         f.description = "away";
         return f;
       }},
      {"hello, version 2",
       "02 01 0000001d 0002 f102030405060708 00000003 626f62 00000001 00000004 61776179",
       [] {
         KOVP2PFrame f = Frame(2, K::Hello);
         // The instance below begins with 0xf1, which sets its highest bit, so it has to survive
         // as a full unsigned 64-bit value.
         f.protocolVersion = 2;
         f.instance = 0xf102030405060708ull;
         f.name = "bob";
         f.status = 1;
         f.description = "away";
         return f;
       }},
      {"welcome, version 1", "01 08 00000008 00000002 00000000",
       [] {
         // An empty description still takes its four length bytes, which is why the body is 8
         // bytes and not 4.
         KOVP2PFrame f = Frame(1, K::Welcome);
         f.status = 2;
         return f;
       }},
      {"welcome, version 2", "02 08 00000009 80000000 00000001 21",
       [] {
         KOVP2PFrame f = Frame(2, K::Welcome);
         // Written as a subtraction because 2147483648 does not fit an int, so the smallest int
         // cannot be written as one negated int literal. On the wire it is 80000000.
         f.status = -2147483647 - 1;
         f.description = "!";
         return f;
       }},
      {"status, version 1", "01 02 0000000a 00000003 00000002 c3a9",
       [] {
         KOVP2PFrame f = Frame(1, K::Status);
         f.status = 3;
         f.description = "\xC3\xA9";
         return f;
       }},
      {"status, version 2", "02 02 0000000a 7fffffff 00000002 c3a9",
       [] {
         KOVP2PFrame f = Frame(2, K::Status);
         f.status = 2147483647;
         f.description = "\xC3\xA9";
         return f;
       }},
      {"message, version 1: no sequence number", "01 03 0000000c 31 00000001 74 00000002 ff00",
       [] {
         KOVP2PFrame f = Frame(1, K::Message);
         f.messageKind = '1';
         f.type = "t";
         f.payload = {0xFF, 0x00};
         return f;
       }},
      {"message, version 2: its sequence number first",
       "02 03 00000014 0000000000000102 31 00000001 74 00000002 ff00",
       [] {
         KOVP2PFrame f = Frame(2, K::Message);
         // The sequence number adds 8 bytes in front of what version 1 carries: 12 bytes there
         // (kind 1, type 4 + 1, payload 4 + 2), 20 or 0x14 here.
         f.sequence = 0x0102;
         f.messageKind = '1';
         f.type = "t";
         f.payload = {0xFF, 0x00};
         return f;
       }},
      {"session open, version 1", "01 04 00000004 00000001",
       [] {
         KOVP2PFrame f = Frame(1, K::SessionOpen);
         f.sessionType = 1;
         return f;
       }},
      {"session open, version 2", "02 04 00000004 00000009",
       [] {
         KOVP2PFrame f = Frame(2, K::SessionOpen);
         f.sessionType = 9;
         return f;
       }},
      {"session close, version 1", "01 05 00000004 00000000",
       [] { return Frame(1, K::SessionClose); }},
      {"session close, version 2", "02 05 00000004 fffffffe",
       [] {
         KOVP2PFrame f = Frame(2, K::SessionClose);
         f.sessionType = -2;
         return f;
       }},
      {"heartbeat, version 1", "01 06 00000000", [] { return Frame(1, K::Heartbeat); }},
      {"heartbeat, version 2", "02 06 00000000", [] { return Frame(2, K::Heartbeat); }},
      {"goodbye, version 1: its reason alone", "01 07 00000001 01",
       [] {
         KOVP2PFrame f = Frame(1, K::Goodbye);
         f.reason = 1;
         return f;
       }},
      {"goodbye, version 2: its reason and its text", "02 07 00000007 02 00000002 6e6f",
       [] {
         KOVP2PFrame f = Frame(2, K::Goodbye);
         f.reason = 2;
         f.text = "no";
         return f;
       }},
      {"acknowledgement, version 2", "02 09 00000008 0000000000112233",
       [] {
         // This kind has a row for version 2 alone, since version 1 refuses it both when decoding
         // and when encoding, as later tests check.
         KOVP2PFrame f = Frame(2, K::Acknowledge);
         f.sequence = 0x112233;
         return f;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = Hex(c.hex);
    const KOVP2PFrame expected = c.fields();
    KOVP2PFrame decoded;
    KOVP2PDecodeResult result =
        KOVP2PDecodeFrame(bytes.data(), bytes.size(), kKOVP2PDefaultMaxFrameBodyBytes, decoded);
    // A failure here ends the whole test and not just this row, since the checks below would
    // compare a frame that was never filled.
    ASSERT_EQ(result.status, KOVP2PDecodeStatus::Frame) << result.error;
    EXPECT_EQ(result.consumed, bytes.size());
    ExpectSame(decoded, expected);
    // Encodes the expected frame and not the decoded one, so the encoder is held to the
    // hand-written bytes independently of the decoder.
    EXPECT_EQ(Encoded(expected), bytes);
    // The body size leaves out the six header bytes: the first hello is 35 bytes in all and 29 in
    // its body.
    EXPECT_EQ(KOVP2PFrameBodySize(expected), bytes.size() - kKOVP2PFrameHeaderBytes);
  }
}

// Valid frames for the round trip. The hello must stay first, because the prefix test takes
// element 0 and expects a frame with a body.
std::vector<std::pair<const char*, KOVP2PFrame>> EveryKind() {
  std::vector<std::pair<const char*, KOVP2PFrame>> cases;
  KOVP2PFrame hello = Frame(KOVP2PFrameKind::Hello);
  hello.protocolVersion = kKOVP2PProtocolVersion;
  hello.instance = 0xFEDCBA9876543210ull;
  // The literal is split because a hex escape takes in every hex digit that follows: "\xB8b" would
  // be read as one escape, \xB8b, and not as a byte and the letter b. The text in the last goodbye
  // below is split for the same reason.
  hello.name =
      "b\xC3\xB8"
      "b \xF0\x9F\x98\x80";  // "bøb 😀"
  hello.status = -7;
  hello.description = "en r\xC3\xA9union";
  cases.emplace_back("hello", hello);
  KOVP2PFrame status = Frame(KOVP2PFrameKind::Status);
  status.status = 4;
  // The length is given (4 + 1 + 4 = 9) because building the string from the pointer alone would
  // stop at the zero and leave "with".
  status.description = std::string("with\0zero", 9);
  cases.emplace_back("status with an embedded zero", status);
  KOVP2PFrame welcome = Frame(KOVP2PFrameKind::Welcome);
  welcome.status = 2;
  cases.emplace_back("welcome", welcome);
  KOVP2PFrame text = Frame(KOVP2PFrameKind::Message);
  text.messageKind = '0';
  // The payload ends in zeros, so a codec that treated it as a C string or trimmed it would lose
  // bytes.
  text.payload = {'h', 'i', 0, 0, 0, 0, 0, 0};
  cases.emplace_back("text message", text);
  KOVP2PFrame data = Frame(KOVP2PFrameKind::Message);
  // A char of 0xFF is negative where char is signed, so the kind must pass through as a raw byte
  // without being widened.
  data.messageKind = '\xFF';
  data.type = "image/png";
  // 70000 is more than 65535, so a payload length cut to 16 bits would fail. The multiplier 7 is
  // odd, so the bytes run through all 256 values before repeating, and lost or shifted data shows.
  for (int i = 0; i < 70000; ++i) data.payload.push_back(static_cast<uint8_t>(i * 7));
  cases.emplace_back("data of 70000 bytes, odd kind", data);
  KOVP2PFrame empty = Frame(KOVP2PFrameKind::Message);
  empty.messageKind = '1';
  cases.emplace_back("empty data", empty);
  KOVP2PFrame open = Frame(KOVP2PFrameKind::SessionOpen);
  open.sessionType = 1;
  cases.emplace_back("session open", open);
  KOVP2PFrame close = Frame(KOVP2PFrameKind::SessionClose);
  close.sessionType = -2147483647 - 1;
  cases.emplace_back("session close, smallest type", close);
  cases.emplace_back("heartbeat", Frame(KOVP2PFrameKind::Heartbeat));
  KOVP2PFrame goodbye = Frame(KOVP2PFrameKind::Goodbye);
  goodbye.reason = 200;  // an unknown reason is kept, not refused
  cases.emplace_back("goodbye", goodbye);
  KOVP2PFrame numbered = Frame(2, KOVP2PFrameKind::Message);
  // All 64 bits set, so a sequence number narrowed anywhere on the way would come back different.
  numbered.sequence = ~0ull;
  numbered.messageKind = '2';
  numbered.type = "kov.test";
  numbered.payload = {1, 2, 3};
  cases.emplace_back("message of version 2, largest sequence number", numbered);
  KOVP2PFrame refused = Frame(2, KOVP2PFrameKind::Goodbye);
  refused.reason = 2;
  refused.text = "this identity is not the one alice knows for b\xC3\xB8""b";
  cases.emplace_back("goodbye of version 2 with its text", refused);
  KOVP2PFrame acknowledge = Frame(2, KOVP2PFrameKind::Acknowledge);
  acknowledge.sequence = 1;
  cases.emplace_back("acknowledgement", acknowledge);
  return cases;
}

TEST(KOVP2PNetworkFrames, EveryKindRoundTripsAloneAndInAStream) {
  Bytes stream;
  std::vector<KOVP2PFrame> sent;
  for (const auto& c : EveryKind()) {
    SCOPED_TRACE(c.first);
    Bytes bytes = Encoded(c.second);
    EXPECT_EQ(bytes.size(), kKOVP2PFrameHeaderBytes + KOVP2PFrameBodySize(c.second));
    KOVP2PFrame back;
    KOVP2PDecodeResult result =
        KOVP2PDecodeFrame(bytes.data(), bytes.size(), kKOVP2PDefaultMaxFrameBodyBytes, back);
    ASSERT_EQ(result.status, KOVP2PDecodeStatus::Frame) << result.error;
    EXPECT_EQ(result.consumed, bytes.size());
    ExpectSame(c.second, back);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    sent.push_back(c.second);
  }
  size_t at = 0;
  for (const KOVP2PFrame& expected : sent) {
    KOVP2PFrame back;
    // Hands over everything left in the stream, so the decoder must stop at the end of one frame
    // and not treat the bytes of the next as excess.
    KOVP2PDecodeResult result = KOVP2PDecodeFrame(stream.data() + at, stream.size() - at,
                                                  kKOVP2PDefaultMaxFrameBodyBytes, back);
    ASSERT_EQ(result.status, KOVP2PDecodeStatus::Frame);
    ExpectSame(expected, back);
    // Only `consumed` says where the next frame starts; a wrong count would throw off every later
    // frame, and the final check against the stream's size catches an error in the last one.
    at += result.consumed;
  }
  EXPECT_EQ(at, stream.size());
}

TEST(KOVP2PNetworkFrames, EveryPrefixOfAFrameAsksForMore) {
  KOVP2PFrame hello = EveryKind()[0].second;
  Bytes bytes = Encoded(hello);
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    KOVP2PFrame untouched;
    untouched.name = "sentinel";
    KOVP2PDecodeResult result =
        KOVP2PDecodeFrame(bytes.data(), n, kKOVP2PDefaultMaxFrameBodyBytes, untouched);
    ASSERT_EQ(result.status, KOVP2PDecodeStatus::NeedMore);
    // Until the six header bytes are there the total cannot be known, and `needed` is 0. From then
    // on it is the whole frame, header included. This hello has a body of 42 bytes, so prefixes of
    // 0 to 5 bytes give 0 and those of 6 to 47 give 48.
    EXPECT_EQ(result.needed, n < kKOVP2PFrameHeaderBytes ? 0u : bytes.size());
    EXPECT_EQ(untouched.name, "sentinel");
  }
}

// Writes the length it is told, high byte first, whether or not a body follows: 2048 becomes 00 00
// 08 00.
Bytes Header(uint8_t version, uint8_t kind, uint32_t length) {
  return {version,        kind, uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
          uint8_t(length)};
}

// Does not correct the length in the header, so the caller keeps the two in step. In the table
// below each body is as long as its header says, so the refusal comes from the content and not
// from missing bytes.
Bytes WithBody(Bytes header, const Bytes& body) {
  header.insert(header.end(), body.begin(), body.end());
  return header;
}

TEST(KOVP2PNetworkFrames, MalformedInputsAreRefusedWithAReason) {
  const size_t limit = 1024;
  // A header with no body behind it: the decoder must refuse on the announced length alone, before
  // a receiver gathers 2048 bytes.
  Bytes twoKib = Header(1, 3, 2048);
  // `reason` is a fragment looked for in the error text, so the wording may change as long as that
  // word stays. It also separates refusals that would otherwise look alike, such as a body too
  // short from one with bytes left over.
  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"version 0", Header(0, 6, 0), "version"},
      {"version 3, even alone", {3}, "version"},
      {"an acknowledgement in version 1, before the length arrives", {1, 9}, "kind"},
      {"kind 10 in version 2", Header(2, 10, 0), "kind"},
      {"a goodbye of version 2 without its text", WithBody(Header(2, 7, 1), {2}), "short"},
      {"a message of version 2 too short for its sequence number",
       WithBody(Header(2, 3, 9), {0, 0, 0, 0, 0, 0, 0, 0, '0'}), "short"},
      {"an acknowledgement with a byte more", WithBody(Header(2, 9, 9), Bytes(9, 0)), "after"},
      {"a goodbye text that is not UTF-8", WithBody(Header(2, 7, 6), {2, 0, 0, 0, 1, 0xFF}),
       "UTF-8"},
      {"kind 0", Header(1, 0, 0), "kind"},
      {"kind 255", Header(1, 255, 0), "kind"},
      {"body over the limit, refused before it arrives", twoKib, "limit"},
      {"largest length", Header(1, 3, 0xFFFFFFFFu), "limit"},
      {"heartbeat with a body", WithBody(Header(1, 6, 1), {0}), "after"},
      {"goodbye without its reason", Header(1, 7, 0), "short"},
      {"session open with 3 bytes", WithBody(Header(1, 4, 3), {0, 0, 1}), "short"},
      {"status whose text runs past the body",
       WithBody(Header(1, 2, 10), {0, 0, 0, 1, 0, 0, 0, 9, 'a', 'b'}), "short"},
      {"status whose text length is huge",
       WithBody(Header(1, 2, 8), {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}), "short"},
      {"message whose payload runs past the body",
       WithBody(Header(1, 3, 10), {'0', 0, 0, 0, 0, 0, 0, 0, 5, 'x'}), "short"},
      {"status text with an overlong '/'",
       WithBody(Header(1, 2, 10), {0, 0, 0, 1, 0, 0, 0, 2, 0xC0, 0xAF}), "UTF-8"},
      {"status text with a surrogate",
       WithBody(Header(1, 2, 11), {0, 0, 0, 1, 0, 0, 0, 3, 0xED, 0xA0, 0x80}), "UTF-8"},
      {"status text cut inside a character",
       WithBody(Header(1, 2, 10), {0, 0, 0, 1, 0, 0, 0, 2, 0xE2, 0x82}), "UTF-8"},
      {"message type beyond U+10FFFF",
       WithBody(Header(1, 3, 13), {'1', 0, 0, 0, 4, 0xF4, 0x90, 0x80, 0x80, 0, 0, 0, 0}), "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KOVP2PFrame untouched;
    untouched.name = "sentinel";
    KOVP2PDecodeResult result = KOVP2PDecodeFrame(c.bytes.data(), c.bytes.size(), limit, untouched);
    EXPECT_EQ(result.status, KOVP2PDecodeStatus::Malformed);
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    EXPECT_EQ(untouched.name, "sentinel");
  }
}

TEST(KOVP2PNetworkFrames, TheLimitIsInclusive) {
  KOVP2PFrame data = Frame(KOVP2PFrameKind::Message);
  data.messageKind = '1';
  data.payload.assign(100, 0xAB);
  Bytes bytes = Encoded(data);
  // The limit applies to the body without its header, so the frame passes at exactly this size and
  // fails at one byte less, although all its bytes are there.
  const size_t body = KOVP2PFrameBodySize(data);
  KOVP2PFrame out;
  EXPECT_EQ(KOVP2PDecodeFrame(bytes.data(), bytes.size(), body, out).status,
            KOVP2PDecodeStatus::Frame);
  EXPECT_EQ(KOVP2PDecodeFrame(bytes.data(), bytes.size(), body - 1, out).status,
            KOVP2PDecodeStatus::Malformed);
}

TEST(KOVP2PNetworkFrames, WhatAVersionCannotCarryOrIsNotUtf8IsNotEncoded) {
  KOVP2PFrame status = Frame(KOVP2PFrameKind::Status);
  status.description = "\xFF";
  KOVP2PFrame refused = Frame(2, KOVP2PFrameKind::Goodbye);
  refused.text = "\xC3";
  // Two frames with text that is not UTF-8, a kind that version 1 does not have, and a version
  // that does not exist.
  const KOVP2PFrame cases[] = {status, refused, Frame(1, KOVP2PFrameKind::Acknowledge),
                               Frame(3, KOVP2PFrameKind::Heartbeat)};
  for (const KOVP2PFrame& frame : cases) {
    SCOPED_TRACE(static_cast<int>(frame.kind));
    Bytes out = {42};
    EXPECT_FALSE(KOVP2PEncodeFrame(frame, out));
    EXPECT_EQ(out, Bytes{42});
  }
  Bytes out = {42};
  // Encoding a message straight from bytes must refuse the same things: first a type cut inside a
  // character, then version 0. One comparison afterwards covers both calls, since a write by
  // either would change `out`.
  EXPECT_FALSE(KOVP2PEncodeMessage(2, 1, '0', "\xC3", nullptr, 0, out));
  EXPECT_FALSE(KOVP2PEncodeMessage(0, 1, '0', "", nullptr, 0, out));
  EXPECT_EQ(out, Bytes{42});
}

TEST(KOVP2PNetworkFrames, EncodingAMessageFromBytesEqualsEncodingItsFrame) {
  const uint8_t bytes[] = {1, 2, 3, 250};
  for (uint8_t version : {1, 2}) {
    SCOPED_TRACE(static_cast<int>(version));
    KOVP2PFrame frame = Frame(version, KOVP2PFrameKind::Message);
    // Both versions are given the number 77 below, but in version 1 it must leave no trace in the
    // bytes, so the frame to compare with keeps 0.
    frame.sequence = version >= 2 ? 77 : 0;
    frame.messageKind = '2';
    frame.type = "svc";
    frame.payload.assign(bytes, bytes + 4);
    Bytes direct;
    ASSERT_TRUE(KOVP2PEncodeMessage(version, 77, '2', "svc", bytes, 4, direct));
    EXPECT_EQ(direct, Encoded(frame));
  }
}

}  // namespace
