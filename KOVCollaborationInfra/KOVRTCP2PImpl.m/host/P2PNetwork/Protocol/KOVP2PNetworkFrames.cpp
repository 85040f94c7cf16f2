/*
 * Turns frames into bytes and back, for both protocol versions. Decoding judges the header as its
 * bytes arrive, waits until the whole body is there, then reads the fields through a BodyReader
 * and hands over the frame only when the body is used up exactly. Encoding checks version, kind
 * and lengths first, computes the body size, then writes header and fields through a BodyWriter.
 * The field order and sizes are spelled out separately in the decoder, the size functions and the
 * encoders, so a change to one kind must be made in all of them.
 */
#include "Protocol/KOVP2PNetworkFrames.h"

#include <limits>

#include "KOVText.h"
#include "Protocol/KOVP2PNetworkFields.h"

namespace {

using kovp2pfields::BodyReader;
using kovp2pfields::BodyWriter;

bool IsKnownVersion(uint8_t version) {
  return version >= kKOVP2PProtocolVersion && version <= kKOVP2PLatestProtocolVersion;
}

// The kinds of `version`: version 2 adds Acknowledge.
bool IsKnownKind(uint8_t version, uint8_t kind) {
  const auto last = version >= 2 ? KOVP2PFrameKind::Acknowledge : KOVP2PFrameKind::Welcome;
  // The range test works because the kinds are numbered without gaps from Hello = 1 and version 1
  // ends at Welcome = 8; Acknowledge = 9 passes only in version 2.
  return kind >= static_cast<uint8_t>(KOVP2PFrameKind::Hello) &&
         kind <= static_cast<uint8_t>(last);
}

KOVP2PDecodeResult Malformed(const char* why) {
  KOVP2PDecodeResult result;
  result.status = KOVP2PDecodeStatus::Malformed;
  result.error = why;
  return result;
}

// Reads the fields in wire order; && stops at the first one that fails. `f.version` must be set
// before the call, since it decides whether a Message has a sequence and a Goodbye a text. What a
// version lacks keeps its default in `f`.
bool DecodeBody(KOVP2PFrameKind kind, BodyReader& in, KOVP2PFrame& f) {
  f.kind = kind;
  const bool numbered = f.version >= 2;
  switch (kind) {
    case KOVP2PFrameKind::Hello:
      return in.U16(f.protocolVersion) && in.U64(f.instance) && in.Text(f.name) &&
             in.I32(f.status) && in.Text(f.description);
    case KOVP2PFrameKind::Status:
    case KOVP2PFrameKind::Welcome:
      return in.I32(f.status) && in.Text(f.description);
    case KOVP2PFrameKind::Message: {
      if (numbered && !in.U64(f.sequence)) return false;
      uint8_t messageKind;
      if (!in.U8(messageKind)) return false;
      f.messageKind = static_cast<char>(messageKind);
      return in.Text(f.type) && in.Bytes(f.payload);
    }
    case KOVP2PFrameKind::SessionOpen:
    case KOVP2PFrameKind::SessionClose:
      return in.I32(f.sessionType);
    case KOVP2PFrameKind::Heartbeat:
      return true;
    case KOVP2PFrameKind::Goodbye:
      return in.U8(f.reason) && (!numbered || in.Text(f.text));
    case KOVP2PFrameKind::Acknowledge:
      return in.U64(f.sequence);
  }
  return false;
}

// Lengths travel as u32, so this is the largest one a field or a body can state.
constexpr size_t kMaxField = std::numeric_limits<uint32_t>::max();

bool FitsAsText(const std::string& text) {
  return text.size() <= kMaxField && KOVIsUtf8(text.data(), text.size());
}

// `body` must equal the bytes written after it: the writer does not compare them, and a decoder
// would find the body too short or with bytes left over.
void Header(BodyWriter& w, uint8_t version, KOVP2PFrameKind kind, size_t body) {
  w.U8(version);
  w.U8(static_cast<uint8_t>(kind));
  w.Unsigned(body, 4);
}

}  // namespace

KOVP2PDecodeResult KOVP2PDecodeFrame(const uint8_t* data, size_t size, size_t maxBodyBytes,
                                     KOVP2PFrame& out) {
  KOVP2PDecodeResult result;
  // The first two bytes are judged as soon as they are there, so a stream with a wrong version or
  // kind is refused without waiting for a full header.
  if (size >= 1 && !IsKnownVersion(data[0])) return Malformed("unknown frame version");
  if (size >= 2 && !IsKnownKind(data[0], data[1])) return Malformed("unknown frame kind");
  if (size < kKOVP2PFrameHeaderBytes) return result;  // NeedMore, total unknown
  uint32_t length = (uint32_t(data[2]) << 24) | (uint32_t(data[3]) << 16) |
                    (uint32_t(data[4]) << 8) | uint32_t(data[5]);
  // Tested before any wait for the body, so a caller is never told to gather more than the header
  // and `maxBodyBytes`.
  if (length > maxBodyBytes) return Malformed("frame larger than the limit");
  const size_t total = kKOVP2PFrameHeaderBytes + length;
  if (size < total) {
    // With length bytes 00 00 01 02 the body is 258 bytes and `needed` is 264, counted from the
    // start of the frame and not from what is already held.
    result.needed = total;
    return result;
  }
  BodyReader in(data + kKOVP2PFrameHeaderBytes, length);
  KOVP2PFrame frame;
  frame.version = data[0];
  if (!DecodeBody(static_cast<KOVP2PFrameKind>(data[1]), in, frame)) {
    return Malformed(in.BadText() ? "text is not well-formed UTF-8" : "frame body too short");
  }
  if (!in.AtEnd()) return Malformed("bytes after the frame body");
  out = std::move(frame);
  result.status = KOVP2PDecodeStatus::Frame;
  result.consumed = total;
  return result;
}

