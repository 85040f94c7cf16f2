// The group list's byte form: what a stored buddy list looks like, what comes back from it,
// and that a damaged or cut form restores nothing at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "KOVRTCStreamer.h"
#include "RTCObjectTestSupport.h"

namespace kovrtc_test {
namespace {

// What a user or group carries in the byte form, exactly (code units, not narrow text).
struct UserView {
  std::u16string id, userId, name, displayName;
  // Status and status description have no place in this view because the byte form does not carry
  // them.
  bool operator==(const UserView& o) const {
    return id == o.id && userId == o.userId && name == o.name && displayName == o.displayName;
  }
};
struct GroupView {
  std::u16string id, name;
  int isPublic, expanded, readOnly;
  std::vector<UserView> users;
  bool operator==(const GroupView& o) const {
    return id == o.id && name == o.name && isPublic == o.isPublic && expanded == o.expanded &&
           readOnly == o.readOnly && users == o.users;
  }
};
// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of GroupView; without it a failed comparison would print raw bytes.
void PrintTo(const GroupView& g, std::ostream* os) {
  *os << "group " << KOVUnicodeString(g.id.data(), int(g.id.size())).ConvertToChar() << " \""
      << KOVUnicodeString(g.name.data(), int(g.name.size())).ConvertToChar() << "\" flags "
      << g.isPublic << g.expanded << g.readOnly << ", " << g.users.size() << " users";
}

// The length comes from the string object and not from a terminator, so a U+0000 inside the text
// is kept.
std::u16string Units(const KOVUnicodeString& s) {
  return std::u16string(s.GetUnicode(), static_cast<size_t>(s.GetLengthInChar()));
}
KOVSysTSUnicodeString TS(const std::u16string& units) {
  return KOVSysTSUnicodeString(units.data(), static_cast<int>(units.size()));
}

// Positions in the lists count from 1. A larger `from` skips groups that were in the list before:
// with from = 2, views[0] describes groups[2].
std::vector<GroupView> View(const KOVListPtrKOVIRTCGroup& groups, int from = 1) {
  std::vector<GroupView> views;
  for (int i = from; i <= groups.Size(); ++i) {
    KOVIRTCGroup* g = groups[i];
    GroupView v{Units(g->GetId()), Units(g->GetName()), g->IsPublic(),
                g->IsExpanded(),   g->IsReadOnly(),     {}};
    // GetUsers adds a reference per member. The texts are copied into the view first and the
    // references given back afterwards, so a view holds no objects and stays valid when the groups
    // are gone.
    KOVListPtrKOVIRTCUser users;
    g->GetUsers(users);
    for (int u = 1; u <= users.Size(); ++u) {
      v.users.push_back({Units(users[u]->GetId()), Units(users[u]->GetUserId()),
                         Units(users[u]->GetName()), Units(users[u]->GetDisplayName())});
    }
    KOVRTCUtilities::Release(users);
    views.push_back(v);
  }
  return views;
}

// Takes the bytes as numbers because a plain string literal would end at the first zero byte when
// turned into a std::string.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Runs one complete stream and returns its bytes. EndStream hands over a C-heap buffer that the
// caller must free; a null buffer becomes an empty string.
std::string Stream(const KOVListPtrKOVIRTCGroup& groups) {
  KOVThrStreamer streamer;
  EXPECT_EQ(S_OK, streamer.BeginStream());
  EXPECT_EQ(S_OK, KOVRTCStreamer::StreamListOfGroups(groups, streamer));
  int size = -1;
  unsigned char* buffer = streamer.EndStream(&size);
  // The bytes are copied before the buffer is freed. The size counts only when there is a buffer,
  // and free accepts null.
  std::string bytes(reinterpret_cast<char*>(buffer), buffer ? static_cast<size_t>(size) : 0);
  std::free(buffer);
  return bytes;
}

// Unstreams `bytes` into `groups`; `unread` receives what the streamer has left after.
HRESULT Unstream(const std::string& bytes, KOVListPtrKOVIRTCGroup& groups,
                 size_t* unread = nullptr) {
  KOVThrStreamer streamer;
  EXPECT_EQ(S_OK, streamer.BeginUnstream(reinterpret_cast<const unsigned char*>(bytes.data()),
                                         static_cast<int>(bytes.size())));
  // The result is kept and not checked here, so that the unstream is closed in the failing case
  // too and the caller decides what was expected.
  HRESULT hr = KOVRTCStreamer::UnstreamListOfGroups(groups, streamer);
  // This has to be read before EndUnstream, after which Remaining answers 0 whatever was left.
  if (unread) *unread = streamer.Remaining();
  EXPECT_EQ(S_OK, streamer.EndUnstream());
  return hr;
}

// Holds the list that the tests stream. original_ owns one reference to each group appended to it,
// so a test hands its groups over and does not release them itself.
class GroupListTest : public LiveObjectsTest {
 protected:
  void TearDown() override {
    // The groups go before the base class's TearDown, and they take their references to the users
    // with them.
    ReleaseGroups(original_);
    LiveObjectsTest::TearDown();
  }

