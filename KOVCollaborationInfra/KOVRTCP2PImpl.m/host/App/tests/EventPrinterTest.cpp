// The printed form of events: escaping of outside text, every parameter kind, the limits on
// long values, codes with their meaning, and result codes.
#include <gtest/gtest.h>

#include "EventPrinter.h"
#include "EventTestSupport.h"

namespace {
using namespace std::string_literals;

// The length goes in beside the pointer, so a zero unit is part of the text and not its end:
// u"a\0b"s arrives as three units. Building from UTF-16 units also lets a case hold half of a
// surrogate pair, which well-formed UTF-8 cannot carry.
KOVUnicodeString Units(std::u16string units) {
  return KOVUnicodeString(units.data(), static_cast<int>(units.size()));
}

// The printed line of `message`. It is made in the same pass as the log's record, when one is
// wanted: the line must be the same either way.
std::string LineOf(const KOVRTCEventMessage& message) {
  std::string alone, beside, record;
  KOVHostJsonWriter json(record);
  KOVHostFormatEvent(message, alone, nullptr);
  // Both calls start from empty strings, so the comparison sees whole lines. What the writer puts
  // in `record` is not looked at here; it is there to make the formatter take its other path.
  KOVHostFormatEvent(message, beside, &json);
  EXPECT_EQ(alone, beside) << "the line changes when a record is made with it";
  return alone;
}

TEST(KOVHostQuote, EscapesWhatCouldBreakALineAndKeepsTheRest) {
  const struct {
    const char* name;
    KOVUnicodeString text;
    const char* quoted;
  } cases[] = {
      {"empty", KOVUnicodeString(), "\"\""},
      {"plain", KOVUnicodeString("alice"), "\"alice\""},
      {"quote and backslash", KOVUnicodeString("a\"b\\c"), "\"a\\\"b\\\\c\""},
      {"line breaks and tab", KOVUnicodeString("1\n2\r3\t4"), "\"1\\n2\\r3\\t4\""},
      {"embedded zero", Units(u"a\0b"s), "\"a\\x00b\""},
      {"escape and DEL", Units(u"\x1b[2J\x7f"), "\"\\x1b[2J\\x7f\""},
      {"C1 control", Units(u"a\u0085b"), "\"a\\u0085b\""},
      {"Latin-1 and beyond", KOVUnicodeString("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"),
       "\"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\""},
      {"surrogate pair", Units(u"\U0001F600"), "\"\xF0\x9F\x98\x80\""},
      {"lone high surrogate",
       Units(u"a\xD800"
             u"b"),
       "\"a\\ud800b\""},
      {"lone low surrogate at the end", Units(u"a\xDC00"), "\"a\\udc00\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KOVHostQuote(c.text), c.quoted);
  }
}

TEST(KOVHostDescribeResult, PrintsEightHexDigitsAndKnownNames) {
  // A code without a known name ends after its digits, as 0x8007000E does, and small codes are
  // padded, so 1 gives 0x00000001. The cast is needed because 0x8007000E is above the largest
  // signed 32-bit value, and braces refuse a narrowing conversion.
  const struct {
    HRESULT hr;
    const char* line;
  } cases[] = {
      {S_OK, "Op -> 0x00000000 (S_OK)"},
      {E_NOTIMPL, "Op -> 0x80004001 (E_NOTIMPL)"},
      {E_FAIL, "Op -> 0x80004005 (E_FAIL)"},
      {E_INVALIDARG, "Op -> 0x80070057 (E_INVALIDARG)"},
      {static_cast<HRESULT>(0x8007000E), "Op -> 0x8007000E"},
      {1, "Op -> 0x00000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(KOVHostDescribeResult("Op", c.hr), c.line);
  }
}

using EventPrinterTest = EventTest;

TEST_F(EventPrinterTest, EveryKindWithItsValue) {
  // User() gives bob the same text for its identifier and both names, and the expected line shows
  // no display name for him. Carol's is changed below, so hers is printed.
  KOVIRTCUser* bob = User("bob", 2, "in a \"call\"");
  KOVIRTCUser* carol = User("carol", 42, "");
  carol->SetDisplayName(KOVUnicodeString("Carol C."));
  KOVListPtrKOVIRTCUser members;
  members.Append(bob);
  // The null entry is on purpose: the user list must print it as null, while the group made from
  // the same list shows just bob and carol.
  members.Append(nullptr);
  members.Append(carol);
  KOVIRTCGroup* friends = new KOVRTCGroupImpl(KOVSysTSUnicodeString("friends"),
                                              KOVSysTSUnicodeString("My friends"), members, 0, 1);
  KOVListPtrKOVIRTCGroup groups;
  groups.Append(friends);
  groups.Append(nullptr);
  KOVListValKOVUnicodeString names;
  names.Append(KOVUnicodeString("a\nb"));
  const unsigned char bytes[] = {0x00, 0x7f, 0xff};

  // The casts on nullptr pick the user or the group constructor; a bare nullptr would not say
  // which kind is meant. E_NOTIMPL goes in as a plain int and comes out as -2147467263 with its
  // hex form beside it, while 7 has none.
  KOVRTCEventMessage* m = Message(
      "Everything", -3,
      {new KOVRTCParam(7), new KOVRTCParam(static_cast<int>(E_NOTIMPL)),
       new KOVRTCParam(static_cast<unsigned char>(1)), new KOVRTCParam(KOVUnicodeString("s")),
       new KOVRTCParam(KOVSysTSUnicodeString("ts")), new KOVRTCParam(names), new KOVRTCParam(bob),
       new KOVRTCParam(static_cast<KOVIRTCUser*>(nullptr)), new KOVRTCParam(friends),
       new KOVRTCParam(static_cast<KOVIRTCGroup*>(nullptr)), new KOVRTCParam(members),
       new KOVRTCParam(groups), new KOVRTCParam(KOVBinary(3, bytes)),
       new KOVRTCParam(KOVBinary())});
  EXPECT_EQ(
      LineOf(*m),
      "event Everything session=-3 (int 7, int -2147467263 (0x80004001), bool true, "
      "string \"s\", ts-string \"ts\", string list [\"a\\nb\"], "
      "user {id \"bob\", status 2 DoNotDisturb, description \"in a \\\"call\\\"\"}, user null, "
      "group {id \"friends\", name \"My friends\", users [\"bob\", \"carol\"]}, group null, "
      "user list [{id \"bob\", status 2 DoNotDisturb, description \"in a \\\"call\\\"\"}, null, "
      "{id \"carol\", display \"Carol C.\", status 42, description \"\"}], "
      "group list [{id \"friends\", name \"My friends\", users [\"bob\", \"carol\"]}, null], "
      "bytes 3 [00 7f ff], bytes 0 [])");
  // The message goes first, then the test's own references. TearDown compares the live counts with
  // those from SetUp, so a Release left out for the group or a user fails the test there.
  m->Release();
  friends->Release();
  bob->Release();
  carol->Release();
}

// Twelve strings print as the first ten and "2 more"; twenty bytes print as the first sixteen, 00
// to 0f, and "...". The full byte count stands before the bracket, so the cut does not hide the
// real size.
TEST_F(EventPrinterTest, LongValuesAreCut) {
  KOVListValKOVUnicodeString names;
  for (int i = 1; i <= 12; ++i) names.Append(KOVUnicodeString(std::to_string(i).c_str()));
  unsigned char bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(i);
  KOVRTCEventMessage* m =
      Message("Long", 1, {new KOVRTCParam(names), new KOVRTCParam(KOVBinary(20, bytes))});
  EXPECT_EQ(LineOf(*m),
            "event Long session=1 (string list [\"1\", \"2\", \"3\", \"4\", \"5\", \"6\", \"7\", "
            "\"8\", \"9\", \"10\", 2 more], "
            "bytes 20 [00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ...])");
  m->Release();

  KOVRTCEventMessage* empty = Message("Nothing", 0, {});
  EXPECT_EQ(LineOf(*empty), "event Nothing session=0 ()");
  empty->Release();
}

TEST_F(EventPrinterTest, CodesPrintWithTheirMeaning) {
  // The meaning depends on the event's name as well as the number: 1 is "the local peer closed"
  // for Login and "not found" for GroupContent. A number without a known meaning, such as 42 or 9,
  // and an event without codes, such as Other, print the bare number.
  const struct {
    const char* event;
    int code;
    const char* line;
  } cases[] = {
      {"BuddyListGroup", 3,
       "event BuddyListGroup session=1 (int 3 (not added: that identifier exists), int 3)"},
      {"BuddyListUser", 4,
       "event BuddyListUser session=1 (int 4 (not removed: not in the group), "
       "int 4)"},
      {"Login", 1, "event Login session=1 (int 1 (the local peer closed), int 1)"},
      {"GroupContent", 1, "event GroupContent session=1 (int 1 (not found), int 1)"},
      {"MyStatusChanged", 2, "event MyStatusChanged session=1 (int 2 (DoNotDisturb), int 2)"},
      {"MyStatusChanged", 42, "event MyStatusChanged session=1 (int 42, int 42)"},
      {"BuddyListGroup", 9, "event BuddyListGroup session=1 (int 9, int 9)"},
      {"Other", 3, "event Other session=1 (int 3, int 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Only the first parameter of these events is a code; the second stays a plain number.
    KOVRTCEventMessage* m = Message(c.event, 1, {new KOVRTCParam(c.code), new KOVRTCParam(c.code)});
    EXPECT_EQ(LineOf(*m), c.line);
    m->Release();
  }
  // For Session the code is the second parameter, so 2 gets its meaning and 7 stays plain. The
  // third shows the hex form of a small negative number: -5 is 0xFFFFFFFB in 32 bits.
  KOVRTCEventMessage* session =
      Message("Session", 1, {new KOVRTCParam(7), new KOVRTCParam(2), new KOVRTCParam(-5)});
  EXPECT_EQ(LineOf(*session),
            "event Session session=1 (int 7, int 2 (data), int -5 (0xFFFFFFFB))");
  session->Release();
}

TEST(KOVHostUnnamedOperation, SaysThePositionAndThatItHasNoName) {
  EXPECT_EQ(KOVHostUnnamedOperation(23), "operation 23 (unnamed)");
  // The made-up name has to work as the operation name of a result line too.
  EXPECT_EQ(KOVHostDescribeResult(KOVHostUnnamedOperation(1), S_OK),
            "operation 1 (unnamed) -> 0x00000000 (S_OK)");
}
}  // namespace