size_t KOVP2PMessageBodySize(uint8_t version, size_t typeBytes, size_t payloadBytes) {
  // In version 2 a type of 4 bytes and a payload of 10 give 8 + 1 + 4 + 4 + 4 + 10 = 31; version 1
  // has no sequence and gives 23.
  return (version >= 2 ? 8 : 0) + 1 + 4 + typeBytes + 4 + payloadBytes;
}

size_t KOVP2PFrameBodySize(const KOVP2PFrame& f) {
  switch (f.kind) {
    case KOVP2PFrameKind::Hello:
      return 2 + 8 + 4 + f.name.size() + 4 + 4 + f.description.size();
    case KOVP2PFrameKind::Status:
    case KOVP2PFrameKind::Welcome:
      return 4 + 4 + f.description.size();
    case KOVP2PFrameKind::Message:
      return KOVP2PMessageBodySize(f.version, f.type.size(), f.payload.size());
    case KOVP2PFrameKind::SessionOpen:
    case KOVP2PFrameKind::SessionClose:
      return 4;
    case KOVP2PFrameKind::Heartbeat:
      return 0;
    case KOVP2PFrameKind::Goodbye:
      return 1 + (f.version >= 2 ? 4 + f.text.size() : 0);
    case KOVP2PFrameKind::Acknowledge:
      return 8;
  }
  return 0;
}

bool KOVP2PEncodeMessage(uint8_t version, uint64_t sequence, char kind, const std::string& type,
                         const uint8_t* bytes, size_t count, std::vector<uint8_t>& out) {
  if (!IsKnownVersion(version) || !FitsAsText(type)) return false;
  const size_t body = KOVP2PMessageBodySize(version, type.size(), count);
  // `count` is tested on its own as well, because a huge one could wrap the sum in `body` to a
  // small number.
  if (count > kMaxField || body > kMaxField) return false;
  out.reserve(out.size() + kKOVP2PFrameHeaderBytes + body);
  BodyWriter w(out);
  Header(w, version, KOVP2PFrameKind::Message, body);
  if (version >= 2) w.Unsigned(sequence, 8);
  w.U8(static_cast<uint8_t>(kind));
  w.Text(type);
  w.Bytes(bytes, count);
  return true;
}

bool KOVP2PEncodeFrame(const KOVP2PFrame& f, std::vector<uint8_t>& out) {
  if (!IsKnownVersion(f.version) || !IsKnownKind(f.version, static_cast<uint8_t>(f.kind))) {
    return false;
  }
  if (f.kind == KOVP2PFrameKind::Message) {
    return KOVP2PEncodeMessage(f.version, f.sequence, f.messageKind, f.type, f.payload.data(),
                               f.payload.size(), out);
  }
  // Texts the kind does not use are checked too, so a Heartbeat with a malformed name is refused.
  // This comes before the first write, which keeps `out` unchanged on failure.
  for (const std::string* text : {&f.name, &f.description, &f.type, &f.text}) {
    if (!FitsAsText(*text)) return false;
  }
  if (f.payload.size() > kMaxField) return false;
  const size_t body = KOVP2PFrameBodySize(f);
  if (body > kMaxField) return false;
  out.reserve(out.size() + kKOVP2PFrameHeaderBytes + body);
  BodyWriter w(out);
  Header(w, f.version, f.kind, body);
  switch (f.kind) {
    case KOVP2PFrameKind::Hello:
      w.Unsigned(f.protocolVersion, 2);
      w.Unsigned(f.instance, 8);
      w.Text(f.name);
      // A status of -1 goes out as FF FF FF FF, which the reader's I32 turns back into -1.
      w.Unsigned(static_cast<uint32_t>(f.status), 4);
      w.Text(f.description);
      break;
    case KOVP2PFrameKind::Status:
    case KOVP2PFrameKind::Welcome:
      w.Unsigned(static_cast<uint32_t>(f.status), 4);
      w.Text(f.description);
      break;
    case KOVP2PFrameKind::Message:  // encoded above
      break;
    case KOVP2PFrameKind::SessionOpen:
    case KOVP2PFrameKind::SessionClose:
      w.Unsigned(static_cast<uint32_t>(f.sessionType), 4);
      break;
    case KOVP2PFrameKind::Heartbeat:
      break;
    case KOVP2PFrameKind::Goodbye:
      w.U8(f.reason);
      // A version 1 Goodbye drops the text without an error, and its body size leaves it out
      // likewise.
      if (f.version >= 2) w.Text(f.text);
      break;
    case KOVP2PFrameKind::Acknowledge:
      w.Unsigned(f.sequence, 8);
      break;
  }
  return true;
}
