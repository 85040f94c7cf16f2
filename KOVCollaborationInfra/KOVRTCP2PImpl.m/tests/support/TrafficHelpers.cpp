#include "TrafficHelpers.h"

#include <gtest/gtest.h>

ExpectedParam IntParam(int value) { return {KOVRTCParamKind::Int, value, {}, {}, true}; }
ExpectedParam BoolParam(bool value) { return {KOVRTCParamKind::Bool, value ? 1 : 0, {}, {}, true}; }
ExpectedParam StringParam(const std::string& text) {
  return {KOVRTCParamKind::String, 0, text, {}, true};
}
ExpectedParam TSStringParam(const std::string& text) {
  return {KOVRTCParamKind::TSString, 0, text, {}, true};
}
ExpectedParam BytesParam(const Bytes& bytes) {
  return {KOVRTCParamKind::Bytes, 0, {}, bytes, true};
}
ExpectedParam UserParam(const std::string& id) {
  return {KOVRTCParamKind::User, 0, id, {}, !id.empty()};
}

void ExpectEvent(const RecordedEvent& event, const std::string& name, int sessionId,
                 const std::vector<ExpectedParam>& params) {
  EXPECT_EQ(event.name, name);
  EXPECT_EQ(event.sessionId, sessionId) << name;
  ASSERT_EQ(event.params.size(), params.size()) << name;
  for (size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(name + " parameter " + std::to_string(i + 1));
    const ExpectedParam& want = params[i];
    const ParamSnapshot& got = event.params[i];
    ASSERT_EQ(KOVRTCParamKindName(got.kind), std::string(KOVRTCParamKindName(want.kind)));
    switch (want.kind) {
      case KOVRTCParamKind::Int:
      case KOVRTCParamKind::Bool:
        EXPECT_EQ(got.number, want.number);
        break;
      case KOVRTCParamKind::String:
      case KOVRTCParamKind::TSString:
        EXPECT_EQ(got.text, want.text);
        break;
      case KOVRTCParamKind::Bytes:
        EXPECT_EQ(got.bytes.size(), want.bytes.size());
        EXPECT_TRUE(got.bytes == want.bytes);
        break;
      case KOVRTCParamKind::User:
        EXPECT_EQ(got.user.present, want.present);
        if (want.present) {
          EXPECT_EQ(got.user.id, want.text);
          EXPECT_EQ(got.user.userId, want.text);
          EXPECT_EQ(got.user.name, want.text);
        }
        break;
      default:
        ADD_FAILURE() << "no comparison for this kind";
        break;
    }
  }
}

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes PatternBytes(size_t count) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<unsigned char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

Bytes PaddedText(const std::string& utf8, int utf16Units) {
  Bytes bytes = BytesOf(utf8);
  bytes.resize(static_cast<size_t>(4 * utf16Units), 0);
  return bytes;
}

KOVP2PMessageReceivedNotif* MessageNotification(const char* sender, char kind, const char* type,
                                                const Bytes& bytes) {
  auto* n = new KOVP2PMessageReceivedNotif;
  if (sender) n->setPeerName(KOVUnicodeString(sender));
  const KOVUnicodeString typeString(type);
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