  // Three groups: one user in two of them, display names that differ from names, text in
  // several scripts and an emoji, a group without users, and mixed flags.
  void BuildSampleList() {
    // Each user gets one reference from NewUser. The groups take their own, so the test's are
    // dropped at the end and the users then live exactly as long as the groups that hold them.
    KOVIRTCUser* ann = NewUser("u1", "ann@example.org", "Ann", "Annie \xE2\x9D\xA4");
    KOVIRTCUser* bob = NewUser("u2", "bob", "Bob", "Bob");
    KOVIRTCUser* jose = NewUser("u3", "jos\xC3\xA9", "Jos\xC3\xA9",
                                "Jos\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
    // The form ends inside a user, so that truncations cut a string of a user too.
    original_.Append(NewGroup("g1", "Friends", {ann, bob}, 1, 1, 0));
    // The last three arguments are public, expanded and read-only. No two of the three groups have
    // the same combination, so a mix-up of flags or groups shows.
    original_.Append(NewGroup("g2", "Empty \xF0\x9F\x98\x80", {}, 1, 0, 1));
    original_.Append(NewGroup("g3", "\xE6\x97\xA5\xE6\x9C\xAC", {ann, jose}, 0, 1, 1));
    ann->Release();
    bob->Release();
    jose->Release();
  }

  KOVListPtrKOVIRTCGroup original_;
};

// One group "G" (public, read-only) with one user, and its form written out by hand.
const char* const kOneGroupForm =
    "KOVG\x01\x00"
    "\x01\x00\x00\x00"               // one group
    "\x01\x00\x00\x00g"              // identifier
    "\x01\x00\x00\x00G"              // name
    "\x01\x00\x01"                   // public, not expanded, read-only
    "\x01\x00\x00\x00"               // one user
    "\x01\x00\x00\x00i"              // identifier
    "\x01\x00\x00\x00u"              // user identifier
    "\x01\x00\x00\x00n"              // name
    "\x03\x00\x00\x00\x64\xC3\xA9";  // display name "dé"
// The sum follows the lines of the form: 49 bytes, where each text counts four bytes of length
// plus its own bytes, 4 + 3 = 7 for the display name. It must be given explicitly, as strlen would
// stop at the zero byte after the version's 1. Change it together with the form.
const size_t kOneGroupFormSize = 6 + 4 + 5 + 5 + 3 + 4 + 5 + 5 + 5 + 7;

TEST_F(GroupListTest, FormIsLittleEndianAndLengthPrefixed) {
  KOVIRTCUser* user = NewUser("i", "u", "n", "d\xC3\xA9");
  original_.Append(NewGroup("g", "G", {user}, 1, 0, 1));
  user->Release();
  // Compares against bytes written by hand, since a round trip alone would not notice a change of
  // the format that writer and reader share.
  EXPECT_EQ(std::string(kOneGroupForm, kOneGroupFormSize), Stream(original_));

  KOVListPtrKOVIRTCGroup none;
  // Even an empty list has a form, ten bytes: the four letters, two bytes of version and a group
  // count of zero in four.
  EXPECT_EQ(Bytes({'K', 'O', 'V', 'G', 1, 0, 0, 0, 0, 0}), Stream(none));
}

TEST_F(GroupListTest, RoundTripRestoresGroupsUsersAndFlagsAsNewObjects) {
  BuildSampleList();
  const std::string bytes = Stream(original_);

  KOVListPtrKOVIRTCGroup restored;
  // A group already in the list shows that restored groups are appended behind it. Its reference
  // stays the test's, so it is released separately below.
  KOVIRTCGroup* existing = NewGroup("g0", "Already there", {});
  restored.Append(existing);
  // Starts at a value that cannot be mistaken for success, so the 0 below must come from the
  // streamer.
  size_t unread = 99;
  ASSERT_EQ(S_OK, Unstream(bytes, restored, &unread));
  EXPECT_EQ(0u, unread);
  ASSERT_EQ(1 + original_.Size(), restored.Size());
  EXPECT_EQ(existing, restored[1]);
  // The view of the restored list starts at 2 to leave out the group that was there before.
  EXPECT_EQ(View(original_), View(restored, 2));

  for (int i = 2; i <= restored.Size(); ++i) {
    SCOPED_TRACE(Narrow(restored[i]->GetId()));
    // Restored group i corresponds to original i - 1, because of the extra group in front. The
    // objects must be new ones, not the originals.
    EXPECT_NE(original_[i - 1], restored[i]);
    EXPECT_EQ(1u, RefCount(restored[i]));  // the list's reference only
    KOVListPtrKOVIRTCUser users;
    restored[i]->GetUsers(users);
    for (int u = 1; u <= users.Size(); ++u) {
      EXPECT_EQ(2u, RefCount(users[u]));  // the group's and the one GetUsers added
      // Status and description are not in the form, so a restored user starts as absent with an
      // empty description, whatever the original had.
      EXPECT_EQ(KovRTCUserStatus_Absent, users[u]->GetStatus());
      EXPECT_TRUE(users[u]->GetStatusDescription().IsEmpty());
    }
    KOVRTCUtilities::Release(users);
  }
  // The user in two groups comes back as one object per group.
  KOVListPtrKOVIRTCUser inFriends, inJapanese;
  // Position 2 is "g1" and position 4 is "g3", the two groups that have ann as their first member.
  restored[2]->GetUsers(inFriends);
  restored[4]->GetUsers(inJapanese);
  EXPECT_EQ("u1", Narrow(inFriends[1]->GetId()));
  EXPECT_EQ("u1", Narrow(inJapanese[1]->GetId()));
  EXPECT_NE(inFriends[1], inJapanese[1]);
  KOVRTCUtilities::Release(inFriends);
  KOVRTCUtilities::Release(inJapanese);

  // Taking the group out of the list does not release it, hence the explicit Release. What is left
  // must stream to the very bytes it came from.
  restored.RemovePosition(1);
  existing->Release();
  EXPECT_EQ(bytes, Stream(restored));
  ReleaseGroups(restored);
}

TEST_F(GroupListTest, EveryFlagCombinationAndTextRoundTrips) {
  // The third argument of the U+0000 text gives its length, as the literal would otherwise end
  // after "a". The 70000 units of the last text exceed 65535, so a length cut to 16 bits would
  // show.
  const std::u16string texts[] = {
      u"",
      u"plain",
      u"\u00e9",        // é
      u"\u65e5\u672c",  // 日本
      u"\U0001F600",    // an emoji: two code units
      u"a\u00e9\u65e5\U0001F600z",
      std::u16string(u"a\0b", 3),   // U+0000 inside survives the form
      std::u16string(70000, u'x'),  // longer than a 16-bit length could say
  };
  int mask = 0;
  for (const std::u16string& text : texts) {
    // The suffixes make the four texts of a user differ from each other even when `text` is empty,
    // so swapped fields cannot go unnoticed.
    auto* user = new KOVRTCUserImpl(TS(text), TS(text + u"-uid"), TS(text + u"-name"), 0,
                                    KOVSysTSUnicodeString());
    user->SetDisplayName(TS(text + u"-shown"));
    KOVListPtrKOVIRTCUser users;
    users.Append(user);
    // Eight texts, eight flag combinations.
    auto* group =
        new KOVRTCGroupImpl(TS(u"id-" + text), TS(text), users, mask & 1, (mask >> 1) & 1);
    // Bit 0 of the mask is public, bit 1 expanded, bit 2 read-only. The sixth text has mask 5,
    // binary 101: public and read-only but not expanded. A text added or removed changes which
    // combinations are covered.
    group->SetIsReadOnly((mask >> 2) & 1);
    ++mask;
    // The group took its own reference when it was constructed, so the test's can go.
    user->Release();
    original_.Append(group);
  }

  KOVListPtrKOVIRTCGroup restored;
  ASSERT_EQ(S_OK, Unstream(Stream(original_), restored));
  EXPECT_EQ(View(original_), View(restored));
  ReleaseGroups(restored);
}

TEST_F(GroupListTest, EmptyListAndNullEntries) {
  KOVListPtrKOVIRTCGroup restored;
  // An empty list restores with S_OK and adds nothing, which sets it apart from an empty byte
  // string, which is refused.
  ASSERT_EQ(S_OK, Unstream(Stream(original_), restored));
  EXPECT_EQ(0, restored.Size());

  // Null entries are skipped: the form is that of the list without them.
  KOVIRTCUser* user = NewUser("i", "u", "n", "d\xC3\xA9");
  KOVIRTCGroup* group = NewGroup("g", "G", {user}, 1, 0, 1);
  user->Release();
  original_.Append(nullptr);
  original_.Append(group);
  original_.Append(nullptr);
  // The group count in the form must be 1 although the list has three entries, so the writer has
  // to count the non-null groups and not use the size of the list.
  EXPECT_EQ(std::string(kOneGroupForm, kOneGroupFormSize), Stream(original_));
}

TEST_F(GroupListTest, MalformedUtf8IsReadAsReplacementAndThenStaysFixed) {
  std::string form(kOneGroupForm, kOneGroupFormSize);
  // Offset 19 is 6 bytes of header + 4 of group count + 5 of identifier + 4 of name length. The
  // length stays 1, so only the text is damaged and the structure remains valid.
  form[19] = '\xFF';  // the group name "G" becomes a byte that starts no character
  KOVListPtrKOVIRTCGroup restored;
  ASSERT_EQ(S_OK, Unstream(form, restored));
  ASSERT_EQ(1, restored.Size());
  EXPECT_EQ(u"\uFFFD", Units(restored[1]->GetName()));

  const std::string once = Stream(restored);
  // The single byte 0xFF has become U+FFFD, so the form grows from 49 to 51 bytes.
  EXPECT_EQ(form.size() + 2, once.size());  // U+FFFD takes three bytes
  KOVListPtrKOVIRTCGroup again;
  ASSERT_EQ(S_OK, Unstream(once, again));
  // From the second pass on nothing changes any more: the replacement character is itself valid
  // UTF-8.
  EXPECT_EQ(once, Stream(again));
  ReleaseGroups(restored);
  ReleaseGroups(again);
}

// Unstreams `bytes` into a list that already holds one group, and checks that it fails with
// E_FAIL leaving the list, the streamer and the live objects as they were.
void ExpectRefused(const std::string& bytes) {
  // Counts are compared with those at the start and not with zero, because the caller's own list
  // may be alive during the check.
  const int usersBefore = KOVRTCUserImpl::LiveCount();
  const int groupsBefore = KOVRTCGroupImpl::LiveCount();
  KOVListPtrKOVIRTCGroup groups;
  KOVIRTCGroup* existing = NewGroup("g0", "Already there", {});
  groups.Append(existing);
  size_t unread = 0;
  EXPECT_EQ(E_FAIL, Unstream(bytes, groups, &unread));
  // A reader that fails halfway has to return to where it began: all bytes must still be there,
  // not just those behind the damage.
  EXPECT_EQ(bytes.size(), unread) << "a refused form is not consumed";
  ASSERT_EQ(1, groups.Size());
  EXPECT_EQ(existing, groups[1]);
  existing->Release();
  // Users and groups restored before the damage was met must have been released again; one that
  // leaked would raise these counts.
  EXPECT_EQ(usersBefore, KOVRTCUserImpl::LiveCount());
  EXPECT_EQ(groupsBefore, KOVRTCGroupImpl::LiveCount());
}

TEST_F(GroupListTest, EveryTruncationIsRefused) {
  BuildSampleList();
  const std::string bytes = Stream(original_);
  // The lengths run from 0 to one byte short of the whole, so the cut falls inside the header, the
  // counts, the lengths, the texts and the flags in turn.
  for (size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE("first " + std::to_string(length) + " of " + std::to_string(bytes.size()));
    ExpectRefused(bytes.substr(0, length));
  }
}

TEST_F(GroupListTest, DamagedFormsAreRefused) {
  const std::string valid(kOneGroupForm, kOneGroupFormSize);
  // Offsets into kOneGroupForm.
  enum { kVersion = 4, kGroupCount = 6, kIdLength = 10, kFlags = 20, kUserCount = 23 };
  // The display name's length field is at 49 - 7 = 42. It is the last one in the form, with just
  // its three bytes of text behind it.
  const size_t kLastLength = kOneGroupFormSize - 7;  // the display name's
  // Writes the value with its lowest byte first, as the form does: 2 becomes 02 00 00 00.
  auto put32 = [](std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  struct Case {
    const char* label;
    std::function<void(std::string&)> damage;
  };
  // Some cases fail only further on. An identifier length of 2 takes in the first byte of the
  // name's length, so that length is then read from 00 00 00 'G' as 0x47000000, far past the end.
  // Version 257 sets only the high byte and shows that both are read. Counts set too low leave
  // bytes over, and the form has to end with the list.
  const Case cases[] = {
      {"magic, first byte", [](std::string& s) { s[0] = 'k'; }},
      {"magic, last byte", [](std::string& s) { s[3] = 'H'; }},
      {"version 0", [](std::string& s) { s[kVersion] = 0; }},
      {"version 2", [](std::string& s) { s[kVersion] = 2; }},
      {"version 257", [](std::string& s) { s[kVersion + 1] = 1; }},
      {"group count one more", [&](std::string& s) { put32(s, kGroupCount, 2); }},
      {"group count 0 with a group after it", [&](std::string& s) { put32(s, kGroupCount, 0); }},
      {"group count huge", [&](std::string& s) { put32(s, kGroupCount, 0xFFFFFFFFu); }},
      {"identifier length past the end", [&](std::string& s) { put32(s, kIdLength, 0x7FFFFFFF); }},
      {"identifier length one more", [&](std::string& s) { put32(s, kIdLength, 2); }},
      {"last length one more than remains", [&](std::string& s) { put32(s, kLastLength, 4); }},
      {"public flag 2", [](std::string& s) { s[kFlags] = 2; }},
      {"read-only flag 0xFF", [](std::string& s) { s[kFlags + 2] = '\xFF'; }},
      {"user count one more", [&](std::string& s) { put32(s, kUserCount, 2); }},
      {"user count huge", [&](std::string& s) { put32(s, kUserCount, 0x10000000u); }},
      {"user count 0 with a user after it", [&](std::string& s) { put32(s, kUserCount, 0); }},
      {"one trailing byte", [](std::string& s) { s.push_back('\0'); }},
      {"a second list after it", [&](std::string& s) { s += valid; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case damages a fresh copy, so the damages do not add up.
    std::string damaged = valid;
    c.damage(damaged);
    ExpectRefused(damaged);
  }
}

// A group whose member list cannot be read.
class UnreadableGroup : public KOVRTCGroupImpl {
 public:
  UnreadableGroup()
      : KOVRTCGroupImpl(KOVSysTSUnicodeString("bad"), KOVSysTSUnicodeString("Bad"),
                        KOVListPtrKOVIRTCUser(), 0, 0) {}
  // Fails with a code other than E_FAIL, so a test can see that the streamer passes on the group's
  // own result.
  HRESULT GetUsers(KOVListPtrKOVIRTCUser&) const override { return E_NOTIMPL; }
};

TEST_F(GroupListTest, StreamingWritesNothingWhenAGroupFailsOrNoStreamIsOpen) {
  BuildSampleList();
  // The failing group comes last, after three that can be written, so there is something to take
  // back.
  original_.Append(new UnreadableGroup);
  KOVThrStreamer streamer;
  // Without an open stream the call fails with E_FAIL before the unreadable group matters; once a
  // stream is open, that group's E_NOTIMPL comes through.
  EXPECT_EQ(E_FAIL, KOVRTCStreamer::StreamListOfGroups(original_, streamer));

  ASSERT_EQ(S_OK, streamer.BeginStream());
  EXPECT_EQ(E_NOTIMPL, KOVRTCStreamer::StreamListOfGroups(original_, streamer));
  int size = -1;
  // Null and size 0 mean that not even the header stayed in the stream.
  EXPECT_EQ(nullptr, streamer.EndStream(&size));
  EXPECT_EQ(0, size);
}

// The buddy list is streamed into the vector the repository hands over: whatever the vector
// held, it ends with exactly the form, written in the room it had when that was enough (a
// text is encoded in room for its longest form, so "enough" is a little more than the form),
// and without much more room than that, which the repository would keep; a failing group
// leaves it empty.
TEST_F(GroupListTest, StreamingIntoAVectorWritesTheFormInTheRoomItHad) {
  BuildSampleList();
  const std::string expected = Stream(original_);
  const struct {
    const char* name;
    std::vector<unsigned char> before;
    size_t room;
  } cases[] = {
      {"empty, no room", {}, 0},
      {"shorter, with room", {1, 2, 3}, expected.size() + 100},
      {"with far too much room", {}, 4 * expected.size()},
      {"longer", std::vector<unsigned char>(expected.size() + 50, 0xAB), 0},
      {"too little room", {}, expected.size() / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes = c.before;
    bytes.reserve(c.room);
    const unsigned char* room = bytes.data();
    const bool roomEnough =
        bytes.capacity() >= expected.size() + 50 && bytes.capacity() < 2 * expected.size();
    KOVThrStreamer streamer;
    ASSERT_EQ(S_OK, streamer.BeginStream(bytes));
    ASSERT_EQ(E_FAIL, streamer.BeginStream(bytes)) << "a stream is open";
    ASSERT_EQ(S_OK, KOVRTCStreamer::StreamListOfGroups(original_, streamer));
    int size = -1;
    EXPECT_EQ(nullptr, streamer.EndStream(&size));
    EXPECT_EQ(static_cast<int>(expected.size()), size);
    EXPECT_EQ(expected, std::string(bytes.begin(), bytes.end()));
    if (roomEnough) {
      EXPECT_EQ(room, bytes.data()) << "written where it was, not moved";
    }
    EXPECT_LE(bytes.capacity(), expected.size() + expected.size() / 16 + 256)
        << "room to spare given back";
  }
  std::vector<unsigned char> bytes = {9, 9, 9};
  original_.Append(new UnreadableGroup);
  KOVThrStreamer streamer;
  ASSERT_EQ(S_OK, streamer.BeginStream(bytes));
  EXPECT_EQ(E_NOTIMPL, KOVRTCStreamer::StreamListOfGroups(original_, streamer));
  int size = -1;
  EXPECT_EQ(nullptr, streamer.EndStream(&size));
  EXPECT_EQ(0, size);
  EXPECT_TRUE(bytes.empty());
}

// Restored users share one text among the fields that are equal in the form: each field must
// still come back exactly, and a later change to one field or one user touch nothing else.
TEST_F(GroupListTest, UsersWithEqualTextsRoundTripAndChangeApart) {
  struct Case {
    const char* id;
    const char* userId;
    const char* name;
    const char* displayName;
  };
  // The rows vary which fields are equal: all of them, all empty, three of four, two of four, and
  // equal texts beyond ASCII. "a" and "ab" share a beginning, and "ab", "cd" and "ba" have equal
  // lengths, so neither a prefix nor a length may pass for equality.
  const Case cases[] = {
      {"same", "same", "same", "same"},
      {"", "", "", ""},
      {"id", "id", "other", "id"},
      {"id", "other", "id", "third"},
      {"J\xC3\xA9", "J\xC3\xA9", "J\xC3\xA9", "Jo"},
      {"a", "ab", "a", "a"},
      {"ab", "cd", "ab", "ba"},
  };
  std::vector<KOVIRTCUser*> users;
  for (const Case& c : cases) users.push_back(NewUser(c.id, c.userId, c.name, c.displayName));
  // The same user objects go into both groups, so the form holds each of them twice and restoring
  // yields separate objects.
  original_.Append(NewGroup("g1", "One", users));
  original_.Append(NewGroup("g2", "Two", users));
  for (KOVIRTCUser* u : users) u->Release();

  KOVListPtrKOVIRTCGroup restored;
  ASSERT_EQ(S_OK, Unstream(Stream(original_), restored));
  ASSERT_EQ(View(original_), View(restored));

  KOVListPtrKOVIRTCUser first, second;
  restored[1]->GetUsers(first);
  restored[2]->GetUsers(second);
  // Only the display name of the first user in the first group changes; the three other fields had
  // the same text and must keep it.
  first[1]->SetDisplayName(KOVUnicodeString("renamed"));
  // GetId returns a string by value. Changing that string in place must not reach the user, even
  // if both share storage inside.
  KOVUnicodeString id = first[1]->GetId();
  id.ToLower();
  id.BuildFromUTF8("changed", 7);
  EXPECT_EQ("same", Narrow(first[1]->GetId()));
  EXPECT_EQ("same", Narrow(first[1]->GetUserId()));
  EXPECT_EQ("same", Narrow(first[1]->GetName()));
  EXPECT_EQ("renamed", Narrow(first[1]->GetDisplayName()));
  EXPECT_EQ("same", Narrow(second[1]->GetDisplayName())) << "the same user in another group";
  KOVRTCUtilities::Release(first);
  KOVRTCUtilities::Release(second);
  ReleaseGroups(restored);
}

// The form is written in place into the streamer's growing buffer: a group that fails late,
// after the buffer has grown several times, leaves exactly what was there before the list.
TEST_F(GroupListTest, AFailureAfterTheBufferGrewLeavesWhatWasWrittenBefore) {
  std::vector<KOVIRTCUser*> many;
  // A user takes 16 bytes of lengths, 14 for the two names and twice its identifier: 40 bytes for
  // "user0", 44 for "user499". That gives about 21,800 bytes in all, well above the 10,000
  // asserted below.
  for (int i = 0; i < 500; ++i) {
    const std::string id = "user" + std::to_string(i);
    many.push_back(NewUser(id.c_str(), id.c_str(), "Name", "Shown name"));
  }
  original_.Append(NewGroup("big", "Big", many));
  for (KOVIRTCUser* u : many) u->Release();
  const std::string form = Stream(original_);
  ASSERT_GT(form.size(), 10000u);

  KOVThrStreamer streamer;
  ASSERT_EQ(S_OK, streamer.BeginStream());
  // Bytes written before the list belong to the caller; the failing call below must not take them
  // back.
  streamer.Write("before", 6);
  ASSERT_EQ(S_OK, KOVRTCStreamer::StreamListOfGroups(original_, streamer));
  original_.Append(new UnreadableGroup);
  // The big group is written once more before the unreadable one fails. Everything since the start
  // of this second call has to go, while "before" and the first list stay.
  EXPECT_EQ(E_NOTIMPL, KOVRTCStreamer::StreamListOfGroups(original_, streamer));
  streamer.Write("after", 5);
  int size = -1;
  unsigned char* buffer = streamer.EndStream(&size);
  ASSERT_NE(nullptr, buffer);
  // "after" follows the first list directly, so the write position was set back as well and no gap
  // remains.
  EXPECT_EQ("before" + form + "after",
            std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(size)));
  std::free(buffer);
}

// A user whose class answers its display name its own way, and a group whose class shows only
// its first member: the form carries what their operations answer.
class ShownDifferently : public KOVRTCUserImpl {
 public:
  ShownDifferently()
      : KOVRTCUserImpl(KOVSysTSUnicodeString("id"), KOVSysTSUnicodeString("uid"),
                       KOVSysTSUnicodeString("name"), 0, KOVSysTSUnicodeString()) {}
  // The stored display name is "name", as it starts out equal to the name; "as answered" can only
  // come from calling this method.
  KOVUnicodeString GetDisplayName() const override { return KOVUnicodeString("as answered"); }
};
class FirstMemberOnly : public KOVRTCGroupImpl {
 public:
  explicit FirstMemberOnly(const KOVListPtrKOVIRTCUser& users)
      : KOVRTCGroupImpl(KOVSysTSUnicodeString("g"), KOVSysTSUnicodeString("G"), users, 0, 0) {}
  // The base class adds a reference for each member. The first one passes on to the caller with
  // the entry in `out`; the others are given back here, since nobody else would do it.
  HRESULT GetUsers(KOVListPtrKOVIRTCUser& out) const override {
    KOVListPtrKOVIRTCUser all;
    // The qualified call reaches the base class's list; an unqualified one would call this
    // override again without end.
    KOVRTCGroupImpl::GetUsers(all);
    for (int i = 1; i <= all.Size(); ++i) {
      if (i == 1) {
        out.Append(all[i]);
      } else {
        all[i]->Release();
      }
    }
    return S_OK;
  }
};

TEST_F(GroupListTest, ObjectsOfOtherClassesAreWrittenAsTheirOperationsAnswer) {
  KOVIRTCUser* shown = new ShownDifferently;
  KOVIRTCUser* second = NewUser("second", "second", "second", "second");
  KOVListPtrKOVIRTCUser users;
  users.Append(shown);
  users.Append(second);
  original_.Append(new FirstMemberOnly(users));
  // A group of the host's own class with a user of another class: the streamer has to look at the
  // class of each user, not conclude it from the group.
  original_.Append(NewGroup("plain", "Plain", {shown, second}));
  shown->Release();
  second->Release();

  KOVListPtrKOVIRTCGroup restored;
  ASSERT_EQ(S_OK, Unstream(Stream(original_), restored));
  const std::vector<GroupView> views = View(restored);
  ASSERT_EQ(2u, views.size());
  // The group really has two members, so a writer that read its member list directly would produce
  // two users here.
  ASSERT_EQ(1u, views[0].users.size()) << "only what GetUsers answered";
  EXPECT_EQ(u"as answered", views[0].users[0].displayName);
  ASSERT_EQ(2u, views[1].users.size());
  EXPECT_EQ(u"as answered", views[1].users[0].displayName);
  // What the subclass does not override still comes from the stored text.
  EXPECT_EQ(u"uid", views[1].users[0].userId);
  EXPECT_EQ(u"second", views[1].users[1].displayName);
  ReleaseGroups(restored);
}

TEST(ThrStreamerTest, StreamSide) {
  KOVThrStreamer streamer;
  int size = -1;
  EXPECT_EQ(nullptr, streamer.EndStream(&size)) << "no stream open";
  EXPECT_EQ(0, size);

  streamer.Write("lost", 4);  // outside a stream: ignored
  ASSERT_EQ(S_OK, streamer.BeginStream());
  // One streamer does one thing at a time: an open stream refuses both a second stream and an
  // unstream, and stays open itself.
  EXPECT_EQ(E_FAIL, streamer.BeginStream());
  EXPECT_EQ(E_FAIL, streamer.BeginUnstream(reinterpret_cast<const unsigned char*>("x"), 1));
  size = -1;
  // The stream was open, yet with no bytes there is no buffer to hand over. EndStream closes it
  // all the same, which is why the next BeginStream succeeds.
  EXPECT_EQ(nullptr, streamer.EndStream(&size)) << "nothing streamed";
  EXPECT_EQ(0, size);

  ASSERT_EQ(S_OK, streamer.BeginStream());
  streamer.Write("ab", 2);
  streamer.Write("c", 1);
  unsigned char* buffer = streamer.EndStream(&size);
  ASSERT_NE(nullptr, buffer);
  EXPECT_EQ("abc", std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(size)));
  std::free(buffer);  // a C-heap buffer: the sanitizer checks the pairing

  // A new stream starts empty.
  ASSERT_EQ(S_OK, streamer.BeginStream());
  streamer.Write("d", 1);
  buffer = streamer.EndStream(&size);
  ASSERT_EQ(1, size);
  EXPECT_EQ('d', buffer[0]);
  std::free(buffer);
}

TEST_F(GroupListTest, InPlaceUnstreamRestoresTheSameListAndRefusesTheSameDamage) {
  BuildSampleList();
  const std::string bytes = Stream(original_);
  // The whole form, the form without its last byte, and 7 bytes: the 6 of the header and the first
  // of the four of the group count.
  for (size_t length : {bytes.size(), bytes.size() - 1, size_t{7}}) {
    SCOPED_TRACE("first " + std::to_string(length) + " of " + std::to_string(bytes.size()));
    // The streamer reads from this string directly, so the string must outlive the unstream.
    const std::string mine = bytes.substr(0, length);
    KOVThrStreamer streamer;
    ASSERT_EQ(S_OK,
              streamer.BeginUnstreamInPlace(reinterpret_cast<const unsigned char*>(mine.data()),
                                            static_cast<int>(mine.size())));
    KOVListPtrKOVIRTCGroup restored;
    const HRESULT hr = KOVRTCStreamer::UnstreamListOfGroups(restored, streamer);
    EXPECT_EQ(S_OK, streamer.EndUnstream());
    EXPECT_EQ(bytes.substr(0, length), mine) << "the caller's bytes are only read";
    if (length == bytes.size()) {
      EXPECT_EQ(S_OK, hr);
      EXPECT_EQ(View(original_), View(restored));
    } else {
      EXPECT_EQ(E_FAIL, hr);
      // After a failure the list stays empty, including for the cut at the last byte, where nearly
      // everything had been read already.
      EXPECT_EQ(0, restored.Size());
    }
    ReleaseGroups(restored);
  }
}

// Room reserved ahead changes nothing of what is written, however wrong the guess.
TEST_F(GroupListTest, ReservingRoomAheadWritesTheSameForm) {
  BuildSampleList();
  const std::string expected = Stream(original_);
  // No room at all, too little, exactly enough, and a mebibyte, far more than the form needs.
  for (size_t reserved : {size_t{0}, size_t{10}, expected.size(), size_t{1} << 20}) {
    SCOPED_TRACE(reserved);
    KOVThrStreamer streamer;
    streamer.Reserve(reserved);  // no stream open: ignored
    ASSERT_EQ(S_OK, streamer.BeginStream());
    streamer.Reserve(reserved);
    ASSERT_EQ(S_OK, KOVRTCStreamer::StreamListOfGroups(original_, streamer));
    int size = 0;
    unsigned char* buffer = streamer.EndStream(&size);
    ASSERT_NE(nullptr, buffer);
    // The size reported is that of the bytes written, not of the room reserved.
    EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(size)));
    std::free(buffer);
  }
}

TEST(ThrStreamerTest, InPlaceUnstreamBorrowsTheCallersBytes) {
  KOVThrStreamer streamer;
  unsigned char byte = 0;
  // Null is refused together with a length above zero, and a negative length whatever the pointer.
  EXPECT_EQ(E_INVALIDARG, streamer.BeginUnstreamInPlace(nullptr, 3));
  EXPECT_EQ(E_INVALIDARG, streamer.BeginUnstreamInPlace(&byte, -1));
  // On the stack: a streamer that freed or kept it would be caught by the sanitizers.
  const unsigned char mine[3] = {'x', 'y', 'z'};
  ASSERT_EQ(S_OK, streamer.BeginUnstreamInPlace(mine, 3));
  // An unstream in place blocks the same calls as one with a copy: neither kind of unstream and no
  // stream can begin before EndUnstream.
  EXPECT_EQ(E_FAIL, streamer.BeginUnstreamInPlace(mine, 3));
  EXPECT_EQ(E_FAIL, streamer.BeginUnstream(mine, 3));
  EXPECT_EQ(E_FAIL, streamer.BeginStream());
  unsigned char out[3] = {};
  EXPECT_TRUE(streamer.Read(out, 2));
  EXPECT_EQ(1u, streamer.Remaining());
  // An unstream may end with bytes unread. The one left over is dropped, so Remaining goes from 1
  // to 0.
  EXPECT_EQ(S_OK, streamer.EndUnstream());
  EXPECT_EQ(0u, streamer.Remaining());
  EXPECT_EQ('x', out[0]);
  EXPECT_EQ('y', out[1]);

  // Afterwards the streamer works on its own buffers again.
  ASSERT_EQ(S_OK, streamer.BeginUnstreamInPlace(mine, 3));
  ASSERT_EQ(S_OK, streamer.EndUnstream());
  // The stream must write into memory of the streamer's own: if it still pointed at the borrowed
  // bytes, it would write to a const array on the stack.
  ASSERT_EQ(S_OK, streamer.BeginStream());
  streamer.Write("ab", 2);
  int size = 0;
  unsigned char* written = streamer.EndStream(&size);
  ASSERT_EQ(2, size);
  std::free(written);
  ASSERT_EQ(S_OK, streamer.BeginUnstreamInPlace(mine, 3));  // left open: the destructor ends it
}

TEST(ThrStreamerTest, UnstreamSide) {
  KOVThrStreamer streamer;
  unsigned char byte = 0;
  // Outside an unstream there is nothing to read: Read answers false and EndUnstream fails.
  EXPECT_FALSE(streamer.Read(&byte, 1)) << "no unstream open";
  EXPECT_EQ(E_FAIL, streamer.EndUnstream());
  KOVListPtrKOVIRTCGroup groups;
  EXPECT_EQ(E_FAIL, KOVRTCStreamer::UnstreamListOfGroups(groups, streamer));
  EXPECT_EQ(E_INVALIDARG, streamer.BeginUnstream(nullptr, 3));
  EXPECT_EQ(E_INVALIDARG, streamer.BeginUnstream(&byte, -1));
  EXPECT_EQ(0u, streamer.Remaining());

  // The streamer reads its own copy: the caller's buffer may go at once.
  auto* mine = static_cast<unsigned char*>(std::malloc(3));
  std::memcpy(mine, "xyz", 3);
  ASSERT_EQ(S_OK, streamer.BeginUnstream(mine, 3));
  std::free(mine);
  EXPECT_EQ(E_FAIL, streamer.BeginUnstream(&byte, 1));
  EXPECT_EQ(E_FAIL, streamer.BeginStream());

  unsigned char out[4] = {'-', '-', '-', '-'};
  // Read is all or nothing. Asking for 4 of 3 bytes fails, leaves the position where it was and
  // does not touch the target, which still holds '-'.
  EXPECT_FALSE(streamer.Read(out, 4));
  EXPECT_EQ(3u, streamer.Remaining());
  EXPECT_EQ('-', out[0]);
  EXPECT_TRUE(streamer.Read(out, 2));
  // A read of zero bytes succeeds and moves nothing: 3 - 2 - 0 leaves 1.
  EXPECT_TRUE(streamer.Read(out + 2, 0));
  EXPECT_EQ(1u, streamer.Remaining());
  EXPECT_EQ("xy", std::string(reinterpret_cast<char*>(out), 2));
  EXPECT_TRUE(streamer.Read(out, 1));
  EXPECT_EQ('z', out[0]);
  EXPECT_FALSE(streamer.Read(out, 1));

  EXPECT_EQ(S_OK, streamer.EndUnstream());
  EXPECT_EQ(0u, streamer.Remaining());
  // Null is accepted here because the length is 0: an empty input opens an unstream like any other
  // and has to be ended too.
  EXPECT_EQ(S_OK, streamer.BeginUnstream(nullptr, 0));
  EXPECT_EQ(0u, streamer.Remaining());
  EXPECT_EQ(S_OK, streamer.EndUnstream());
}

}  // namespace
}  // namespace kovrtc_test
