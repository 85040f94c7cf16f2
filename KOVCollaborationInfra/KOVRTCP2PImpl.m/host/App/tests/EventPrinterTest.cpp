// The printed form of events: escaping of outside text, every parameter kind, the limits on
// long values, result codes, and the printer's subscription.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "EventPrinter.h"
#include "KOVRTCGroupImpl.h"
#include "KOVRTCUserImpl.h"

namespace {
using namespace std::string_literals;

KOVUnicodeString Units(std::u16string units) {
  return KOVUnicodeString(units.data(), static_cast<int>(units.size()));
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

// Builds messages as the module does: a C-heap array the message takes over.
class EventPrinterTest : public ::testing::Test {
 protected:
  static KOVRTCEventMessage* Message(const char* name, int session,
                                     std::initializer_list<KOVRTCParam*> params) {
    auto** array =
        static_cast<KOVRTCParam**>(std::malloc(sizeof(KOVRTCParam*) * (params.size() + 1)));
    unsigned int count = 0;
    for (KOVRTCParam* p : params) array[count++] = p;
    return new KOVRTCEventMessage(KOVString(name), session, array, count);
  }
  static KOVIRTCUser* User(const char* id, int status, const char* description) {
    return new KOVRTCUserImpl(KOVSysTSUnicodeString(id), KOVSysTSUnicodeString(id),
                              KOVSysTSUnicodeString(id), status,
                              KOVSysTSUnicodeString(description));
  }
  void SetUp() override {
    users_ = KOVRTCUserImpl::LiveCount();
    groups_ = KOVRTCGroupImpl::LiveCount();
  }
  // Describing a group takes references on its members; all of them must come back.
  void TearDown() override {
    EXPECT_EQ(KOVRTCUserImpl::LiveCount(), users_);
    EXPECT_EQ(KOVRTCGroupImpl::LiveCount(), groups_);
  }

 private:
  int users_ = 0, groups_ = 0;
};

TEST_F(EventPrinterTest, EveryKindWithItsValue) {
  KOVIRTCUser* bob = User("bob", 2, "in a \"call\"");
  KOVIRTCUser* carol = User("carol", 42, "");
  carol->SetDisplayName(KOVUnicodeString("Carol C."));
  KOVListPtrKOVIRTCUser members;
  members.Append(bob);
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
      KOVHostDescribeEvent(*m),
      "event Everything session=-3 (int 7, int -2147467263 (0x80004001), bool true, "
      "string \"s\", ts-string \"ts\", string list [\"a\\nb\"], "
      "user {id \"bob\", status 2 DoNotDisturb, description \"in a \\\"call\\\"\"}, user null, "
      "group {id \"friends\", name \"My friends\", users [\"bob\", \"carol\"]}, group null, "
      "user list [{id \"bob\", status 2 DoNotDisturb, description \"in a \\\"call\\\"\"}, null, "
      "{id \"carol\", display \"Carol C.\", status 42, description \"\"}], "
      "group list [{id \"friends\", name \"My friends\", users [\"bob\", \"carol\"]}, null], "
      "bytes 3 [00 7f ff], bytes 0 [])");
  m->Release();
  friends->Release();
  bob->Release();
  carol->Release();
}

TEST_F(EventPrinterTest, LongValuesAreCut) {
  KOVListValKOVUnicodeString names;
  for (int i = 1; i <= 12; ++i) names.Append(KOVUnicodeString(std::to_string(i).c_str()));
  unsigned char bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(i);
  KOVRTCEventMessage* m =
      Message("Long", 1, {new KOVRTCParam(names), new KOVRTCParam(KOVBinary(20, bytes))});
  EXPECT_EQ(KOVHostDescribeEvent(*m),
            "event Long session=1 (string list [\"1\", \"2\", \"3\", \"4\", \"5\", \"6\", \"7\", "
            "\"8\", \"9\", \"10\", 2 more], "
            "bytes 20 [00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ...])");
  m->Release();

  KOVRTCEventMessage* empty = Message("Nothing", 0, {});
  EXPECT_EQ(KOVHostDescribeEvent(*empty), "event Nothing session=0 ()");
  empty->Release();
}

TEST_F(EventPrinterTest, PrintsWhileSubscribedOnly) {
  std::ostringstream out;
  KOVRTCEventMessage* m = Message("Ping", 9, {new KOVRTCParam(1)});
  {
    KOVHostEventPrinter printer(out);
    EXPECT_EQ(KOVRTCEventMsgDispatcher::Dispatch(m), S_OK);
    EXPECT_EQ(KOVRTCEventMsgDispatcher::Dispatch(m), S_OK);
  }
  EXPECT_EQ(KOVRTCEventMsgDispatcher::Dispatch(m), S_OK);
  EXPECT_EQ(out.str(), "event Ping session=9 (int 1)\nevent Ping session=9 (int 1)\n");
  m->Release();
}
}  // namespace
