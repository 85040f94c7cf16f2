// Outside text in trace lines: one escaping for all of it, so that no name, description, type
// or payload can start a trace line of its own or send terminal and direction controls, while
// printable text, non-ASCII included, reads as it is.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FakePeerFixture.h"
#include "KOVP2PNotifications.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PTraceText.h"
#include "KOVRTCTrace.h"
#include "TrafficHelpers.h"

namespace {

// The default limit is the largest size_t, which means no limit in practice. The length comes from
// size(), so zero bytes inside the text are passed on as well.
std::string Escaped(const std::string& bytes, size_t limit = static_cast<size_t>(-1)) {
  return KOVRTCP2PEscapeForTrace(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                 limit);
}

TEST(TraceTextTest, ControlsAndMalformedBytesAreEscapedPrintableTextIsKept) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string traced;
  };
  // Some literals are split in two because a hex escape takes every hex digit that follows: "\x9f"
  // directly before "e" would be read as one longer escape. The row with a zero byte gives its
  // length, 5, because a string built from the pointer alone would end at the zero.
  const Case cases[] = {
      {"plain ASCII", "alice 42 ~!", "alice 42 ~!"},
      {"non-ASCII letters and signs",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
      {"line breaks, tab and backslash", "a\nb\rc\td\\e", "a\\nb\\rc\\td\\\\e"},
      {"escape sequence and delete", "\x1b[2J\x7f", "\\x1b[2J\\x7f"},
      {"zero and other ASCII controls", std::string("a\0b\x01\x1f", 5), "a\\x00b\\x01\\x1f"},
      {"C1 control (CSI, NEL)", "\xc2\x9b\xc2\x85", "\\u009b\\u0085"},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
      {"direction controls", "\xe2\x80\xae\xe2\x81\xa6\xe2\x80\x8f\xd8\x9c",
       "\\u202e\\u2066\\u200f\\u061c"},
      {"stray and invalid bytes", "\xff\x80\xfe", "\\xff\\x80\\xfe"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"character cut short", "ok\xe6\x97", "ok\\xe6\\x97"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Escaped(c.bytes), c.traced);
  }
}

// The limit counts input bytes, not the longer escaped output. "abc\ndef" has 7 bytes; a limit of
// 4 keeps "abc" and the line break, and the other 3 are reported as a count.
TEST(TraceTextTest, ALimitKeepsTheFirstBytesAndCountsTheRest) {
  EXPECT_EQ(Escaped("abc\ndef", 4), "abc\\n [3 more bytes]");
  // A character cut by the limit is shown byte by byte, like any incomplete one.
  EXPECT_EQ(Escaped("a\xc3\xa9z", 2), "a\\xc3 [2 more bytes]");
  // A limit equal to the length cuts nothing, so no count is added.
  EXPECT_EQ(Escaped("abc", 3), "abc");
}

TEST(TraceTextTest, AStringIsTracedWhole) {
  // The length is passed explicitly, so the zero unit is part of the string and must show up as
  // \x00 instead of ending the text.
  const char16_t zeroInside[] = {u'a', 0, u'b'};
  EXPECT_EQ(KOVRTCP2PTraceText(KOVUnicodeString(zeroInside, 3)), "a\\x00b");
  // Half of a surrogate pair has no UTF-8 form. The replacement character U+FFFD, bytes EF BF BD,
  // stands in for it and is printable, so it is not escaped.
  const char16_t loneSurrogate[] = {u'x', 0xD800};
  EXPECT_EQ(KOVRTCP2PTraceText(KOVUnicodeString(loneSurrogate, 2)), "x\xef\xbf\xbd");
  EXPECT_EQ(KOVRTCP2PTraceText(KOVUnicodeString("caf\xc3\xa9\n")), "caf\xc3\xa9\\n");
}

// A trace argument is escaped only for a line some sink wants, and then exactly as above.
TEST(TraceTextTest, AnArgumentIsEscapedOnlyForAWantedLine) {
  // The sink discards its lines; what matters is the mask, which asks for severity 3 only.
  const KOVRTCTrace::Sink previous =
      KOVRTCTrace::SetSink([](int, int, const std::string&) {}, KOVRTCTrace::SeverityBit(3));
  const KOVUnicodeString text("a\nb");
  // Severity 1 is not wanted by the sink, so the argument comes back empty and no escaping work is
  // spent on it.
  EXPECT_EQ(KOVRTCP2PTraceArg(1, 1, text), "");
  EXPECT_EQ(KOVRTCP2PTraceArg(1, 3, text), "a\\nb");
  // No TraceRecorder is at work in this test, so the earlier sink is put back by hand.
  KOVRTCTrace::SetSink(previous);
}

