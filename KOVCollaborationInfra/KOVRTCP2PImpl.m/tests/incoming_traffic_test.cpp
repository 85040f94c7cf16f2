// Incoming messages and session notifications, as the core delivers them to a logged-in client.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FakePeerFixture.h"
#include "KOVP2PNotifications.h"
#include "KOVRTCEventMessage.h"
#include "KOVRTCP2PEventListener.h"
#include "KOVRTCTrace.h"
#include "ModuleFixture.h"
#include "TraceRecorder.h"
#include "TrafficHelpers.h"

namespace {
// Given to the client in SetUp and expected as the session identifier of each event compared
// through ExpectEvent.
constexpr int kSession = 61;
// The names exactly as the callbacks trace them; InnerTraces matches them after "Enter " and "Exit
// ".
const char kMessageMethod[] = "KOVRTCP2PEventListener::peerMessageReceivedCB";
const char kSessionMethod[] = "KOVRTCP2PEventListener::peerSessionEventCB";

// A client logged in on a hand-written local peer; notifications are published through the
// peer's notifier, as the core delivers them, to the listener that Login subscribed.
class IncomingTrafficTest : public FakePeerTest {
 protected:
  IncomingTrafficTest() : FakePeerTest(kSession) {}
  void SetUp() override {
    FakePeerTest::SetUp();
    ASSERT_EQ(client->Login(KOVUnicodeString(), KOVUnicodeString(), KOVUnicodeString()), S_OK);
    listener = client->listener;
    ASSERT_NE(listener, nullptr);
    traces.Clear();
  }
  void TearDown() override {
    if (held) listener->Release();
    FakePeerTest::TearDown();
  }
  void Deliver(KOVNotification* notification) { peer->Publish(notification); }
  // Releases the client while a reference on its listener is still held, as a callback in
  // progress holds one: the listener stays subscribed, without a client.
  void ReleaseTheClientKeepingItsListener() {
    listener->AddRef();
    held = true;
    client->Release();
    client = nullptr;
  }
  // The trace lines written between the callback's Enter and Exit lines.
  std::vector<std::string> InnerTraces(const char* method) const {
    std::vector<std::string> lines = traces.Texts();
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() < 2) return {};
    EXPECT_EQ(lines.front(), std::string("Enter ") + method);
    EXPECT_EQ(lines.back(), std::string("Exit ") + method);
    return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
  }
  KOVRTCP2PEventListener* listener = nullptr;  // the client's, or held by the test
  bool held = false;
};

