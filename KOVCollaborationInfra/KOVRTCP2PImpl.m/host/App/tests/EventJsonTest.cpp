// The JSON form of events: every parameter kind by position, users and groups as objects,
// codes with their meaning, and texts that are valid UTF-8 whatever they held.
#include <gtest/gtest.h>

#include <string>

#include "EventJson.h"
#include "EventPrinter.h"
#include "EventTestSupport.h"
#include "KOVRTCUtilities.h"

namespace {
using json = nlohmann::json;
using EventJsonTest = EventTest;

// Passes the length explicitly so that a zero inside the text does not end it. Building from
// UTF-16 units also allows a lone surrogate, which valid UTF-8 cannot express.
KOVUnicodeString Units(const std::u16string& units) {
  return KOVUnicodeString(units.data(), static_cast<int>(units.size()));
}

// The members of an event's record as an object's text, as the log writes them.
std::string RecordOf(const KOVRTCEventMessage& message) {
  std::string line, members;
  KOVHostJsonWriter json(members);
  KOVHostFormatEvent(message, line, &json);
  return "{" + members + "}";
}

// Through text and back, as a reader of the log gets it.
json RoundTrip(const KOVRTCEventMessage& message) { return json::parse(RecordOf(message)); }

TEST_F(EventJsonTest, EveryKindByPosition) {
  KOVIRTCUser* bob = User("bob", 2, "in a \"call\"");
  bob->SetDisplayName(KOVUnicodeString("Bob B."));
  KOVListPtrKOVIRTCUser members;
  members.Append(bob);
  members.Append(nullptr);
  KOVIRTCGroup* friends = new KOVRTCGroupImpl(KOVSysTSUnicodeString("friends"),
                                              KOVSysTSUnicodeString("My friends"), members, 0, 1);
  KOVListPtrKOVIRTCGroup groups;
  groups.Append(friends);
  KOVListValKOVUnicodeString names;
  names.Append(KOVUnicodeString("a\nb"));
  const unsigned char bytes[] = {0x00, 0x7f, 0xff};
  KOVRTCEventMessage* m = Message(
      "BuddyListUser", -3,
      {new KOVRTCParam(4), new KOVRTCParam(static_cast<int>(E_NOTIMPL)),
       new KOVRTCParam(static_cast<unsigned char>(1)), new KOVRTCParam(KOVUnicodeString("s")),
       new KOVRTCParam(KOVSysTSUnicodeString("ts")), new KOVRTCParam(names), new KOVRTCParam(bob),
       new KOVRTCParam(static_cast<KOVIRTCUser*>(nullptr)), new KOVRTCParam(friends),
       new KOVRTCParam(members), new KOVRTCParam(groups), new KOVRTCParam(KOVBinary(3, bytes)),
       new KOVRTCParam(KOVBinary())});
  const json bobJson = json::parse(R"({"id":"bob","user_id":"bob","name":"bob",
      "display_name":"Bob B.","status":2,"status_name":"DoNotDisturb",
      "description":"in a \"call\""})");
  const json friendsJson = {
      {"id", "friends"},    {"name", "My friends"},           {"public", false}, {"expanded", true},
      {"read_only", false}, {"users", json::array({bobJson})}};  // a group keeps no null
  const json expected = {
      {"event", "BuddyListUser"},
      {"session", -3},
      {"params", json::array({
                     {{"kind", "int"}, {"value", 4}, {"meaning", "not removed: not in the group"}},
                     {{"kind", "int"}, {"value", static_cast<int32_t>(E_NOTIMPL)}},
                     {{"kind", "bool"}, {"value", true}},
                     {{"kind", "string"}, {"value", "s"}},
                     {{"kind", "ts-string"}, {"value", "ts"}},
                     {{"kind", "string list"}, {"value", json::array({"a\nb"})}},
                     {{"kind", "user"}, {"value", bobJson}},
                     {{"kind", "user"}, {"value", nullptr}},
                     {{"kind", "group"}, {"value", friendsJson}},
                     {{"kind", "user list"}, {"value", json::array({bobJson, nullptr})}},
                     {{"kind", "group list"}, {"value", json::array({friendsJson})}},
                     {{"kind", "bytes"}, {"value", {{"count", 3}, {"hex", "007fff"}}}},
                     {{"kind", "bytes"}, {"value", {{"count", 0}, {"hex", ""}}}},
                 })},
  };
  EXPECT_EQ(RoundTrip(*m), expected);
  m->Release();
  friends->Release();
  bob->Release();
}