// Text that would forge a line, clear the screen and turn the rest of the line around.
const char kHostile[] = "x\nFAKE \x1b[2J\xe2\x80\xae";
// The same text after escaping: the line break, the escape character and U+202E turn into visible
// sequences, while the letters, spaces and "[2J" stay as they are.
const char kTraced[] = "x\\nFAKE \\x1b[2J\\u202e";

// Every trace of the module that prints outside text, fed hostile text. The local peer's
// name is hostile too, for the traces that print it.
class TracedOutsideTextTest : public FakePeerTest {
 protected:
  TracedOutsideTextTest() : FakePeerTest(9) {}
  void SetUp() override {
    FakePeerTest::SetUp();
    // The name is changed before Login, so the client logs in over a peer that already has the
    // hostile name.
    peer->name = KOVUnicodeString(kHostile);
    ASSERT_EQ(client->Login(kNone, kNone, kNone), S_OK);
    // Drops the lines written during setup, so tests see only those of their own calls.
    traces.Clear();
  }
  // MakeGroup hands the group back through its argument. The caller owns that reference and
  // releases it, as the rows below do.
  KOVIRTCGroup* Group(const KOVUnicodeString& id) {
    KOVIRTCGroup* group = nullptr;
    KOVRTCP2PDirectory::MakeGroup(id, group);
    return group;
  }
  // Works like Group: the caller releases the user.
  KOVIRTCUser* User(const KOVUnicodeString& id) {
    KOVIRTCUser* user = nullptr;
    KOVRTCP2PDirectory::MakeUser(id, user);
    return user;
  }
  // A template, so that setPeerName is called on the concrete notification type. The name set is
  // the local peer's own, which is why several expected lines say "for myself". The peer's Publish
  // also releases the notification.
  template <typename Notification>
  void Publish(Notification* notification) {
    notification->setPeerName(hostile);
    peer->Publish(notification);
  }

  const KOVUnicodeString kNone;
  const KOVUnicodeString hostile{kHostile};
};

