/*
 * Builds payload bytes and ready-made notifications for tests to publish.
 */
#include "TrafficHelpers.h"

#include <gtest/gtest.h>

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes PatternBytes(size_t count) {
  Bytes bytes(count);
  // Since 7 is odd, 256 neighbouring indexes give all 256 values. The i / 256 term shifts each
  // block: index 0 gives 0, index 256 gives 1.
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<unsigned char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

Bytes PaddedText(const std::string& utf8, int utf16Units) {
  Bytes bytes = BytesOf(utf8);
  // A two-byte letter of one UTF-16 unit becomes four bytes, the last two zero.
  bytes.resize(static_cast<size_t>(4 * utf16Units), 0);
  return bytes;
}

KOVP2PMessageReceivedNotif* MessageNotification(const char* sender, char kind, const char* type,
                                                const Bytes& bytes) {
  auto* n = new KOVP2PMessageReceivedNotif;
  if (sender) n->setPeerName(KOVUnicodeString(sender));
  const KOVUnicodeString typeString(type);
  // Empty bytes are passed as a null pointer with count 0.
  n->setPayload(kind, type ? &typeString : nullptr, bytes.empty() ? nullptr : bytes.data(),
                static_cast<int>(bytes.size()));
  return n;
}

KOVP2PSessionNotif* SessionNotification(const char* peer, int eventCode, char sessionType) {
  auto* n = new KOVP2PSessionNotif;
  if (peer) n->setPeerName(KOVUnicodeString(peer));
  n->eventCode = eventCode;
  n->sessionType = sessionType;
  return n;
}