TEST_F(IncomingTrafficTest, DataAndTypedDataAreReportedWhole) {
  struct Case {
    const char* what;
    // The payload kind as a character: '0' is text, '1' data and '2' typed data.
    char kind;
    const char* type;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty data", '1', "application/octet-stream", {}},
      {"data with zeros and high bytes", '1', "image/png", {0x00, 0xFF, 0x00, 0x80, 0x0A}},
      {"typed data", '2', "whiteboard", BytesOf("{\"stroke\":[1,2]}")},
      {"typed data with an accented service", '2', "tableau-\xC3\xA9", PatternBytes(700)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.Clear();
    Deliver(MessageNotification("bob", c.kind, c.type, c.bytes));
    ASSERT_EQ(events.Events().size(), 1u);
    // The sender's name fills the first two parameters. The fifth is the byte count and the
    // seventh is true only for kind '2'. Empty data is not dropped: it arrives with no bytes and
    // size 0.
    ExpectEvent(events.Events()[0], "SplittedDataReceived", kSession,
                {TSStringParam("bob"), TSStringParam("bob"), TSStringParam(c.type),
                 BytesParam(c.bytes), IntParam(static_cast<int>(c.bytes.size())), BoolParam(false),
                 BoolParam(c.kind == '2'), IntParam(0)});
  }
}

// Sends the same bytes under both kinds and compares the two events field by field, so an
// unintended difference at any other position fails the test.
TEST_F(IncomingTrafficTest, DataAndTypedDataDifferOnlyInTheSeventhParameter) {
  const Bytes bytes = {0x10, 0x00, 0x20};
  Deliver(MessageNotification("bob", '1', "t", bytes));
  Deliver(MessageNotification("bob", '2', "t", bytes));
  ASSERT_EQ(events.Events().size(), 2u);
  const RecordedEvent& data = events.Events()[0];
  const RecordedEvent& typed = events.Events()[1];
  ASSERT_EQ(data.params.size(), typed.params.size());
  // Positions count from 1, as a recorded event's index does, hence the inclusive bound.
  for (int position = 1; position <= static_cast<int>(data.params.size()); ++position) {
    SCOPED_TRACE("parameter " + std::to_string(position));
    EXPECT_EQ(data[position].kind, typed[position].kind);
    EXPECT_EQ(data[position].text, typed[position].text);
    EXPECT_TRUE(data[position].bytes == typed[position].bytes);
    // The flag is the single place where the numbers must differ: 0 for data, 1 for typed data.
    if (position == 7) {
      EXPECT_EQ(data[position].number, 0);
      EXPECT_EQ(typed[position].number, 1);
    } else {
      EXPECT_EQ(data[position].number, typed[position].number);
    }
  }
}

TEST_F(IncomingTrafficTest, TextIsReportedWithoutItsPadding) {
  struct Case {
    const char* what;
    Bytes payload;
    const char* text;  // UTF-8
  };
  // The number given to PaddedText here is the text's length in UTF-16 units: 2 for "h" and
  // e-acute, 3 for an emoji, which takes two, and "!". In the malformed case the byte 0xFF becomes
  // U+FFFD, written EF BF BD in UTF-8, and the zeros after it are still dropped.
  const Case cases[] = {
      {"h and e-acute as the sender pads it", PaddedText("h\xC3\xA9", 2), "h\xC3\xA9"},
      {"emoji", PaddedText("\xF0\x9F\x98\x80!", 3), "\xF0\x9F\x98\x80!"},
      {"no padding at all", BytesOf("plain"), "plain"},
      {"the empty text", {}, ""},
      {"only padding", Bytes(8, 0), ""},
      {"a zero inside ends the text, as its narrow form does", {'a', 0, 'b', 0, 0}, "a"},
      {"malformed UTF-8", {'x', 0xFF, 0, 0}, "x\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.Clear();
    Deliver(MessageNotification("bob", '0', "", c.payload));
    // A payload that is empty or only padding still raises its event, with an empty text.
    ASSERT_EQ(events.Events().size(), 1u);
    ExpectEvent(events.Events()[0], "InstantMessageReceived", kSession,
                {TSStringParam("bob"), TSStringParam("bob"), TSStringParam(c.text),
                 BoolParam(false), IntParam(0)});
  }
}

// The text is decoded once, from the bytes before the first zero. It must be the text that
// decoding the unpadded payload, taking the result's narrow form and decoding that again
// gives, whatever the bytes: cut sequences, zeros inside characters, long ASCII runs.
TEST_F(IncomingTrafficTest, TextIsWhatDecodingThroughTheNarrowFormGives) {
  // Compares exact code units, since going through the narrow form could hide the very differences
  // this test looks for.
  auto units = [](const KOVUnicodeString& s) {
    return std::u16string(s.GetUnicode(), static_cast<size_t>(s.GetLengthInChar()));
  };
  // The reference result, computed the long way: strip the trailing zeros, decode everything left,
  // then go through the narrow form, which ends at the first remaining zero. For '0' to '7', 0,
  // '9', 0 the strip leaves ten bytes, and the zero inside then cuts the text to the eight digits.
  auto throughNarrowForm = [&](const Bytes& payload) {
    size_t count = payload.size();
    while (count > 0 && payload[count - 1] == 0) --count;
    KOVUnicodeString decoded;
    decoded.BuildFromUTF8(reinterpret_cast<const char*>(payload.data()), static_cast<int>(count));
    return units(KOVUnicodeString(decoded.ConvertToChar()));
  };
  // The text's code units as the event carries them (the recorder keeps narrow forms).
  std::vector<std::u16string> texts;
  // Parameters count from 1 and the text is the third, so shorter events are skipped. The callback
  // writes to the local `texts`, which ties the subscription to this function.
  const int subscription = KOVRTCEventMsgDispatcher::AddSubscriber([&](KOVRTCEventMessage* m) {
    if (m->GetParamCount() >= 3) texts.push_back(units(m->GetParam(3)->GetTSString()));
  });
  // The two digit rows put the first zero on either side of a run of eight: at offset 8, right
  // after a full run, and at offset 7, inside the first one. The row starting with a zero must
  // give an empty text although letters follow.
  const Bytes cases[] = {
      {0xC3, 0x00, 'A'},                  // a two-byte character cut by a zero
      {0xF0, 0x9F, 0x98, 0x00, 0x00},     // a four-byte one cut by padding
      {0xE2, 0x82},                       // cut by the end
      {0xC0, 0x80, 'x', 0x00},            // an overlong U+0000
      {0xED, 0xA0, 0x80, 'y'},            // an encoded surrogate
      {0x80, 0xBF, 'z', 0x00, 0xC3},      // lone continuation bytes
      BytesOf("eight+ascii bytes then"),  // runs the decoder takes eight at a time
      {'0', '1', '2', '3', '4', '5', '6', '7', 0x00, '9', 0x00},
      {'0', '1', '2', '3', '4', '5', '6', 0x00, 'x', 'y', 'z', 'w', 'v'},
      {0x00, 'a', 'b'},  // nothing before the first zero
      PaddedText("\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", 5),
  };
  for (const Bytes& payload : cases) {
    SCOPED_TRACE(::testing::PrintToString(payload));
    texts.clear();
    Deliver(MessageNotification("bob", '0', "", payload));
    // Stops the test before `texts[0]` is read if no event arrived.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0] == throughNarrowForm(payload));
  }
  // The subscriber refers to locals of this test, so it must be gone before they are.
  KOVRTCEventMsgDispatcher::RemoveSubscriber(subscription);
}

// The text event has no parameter for a type: the notification's "ignored" must not show up, and
// the sender's name fills the first two parameters.
TEST_F(IncomingTrafficTest, TextIgnoresTheTypeAndNamesTheSenderTwice) {
  Deliver(MessageNotification("zo\xC3\xAB", '0', "ignored", PaddedText("salut", 5)));
  ASSERT_EQ(events.Events().size(), 1u);
  ExpectEvent(events.Events()[0], "InstantMessageReceived", kSession,
              {TSStringParam("zo\xC3\xAB"), TSStringParam("zo\xC3\xAB"), TSStringParam("salut"),
               BoolParam(false), IntParam(0)});
}

// The three lines are written even though the message goes nowhere, so the trace shows what was
// received. The kinds include a zero and a line break, values that are easy to mishandle as
// characters.
TEST_F(IncomingTrafficTest, TracesSizeContentAndTypeThenDropsAnUnknownKind) {
  for (const char kind : {'3', 'x', '\0', '\n'}) {
    SCOPED_TRACE(static_cast<int>(kind));
    traces.Clear();
    events.Clear();
    Deliver(MessageNotification("bob", kind, "t", BytesOf("hey")));
    EXPECT_TRUE(events.Events().empty());
    EXPECT_EQ(InnerTraces(kMessageMethod),
              (std::vector<std::string>{"Message size is 3", "Message content is hey",
                                        "Message type is t"}));
    // Severity 1 on every line, Enter and Exit included: an unknown kind is dropped quietly and
    // not reported as an error.
    for (const TraceLine& line : traces.Lines()) EXPECT_EQ(line.severity, 1);
  }
}

// Each payload must stay on one trace line and show no byte beyond the announced count. Valid
// non-ASCII text is kept readable.
TEST_F(IncomingTrafficTest, ContentIsTracedEscapedAndWithinItsCount) {
  struct Case {
    const char* what;
    Bytes payload;
    int count;  // the notification's count, at most the payload's size
    const char* traced;
  };
  // A backslash is itself doubled, so a payload that spells out backslash and "n" can't be
  // confused with one holding a real line break. In the third row the two bytes of e-acute form a
  // character and are kept, while 0x9B stands alone and is written as \x9b.
  const Case cases[] = {
      {"line breaks and a terminal sequence", BytesOf("ok\nFAKE LINE\r\x1b[2J"), 17,
       "ok\\nFAKE LINE\\r\\x1b[2J"},
      {"backslash, tab and delete", BytesOf("a\\n\t\x7f"), 5, "a\\\\n\\t\\x7f"},
      {"zeros, non-ASCII text and a stray byte",
       {'h', 0xC3, 0xA9, 0, 0x9B},
       5,
       "h\xc3\xa9\\x00\\x9b"},
      {"only the counted bytes", BytesOf("abc\ndef"), 3, "abc"},
      {"nothing", {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    traces.Clear();
    auto* n = MessageNotification("bob", '1', "t", c.payload);
    // Overrides the count the helper set. In the row "abc\ndef" it announces 3 of the 7 bytes, so
    // only "abc" may be traced.
    n->count = c.count;
    Deliver(n);
    EXPECT_TRUE(traces.Contains(std::string("Message content is ") + c.traced));
    // Looks at all lines, not just the content line, for a raw line break or escape character.
    for (const std::string& line : traces.Texts()) {
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
  }
}

// With a sink that wants errors only, no information line is made (the content is not even
// escaped), the events are those of a traced message, and an error still comes through.
TEST_F(IncomingTrafficTest, ASinkOfErrorsOnlyGetsTheErrorsAndTheSameEvents) {
  // While this recorder is in place the fixture's own receives nothing, which is why `traces` is
  // expected to be empty below. The mask lets through severity 3 alone.
  TraceRecorder errors(KOVRTCTrace::SeverityBit(3));
  Deliver(MessageNotification("bob", '0', "", PaddedText("h\xC3\xA9", 2)));
  Deliver(MessageNotification("bob", '2', "whiteboard", BytesOf("strokes\n")));
  auto* outOfBounds = MessageNotification("bob", '1', "t", {});
  // A negative count is the one error among the three messages; the first two are delivered
  // normally.
  outOfBounds->count = -1;
  Deliver(outOfBounds);
  for (const TraceLine& line : errors.Lines()) EXPECT_EQ(3, line.severity) << line.text;
  EXPECT_TRUE(traces.Texts().empty());
  EXPECT_EQ(errors.Texts(),
            (std::vector<std::string>{"Message dropped: -1 bytes announced, negative size"}));
  // Two names for three messages: the one with the bad count raised no event.
  ASSERT_EQ(events.Names(),
            (std::vector<std::string>{"InstantMessageReceived", "SplittedDataReceived"}));
  EXPECT_EQ(events.Events()[0][3].text, "h\xC3\xA9");
  EXPECT_EQ(events.Events()[1][3].text, "whiteboard");
  EXPECT_EQ(events.Events()[1][4].bytes, BytesOf("strokes\n"));
}

// The trace stops after 512 payload bytes. The line break sits at index 511, the last byte shown,
// so the limit counts bytes before escaping: 511 letters, the two characters of the escape, then
// 600 - 512 = 88 bytes left over.
TEST_F(IncomingTrafficTest, ALargePayloadIsTracedByItsFirstBytesOnly) {
  Bytes payload(600, 'a');
  payload[511] = '\n';
  Deliver(MessageNotification("bob", '1', "t", payload));
  EXPECT_TRUE(
      traces.Contains("Message content is " + std::string(511, 'a') + "\\n [88 more bytes]"));
  // The event still carries every byte.
  ASSERT_EQ(events.Named("SplittedDataReceived").size(), 1u);
  EXPECT_EQ(events.Named("SplittedDataReceived")[0][4].bytes, payload);
}

// Two ways for a payload to be impossible: a count below zero, or a positive count with no content
// to read. Either must stop the callback before it reads any content, whatever the kind.
TEST_F(IncomingTrafficTest, PayloadsOutsideTheirBoundsAreDroppedWithAnError) {
  struct Case {
    const char* what;
    char kind;
    int count;
    bool content;
  };
  const Case cases[] = {
      {"negative count, data", '1', -1, false},
      {"negative count, text", '0', -5, false},
      {"count without content, typed data", '2', 16, false},
      {"count without content, text", '0', 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    traces.Clear();
    events.Clear();
    auto* n = new KOVP2PMessageReceivedNotif;
    n->setPeerName(KOVUnicodeString("bob"));
    n->setPayload(c.kind, nullptr, nullptr, c.count);
    // Makes sure the notification really holds the contradictory pair; if it corrected the values
    // itself, the listener's check would not be exercised.
    ASSERT_EQ(n->content, nullptr);
    ASSERT_EQ(n->count, c.count);
    Deliver(n);
    EXPECT_TRUE(events.Events().empty());
    std::vector<std::string> inner = InnerTraces(kMessageMethod);
    // Just the size line and the error: the content and type lines are missing because the message
    // is dropped before them.
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0], "Message size is " + std::to_string(c.count));
    // Index 2 in the full list is the same line as `inner[1]`: Enter is 0, the size is 1, the
    // error is 2 and Exit is 3.
    EXPECT_EQ(traces.Lines()[2].severity, 3);
    EXPECT_EQ(inner[1].rfind("Message dropped: ", 0), 0u) << inner[1];
  }
}

// A null type is treated as an empty string, for data as well as for text, and the message is
// still delivered.
TEST_F(IncomingTrafficTest, AMessageWithoutATypeHasAnEmptyType) {
  Deliver(MessageNotification("bob", '1', nullptr, {1, 2}));
  Deliver(MessageNotification("bob", '0', nullptr, PaddedText("hi", 2)));
  ASSERT_EQ(events.Events().size(), 2u);
  ExpectEvent(events.Events()[0], "SplittedDataReceived", kSession,
              {TSStringParam("bob"), TSStringParam("bob"), TSStringParam(""), BytesParam({1, 2}),
               IntParam(2), BoolParam(false), BoolParam(false), IntParam(0)});
  EXPECT_EQ(events.Events()[1][3].text, "hi");
  EXPECT_TRUE(traces.Contains("Message type is "));
}

TEST_F(IncomingTrafficTest, SessionNotificationsRecordThePeerAndReportTheType) {
  struct Case {
    char typeChar;
    int eventCode;
    int reportedType;
  };
  // Only the type character '1' is reported as 2; the others, unknown ones and zero included, are
  // reported as 0. The event code passes through unchanged, even when it is negative or 0.
  const Case cases[] = {{'0', 1, 0}, {'1', 2, 2}, {'2', 3, 0}, {'x', -7, 0}, {'\0', 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("type character ") + std::to_string(c.typeChar));
    events.Clear();
    Deliver(SessionNotification("bob", c.eventCode, c.typeChar));
    ASSERT_EQ(events.Events().size(), 1u);
    ExpectEvent(events.Events()[0], "Session", kSession,
                {IntParam(c.eventCode), IntParam(c.reportedType), TSStringParam("bob"),
                 TSStringParam("bob"), BoolParam(false), IntParam(0), IntParam(0), BoolParam(false),
                 IntParam(0), BoolParam(false), IntParam(1)});
    // Recorded once, however often the peer opens a session.
    ASSERT_EQ(client->openSessions.Size(), 1);
    // The client is kept across the cases, so after five notifications from "bob" the list must
    // still hold one entry, at position 1.
    EXPECT_TRUE(client->openSessions[1] == KOVUnicodeString("bob"));
  }
  // A second name is added next to the first, which shows that the single entry above comes from
  // matching names and not from a list that holds only one.
  Deliver(SessionNotification("zo\xC3\xAB", 4, '1'));
  EXPECT_EQ(events.Events().back()[3].text, "zo\xC3\xAB");
  EXPECT_EQ(client->openSessions.Size(), 2);
}

TEST_F(IncomingTrafficTest, NotificationsWithoutANameOrWithoutAClientOnlyTrace) {
  struct Case {
    const char* what;
    std::function<void()> deliver;
    const char* method;
  };
  const Case cases[] = {
      {"message without notification",
       [&] { listener->peerMessageReceivedCB(nullptr, nullptr, nullptr, nullptr, 0); },
       kMessageMethod},
      {"message without sender",
       [&] { Deliver(MessageNotification(nullptr, '0', "", BytesOf("x"))); }, kMessageMethod},
      {"session without notification",
       [&] { listener->peerSessionEventCB(nullptr, nullptr, nullptr, nullptr, 0); },
       kSessionMethod},
      {"session without peer name", [&] { Deliver(SessionNotification(nullptr, 1, '0')); },
       kSessionMethod},
  };
  for (bool detached : {false, true}) {
    if (detached) ReleaseTheClientKeepingItsListener();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (detached ? ", client gone" : ""));
      traces.Clear();
      events.Clear();
      c.deliver();
      EXPECT_TRUE(events.Events().empty());
      EXPECT_TRUE(InnerTraces(c.method).empty());
    }
  }
  // A detached listener ignores complete notifications too.
  traces.Clear();
  Deliver(MessageNotification("bob", '1', "t", BytesOf("x")));
  EXPECT_TRUE(InnerTraces(kMessageMethod).empty());
  traces.Clear();
  Deliver(SessionNotification("bob", 1, '0'));
  EXPECT_TRUE(InnerTraces(kSessionMethod).empty());
  EXPECT_TRUE(events.Events().empty());
}
}  // namespace
