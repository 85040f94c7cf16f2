// The frames that peers exchange inside their TLS connection, and their codec. Knows nothing
// of sockets: the connection layer, the tests and the fuzz target drive it directly.
//
// Wire form of every frame (integers big-endian):
//   u8  version: the protocol version of the connection (1 or 2), the same on every frame
//       of one connection (KOVP2PHandshake.h says how the two ends settle it)
//   u8  kind (KOVP2PFrameKind)
//   u32 body length in bytes (at most the receiver's limit)
//   body, exactly that long, by kind, in version 1:
//     Hello         u16 protocol version, u64 instance, str name, i32 status,
//                   str description
//     Welcome       i32 status, str description
//     Status        i32 status, str description
//     Message       u8 kind character, str type, bin payload
//     SessionOpen   i32 session type
//     SessionClose  i32 session type
//     Heartbeat     (empty)
//     Goodbye       u8 reason (KOVP2PGoodbyeReason)
//   and in version 2 the same, but for:
//     Message       u64 sequence, u8 kind character, str type, bin payload
//     Goodbye       u8 reason, str text (why, in words for the person at the other end; may
//                   be empty)
//     Acknowledge   u64 sequence (version 2 only)
//   str: u32 length, then that many bytes of well-formed UTF-8 (no surrogates, no overlong
//   forms); bin: u32 length, then that many bytes.
// A body must be consumed exactly: trailing bytes make the frame malformed.
//
// Sequence numbers (version 2): each run of a peer numbers the messages it sends to each
// peer 1, 2, 3, ...; an Acknowledge of n tells that every message up to n of the receiver's
// current run has reached its host for good (see Peers/KOVP2POutbox.h, KOVP2PReceipts.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KOVP2PNetwork_export.h"

// The first protocol version, which every peer speaks: what discovery records announce and
// what a connection speaks unless both ends agree on a later one.
constexpr uint16_t kKOVP2PProtocolVersion = 1;
// The latest: message sequence numbers, acknowledgements, goodbye texts.
constexpr uint16_t kKOVP2PLatestProtocolVersion = 2;
constexpr size_t kKOVP2PFrameHeaderBytes = 6;
constexpr size_t kKOVP2PDefaultMaxFrameBodyBytes = 64u * 1024 * 1024;

enum class KOVP2PFrameKind : uint8_t {
  Hello = 1,
  Status = 2,
  Message = 3,
  SessionOpen = 4,
  SessionClose = 5,
  Heartbeat = 6,
  Goodbye = 7,
  Welcome = 8,      // the sender agrees to use this connection (see KOVP2PNetworkEngine.h)
  Acknowledge = 9,  // version 2: the messages up to `sequence` reached the host for good
};

enum class KOVP2PGoodbyeReason : uint8_t {
  Leaving = 0,    // the peer stops (Stop, or the process ends cleanly)
  Duplicate = 1,  // another connection between the same two peers is kept instead
  Refused = 2,    // the sender refuses this connection (name, identity, protocol)
};

// One decoded frame. Only the fields of its kind (and version) are meaningful; the others
// keep their defaults. `instance` identifies one run of the sending peer (a new random value
// each time it starts), so that a peer that comes back is told from a second connection of
// the same run.
struct KOVP2PNETWORK_EXPORT KOVP2PFrame {
  uint8_t version = kKOVP2PProtocolVersion;  // every frame
  KOVP2PFrameKind kind = KOVP2PFrameKind::Heartbeat;
  uint16_t protocolVersion = 0;  // Hello
  uint64_t instance = 0;         // Hello
  std::string name;              // Hello, UTF-8
  int32_t status = 0;            // Hello, Status, Welcome
  std::string description;       // Hello, Status, Welcome, UTF-8
  uint64_t sequence = 0;         // Message (version 2), Acknowledge
  char messageKind = 0;          // Message
  std::string type;              // Message, UTF-8
  std::vector<uint8_t> payload;  // Message
  int32_t sessionType = 0;       // SessionOpen, SessionClose
  uint8_t reason = 0;            // Goodbye (a KOVP2PGoodbyeReason; other values are kept)
  std::string text;              // Goodbye (version 2), UTF-8
};

enum class KOVP2PDecodeStatus {
  Frame,      // one frame decoded into `out`; `consumed` bytes used
  NeedMore,   // the bytes are a correct beginning; `needed` says how many in all, when known
  Malformed,  // never valid however many bytes follow; `error` says why
};

struct KOVP2PDecodeResult {
  KOVP2PDecodeStatus status = KOVP2PDecodeStatus::NeedMore;
  size_t consumed = 0;  // Frame: bytes of the frame, header included
  size_t needed = 0;    // NeedMore: total bytes for the frame (header alone: 0 = unknown)
  std::string error;    // Malformed: a short reason in plain ASCII, never frame content
};

// Decodes the first frame of `size` bytes at `data`, of either version. Every length and
// kind is checked before use and nothing is allocated beyond what the header's length,
// bounded by `maxBodyBytes`, allows. `out` is overwritten only on Frame. Never reads outside
// the bytes.
KOVP2PNETWORK_EXPORT KOVP2PDecodeResult KOVP2PDecodeFrame(const uint8_t* data, size_t size,
                                                          size_t maxBodyBytes, KOVP2PFrame& out);

// Appends the wire form of `frame` (fields of its kind and version) to `out`. False, with
// `out` unchanged, when the version does not have that kind, a text is not well-formed UTF-8
// or a length does not fit 32 bits.
KOVP2PNETWORK_EXPORT bool KOVP2PEncodeFrame(const KOVP2PFrame& frame, std::vector<uint8_t>& out);

// Appends the wire form of a Message frame of `version` straight from the caller's bytes (no
// copy into a KOVP2PFrame first); `sequence` goes only into version 2. Same failures as
// KOVP2PEncodeFrame.
KOVP2PNETWORK_EXPORT bool KOVP2PEncodeMessage(uint8_t version, uint64_t sequence, char kind,
                                              const std::string& type, const uint8_t* bytes,
                                              size_t count, std::vector<uint8_t>& out);

// The body length of a Message frame of `version` with a type of `typeBytes` (UTF-8) and
// `payloadBytes`.
KOVP2PNETWORK_EXPORT size_t KOVP2PMessageBodySize(uint8_t version, size_t typeBytes,
                                                  size_t payloadBytes);

// The body length `frame` encodes to, without encoding it.
KOVP2PNETWORK_EXPORT size_t KOVP2PFrameBodySize(const KOVP2PFrame& frame);
