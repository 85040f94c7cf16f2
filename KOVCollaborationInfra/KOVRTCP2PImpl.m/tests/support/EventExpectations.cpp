/*
 * Builds expected event parameters and compares them with recorded ones. Each builder sets the
 * kind and just the fields that ExpectEvent reads for that kind, so a new kind needs both a
 * builder and a case in the switch.
 */
#include "EventExpectations.h"

#include <gtest/gtest.h>

namespace {
ExpectedParam Of(KOVRTCParamKind kind) {
  ExpectedParam p;
  p.kind = kind;
  return p;
}
}  // namespace

ExpectedParam IntParam(int value) {
  ExpectedParam p = Of(KOVRTCParamKind::Int);
  p.number = value;
  return p;
}
ExpectedParam BoolParam(bool value) {
  ExpectedParam p = Of(KOVRTCParamKind::Bool);
  // Kept as 1 or 0 in `number`, which lets bools share the comparison of ints.
  p.number = value ? 1 : 0;
  return p;
}
ExpectedParam StringParam(const std::string& text) {
  ExpectedParam p = Of(KOVRTCParamKind::String);
  p.text = text;
  return p;
}
ExpectedParam TSStringParam(const std::string& text) {
  ExpectedParam p = Of(KOVRTCParamKind::TSString);
  p.text = text;
  return p;
}
ExpectedParam BytesParam(const Bytes& bytes) {
  ExpectedParam p = Of(KOVRTCParamKind::Bytes);
  p.bytes = bytes;
  return p;
}
ExpectedParam UserParam(const std::string& id) {
  ExpectedParam p = Of(KOVRTCParamKind::User);
  p.text = id;
  p.present = !id.empty();
  return p;
}
ExpectedParam StringListParam(const std::vector<std::string>& texts) {
  ExpectedParam p = Of(KOVRTCParamKind::StringList);
  p.texts = texts;
  return p;
}

void ExpectEvent(const RecordedEvent& event, const std::string& name, int sessionId,
                 const std::vector<ExpectedParam>& params) {
  EXPECT_EQ(event.name, name);
  EXPECT_EQ(event.sessionId, sessionId) << name;
  // Stops here on a mismatch, since the loop indexes the recorded parameters by the expected
  // count.
  ASSERT_EQ(event.params.size(), params.size()) << name;
  for (size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(name + " parameter " + std::to_string(i + 1));
    const ExpectedParam& want = params[i];
    const ParamSnapshot& got = event.params[i];
    // Compared by name so that a failure prints readable kinds. A mismatch ends the check, as the
    // values of different kinds are not comparable.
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
      case KOVRTCParamKind::StringList:
        EXPECT_EQ(got.texts, want.texts);
        break;
      case KOVRTCParamKind::Bytes:
        // The size check reports both lengths on failure, while the content check only says that
        // the bytes differ.
        EXPECT_EQ(got.bytes.size(), want.bytes.size());
        EXPECT_TRUE(got.bytes == want.bytes);
        break;
      case KOVRTCParamKind::User:
        EXPECT_EQ(got.user.present, want.present);
        // For an expected null user there is nothing more to compare. Otherwise one text must
        // match all three fields.
        if (want.present) {
          EXPECT_EQ(got.user.id, want.text);
          EXPECT_EQ(got.user.userId, want.text);
          EXPECT_EQ(got.user.name, want.text);
        }
        break;
      default:
        // A kind without a case fails the test instead of passing unchecked.
        ADD_FAILURE() << "no comparison for this kind";
        break;
    }
  }
}