// Each row performs one call and names the exact line it must write. The rows share one client, so
// buddy-list entries made by one row are still there for the next.
TEST_F(TracedOutsideTextTest, EveryTracedOutsideTextIsEscaped) {
  const std::string e = kTraced;
  struct Case {
    std::string line;  // the trace line expected
    std::function<void()> act;
    std::string alsoLine = std::string();  // a second one, when the call writes two
  };
  const Case cases[] = {
      {"KOVRTCClientP2PImpl::Login(" + e + ", ***, " + e + ")",
       [&] { client->Login(hostile, hostile, hostile); }},
      {"KOVRTCClientP2PImpl::ChangeMyStatus(2, " + e + ")",
       [&] { client->ChangeMyStatus(2, hostile); }},
      {"KOVRTCClientP2PImpl::AddPrivateGroupInBuddyList(" + e + ", " + e + ")",
       [&] { client->AddPrivateGroupInBuddyList(hostile, hostile); }, "Adding group(" + e + ")"},
      {"KOVRTCClientP2PImpl::AddPublicGroupInBuddyList(" + e + ", " + e + ")",
       [&] { client->AddPublicGroupInBuddyList(hostile, hostile); }},
      {"Renaming group(" + e + ")",
       [&] {
         client->AddPrivateGroupInBuddyList(hostile, hostile);
         KOVIRTCGroup* group = Group(hostile);
         client->RenameGroupInBuddyList(group, KOVUnicodeString("renamed"));
         group->Release();
       }},
      {"Removing group(" + e + ")",
       [&] {
         // The row before renamed a group of this name, so one is added again here instead of
         // relying on what that row left.
         client->AddPrivateGroupInBuddyList(hostile, hostile);
         KOVIRTCGroup* group = Group(hostile);
         client->RemoveGroupFromBuddyList(group);
         group->Release();
       }},
      {"Adding user(" + e + ")",
       [&] {
         KOVListValKOVUnicodeString names;
         names.Append(KOVUnicodeString("bob"));  // one that is not the local user
         names.Append(hostile);
         KOVIRTCGroup* group = Group(KOVUnicodeString("~"));
         // The same list goes in for both list arguments, which keeps their sizes equal.
         client->AddUsersInBuddyListGroup(names, names, group);
         group->Release();
       }},
      {"KOVRTCClientP2PImpl::RenameUserInBuddyList(" + e + ")",
       [&] {
         KOVIRTCUser* user = User(hostile);
         client->RenameUserInBuddyList(user, KOVUnicodeString("~"), KOVUnicodeString("B"));
         user->Release();
       }},
      {"Renaming user(" + e + ")",
       [&] {
         // The user is added to the group first, because the line expected here reports the rename
         // itself and not just the call, as the row above does.
         KOVListValKOVUnicodeString names;
         names.Append(hostile);
         KOVIRTCGroup* group = Group(KOVUnicodeString("~"));
         client->AddUsersInBuddyListGroup(names, names, group);
         group->Release();
         KOVIRTCUser* user = User(hostile);
         client->RenameUserInBuddyList(user, KOVUnicodeString("~"), KOVUnicodeString("B"));
         user->Release();
       }},
      {"KOVRTCClientP2PImpl::ResolveAllMatchedUsers(" + e + ")",
       [&] { client->ResolveAllMatchedUsers(hostile); }},
      {"KOVRTCClientP2PImpl::RequestGroupContent(" + e + ", " + e + ")",
       [&] { client->RequestGroupContent(hostile, hostile); }},
      {"KOVRTCClientP2PImpl::RemoveWatchList(" + e + ")",
       [&] { client->RemoveWatchList(hostile); }},
      {"KOVRTCClientP2PImpl::SendTypedData() for service " + e,
       [&] { client->SendTypedData(hostile, kNone, hostile, kNone, nullptr, 0); }},
      {"Peer Birth for  : " + e, [&] { Publish(new KOVP2PPeerBirthNotif); }},
      {"Peer Death for myself : " + e, [&] { Publish(new KOVP2PPeerDeathNotif); }},
      {"ClosePeer for myself : " + e, [&] { Publish(new KOVP2PClosePeerNotif); }},
      {"Peer status change for myself : " + e, [&] { Publish(new KOVP2PChangeStatusNotif); }},
      {"Message type is " + e,
       [&] {
         // The sender is plain "bob", so the type is the only hostile text. The message goes
         // straight to the peer because the fixture's Publish would overwrite the sender.
         auto* message = MessageNotification("bob", '1', kHostile, BytesOf("x"));
         peer->Publish(message);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Without this, a line left by an earlier row could satisfy the check.
    traces.Clear();
    c.act();
    // Contains compares whole lines, so extra text before or after the expected line fails too.
    EXPECT_TRUE(traces.Contains(c.line));
    if (!c.alsoLine.empty()) {
      EXPECT_TRUE(traces.Contains(c.alsoLine)) << c.alsoLine;
    }
    // Beyond the expected line, every other line the call wrote is searched for a raw line break,
    // carriage return, escape character or U+202E.
    for (const std::string& line : traces.Texts()) {
      EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
      EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos) << line;
    }
  }
}

// A non-empty second string is shown as a fixed ***, so neither its text nor its length can be
// read from the trace. A lone line break counts as non-empty, and an empty string leaves the place
// blank.
TEST_F(TracedOutsideTextTest, TheSecondLoginStringShowsOnlyWhetherThereWasOne) {
  struct Case {
    const char* second;
    const char* line;
  };
  const Case cases[] = {
      {"s3cret", "KOVRTCClientP2PImpl::Login(me, ***, host)"},
      {"", "KOVRTCClientP2PImpl::Login(me, , host)"},
      {"\n", "KOVRTCClientP2PImpl::Login(me, ***, host)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    traces.Clear();
    client->Login(KOVUnicodeString("me"), KOVUnicodeString(c.second), KOVUnicodeString("host"));
    EXPECT_TRUE(traces.Contains(c.line));
    // Looks at every line the login wrote, not just the one that prints its arguments.
    for (const std::string& line : traces.Texts()) {
      EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
  }
}

}  // namespace