TEST_F(EventJsonTest, ParametersComeInTheCatalogueOrderOfKeys) {
  KOVRTCEventMessage* m = Message("Login", 1, {new KOVRTCParam(0)});
  EXPECT_EQ(RecordOf(*m),
            R"({"event":"Login","session":1,"params":[{"kind":"int","value":0,)"
            R"("meaning":"the local peer is up"}]})");
  m->Release();
}

TEST_F(EventJsonTest, AnyTextComesOutAsValidJson) {
  const struct {
    const char* name;
    KOVUnicodeString text;
    std::string value;
  } cases[] = {
      {"controls and quotes", KOVUnicodeString("a\n\"b\"\t\x01\x1b[2J\x7f\\"),
       "a\n\"b\"\t\x01\x1b[2J\x7f\\"},
      {"replacement character from a peer's bad bytes", KOVUnicodeString("x\xEF\xBF\xBDy"),
       "x\xEF\xBF\xBDy"},
      {"lone surrogate", Units(u"a\xD800"), "a\xEF\xBF\xBD"},
      {"embedded zero", Units(std::u16string(u"a\0b", 3)), std::string("a\0b", 3)},
      {"beyond the basic plane", Units(u"\U0001F600"), "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KOVRTCEventMessage* m =
        Message("InstantMessageReceived", 1, {new KOVRTCParam(KOVSysTSUnicodeString(c.text))});
    const std::string text = RecordOf(*m);
    m->Release();
    for (char byte : text) {
      EXPECT_GE(static_cast<unsigned char>(byte), 0x20) << "control bytes are escaped";
    }
    const json parsed = json::parse(text);  // throws on anything that is not JSON
    EXPECT_EQ(parsed["params"][0]["value"], c.value);
  }
}
TEST_F(EventJsonTest, TheRecordKeepsWhatTheLineCuts) {
  KOVListValKOVUnicodeString names;
  KOVListPtrKOVIRTCUser users;
  for (int i = 1; i <= 12; ++i) {
    names.Append(KOVUnicodeString(std::to_string(i).c_str()));
    users.Append(User(("u" + std::to_string(i)).c_str(), 0, ""));
  }
  KOVIRTCGroup* crowd = new KOVRTCGroupImpl(KOVSysTSUnicodeString("crowd"),
                                            KOVSysTSUnicodeString("crowd"), users, 0, 0);
  unsigned char bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(i);
  KOVRTCEventMessage* m =
      Message("Long", 1,
              {new KOVRTCParam(names), new KOVRTCParam(users), new KOVRTCParam(crowd),
               new KOVRTCParam(KOVBinary(20, bytes))});
  const json record = RoundTrip(*m);
  m->Release();
  crowd->Release();
  KOVRTCUtilities::Release(users);
  ASSERT_EQ(record["params"].size(), 4u);
  EXPECT_EQ(record["params"][0]["value"].size(), 12u);
  EXPECT_EQ(record["params"][0]["value"][11], "12");
  EXPECT_EQ(record["params"][1]["value"].size(), 12u);
  EXPECT_EQ(record["params"][1]["value"][11]["id"], "u12");
  EXPECT_EQ(record["params"][2]["value"]["users"].size(), 12u);
  EXPECT_EQ(record["params"][2]["value"]["users"][11]["id"], "u12");
  EXPECT_EQ(record["params"][3]["value"]["hex"], "000102030405060708090a0b0c0d0e0f10111213");
}

// Byte strings (notices, trace lines, what a person typed) are written as the JSON library
// writes them with its replacing error handler: each maximal ill-formed piece becomes U+FFFD.
TEST(KOVHostJsonWriter, BytesThatAreNotUtf8AreReplacedAsTheJsonLibraryDoes) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"plain with escapes", "a\"b\\c\n\t\x01\x1f\x7f"},
      {"well-formed beyond ASCII", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"stray continuation", "a\x80" "b"},
      {"byte that leads nothing", "\xC0\xAF\xFF"},
      {"truncated at the end", "x\xE2\x82"},
      {"truncated before ASCII", "\xE2\x82x"},
      {"surrogate", "\xED\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
      {"overlong", "\xE0\x80\xAF"},
      {"embedded zero", std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string written;
    KOVHostJsonWriter(written).Text(c.bytes);
    EXPECT_EQ(written, json(c.bytes).dump(-1, ' ', false, json::error_handler_t::replace));
  }
}
}  // namespace
