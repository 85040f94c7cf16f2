// The process-wide directory store: status texts, status names, the object factories.
#include <gtest/gtest.h>

#include <string>

#include "KOVRTCGroupImpl.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PLoneSurrogate.h"
#include "KOVRTCP2PNarrowForm.h"
#include "KOVRTCUserImpl.h"
#include "KOVRTCUtilities.h"
#include "ModuleFixture.h"

namespace {
// Adds nothing to ModuleTest but a suite name. The tests share the one store GetDirectory returns,
// and checks such as "exactly 3 status codes" hold only if a test finds that store empty.
class DirectoryTest : public ModuleTest {};

TEST_F(DirectoryTest, IsOneStorePerProcess) {
  EXPECT_EQ(KOVRTCP2PDirectory::GetDirectory(), KOVRTCP2PDirectory::GetDirectory());
}

// Four writes leave three entries: codes 1, 4, 4, 2 are stored as 1, 4, 2, because the second
// write for code 4 replaces the text in place instead of adding an entry.
TEST_F(DirectoryTest, StatusTextsKeepOneEntryPerCode) {
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  KOVUnicodeString text("stale");
  store->GetStatusText(4, text);
  EXPECT_TRUE(text.IsEmpty());  // never set: empty, whatever `out` held

  store->SetStatusText(1, KOVUnicodeString("away"));
  store->SetStatusText(4, KOVUnicodeString("first"));
  store->SetStatusText(4, KOVUnicodeString("second"));
  store->SetStatusText(2, KOVUnicodeString());  // empty texts are stored like any other
  ASSERT_EQ(store->statusCodes.Size(), 3);
  // List positions count from 1, so position 2 is the second code added, 4. The same position in
  // `statusTexts` holds its text: the two lists run in parallel and must keep equal sizes.
  EXPECT_EQ(store->statusCodes[2], 4);
  EXPECT_EQ(store->statusTexts[2], KOVUnicodeString("second"));
  store->GetStatusText(4, text);
  EXPECT_EQ(text, KOVUnicodeString("second"));
  EXPECT_EQ(store->statusTexts.Size(), store->statusCodes.Size());
}

// Code 3 is a gap inside the known range and gives "Unknown", just like codes below 0 or above 4.
// The return value is 0 for these too, so a caller can't tell an unknown code from it.
TEST_F(DirectoryTest, StatusNames) {
  const std::pair<int, const char*> cases[] = {
      {0, "Available"}, {1, "Away"},    {2, "Do Not Disturb"}, {3, "Unknown"},  {4, "Busy"},
      {5, "Unknown"},   {6, "Unknown"}, {7, "Unknown"},        {-1, "Unknown"},
  };
  for (auto [code, name] : cases) {
    KOVUnicodeString out;
    EXPECT_EQ(KOVRTCP2PDirectory::StatusName(code, out), 0);
    EXPECT_EQ(out, KOVUnicodeString(name)) << code;
  }
}

// Release returns the number of references left, so 0 shows that neither the factory nor taking
// the snapshot kept one. The live counts at the end confirm that the objects are really gone.
TEST_F(DirectoryTest, FactoriesMakeObjectsHoldingTheOnlyReference) {
  const int usersBefore = KOVRTCUserImpl::LiveCount();
  const int groupsBefore = KOVRTCGroupImpl::LiveCount();
  for (const char* name : {"bob", "Zoë 日本"}) {
    SCOPED_TRACE(name);
    KOVIRTCUser* user = nullptr;
    ASSERT_EQ(KOVRTCP2PDirectory::MakeUser(KOVUnicodeString(name), user), S_OK);
    UserSnapshot u = SnapshotOf(user);
    EXPECT_EQ(u.id, name);
    EXPECT_EQ(u.userId, name);
    EXPECT_EQ(u.name, name);
    EXPECT_EQ(u.status, 0);
    EXPECT_EQ(u.description, "");
    EXPECT_EQ(user->Release(), 0u);

    KOVIRTCGroup* group = nullptr;
    ASSERT_EQ(KOVRTCP2PDirectory::MakeGroup(KOVUnicodeString(name), group), S_OK);
    GroupSnapshot g = SnapshotOf(group);
    EXPECT_EQ(g.id, name);
    EXPECT_EQ(g.name, name);
    EXPECT_TRUE(g.users.empty());
    EXPECT_EQ(group->IsPublic(), 0);
    EXPECT_EQ(group->IsExpanded(), 1);
    EXPECT_EQ(group->Release(), 0u);
  }
  EXPECT_EQ(KOVRTCUserImpl::LiveCount(), usersBefore);
  EXPECT_EQ(KOVRTCGroupImpl::LiveCount(), groupsBefore);
}

// A surrogate is lone unless it is half of a well-formed pair, judged from its neighbours:
// the pair's two halves both belong, whatever stands around them.
TEST_F(DirectoryTest, LoneSurrogatesAreThoseWithoutAPartner) {
  struct Case {
    const char* what;
    std::u16string units;
    std::string lone;  // per unit: 'L' lone, '.' not
  };
  // In "two highs then a low" the first high is followed by another high and is lone, while the
  // second pairs with the low: "L..". In "a pair then a low" the last low follows a low that is
  // already taken, so it is the lone one: "..L".
  const Case cases[] = {
      {"no surrogate", {u'a', u'b'}, ".."},
      {"a pair", {u'a', 0xD83D, 0xDE00, u'b'}, "...."},
      {"high at the end", {u'a', 0xD83D}, ".L"},
      {"low at the start", {0xDE00, u'a'}, "L."},
      {"reversed pair", {0xDE00, 0xD83D}, "LL"},
      {"two highs then a low", {0xD83D, 0xD83D, 0xDE00}, "L.."},
      {"a pair then a low", {0xD83D, 0xDE00, 0xDE00}, "..L"},
      {"two pairs", {0xD83D, 0xDE00, 0xD83D, 0xDE00}, "...."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int count = static_cast<int>(c.units.size());
    std::string lone;
    // Every index is asked, the first and last included, where one neighbour lies outside the
    // array and must count as no partner.
    for (int i = 0; i < count; ++i) {
      lone += KOVRTCP2PIsLoneSurrogate(c.units.data(), count, i) ? 'L' : '.';
    }
    EXPECT_EQ(lone, c.lone);
  }
}

// The factories take a name through its narrow form: what survives it (most names) is kept
// as it is, and a name with a U+0000 or a lone surrogate comes back as its narrow form says.
TEST_F(DirectoryTest, FactoriesKeepWhatTheNarrowFormKeeps) {
  // The names holding U+0000 are built with an explicit length, since a plain literal would end at
  // the first zero: `u"a\0b"` would become just "a".
  const std::u16string names[] = {
      u"",
      u"bob",
      u"Zo\u00EB \u65E5\u672C",
      u"\U0001F600 pair",
      std::u16string(u"a\0b", 3),
      std::u16string(u"\0", 1),
      u"lone \xD83D high",
      u"lone \xDE00 low",
      u"\xDE00\xD83D reversed",
      u"ends high \xD83D",
  };
  // Compares by code units and stored length, so that a U+0000 or a lone surrogate left in a
  // string shows up instead of being hidden by a conversion.
  auto units = [](const KOVUnicodeString& s) {
    return std::u16string(s.GetUnicode(), static_cast<size_t>(s.GetLengthInChar()));
  };
  for (const std::u16string& name : names) {
    const KOVUnicodeString text(name.data(), static_cast<int>(name.size()));
    SCOPED_TRACE(text.ConvertToChar());
    // The expected value is made here by hand, out to the narrow form and back, so the helper and
    // both factories are held to the same independent result.
    const std::u16string expected = units(KOVUnicodeString(text.ConvertToChar()));
    EXPECT_EQ(expected, units(KOVRTCP2PThroughNarrowForm(text)));
    KOVIRTCUser* user = nullptr;
    ASSERT_EQ(KOVRTCP2PDirectory::MakeUser(text, user), S_OK);
    EXPECT_EQ(expected, units(user->GetId()));
    EXPECT_EQ(expected, units(user->GetUserId()));
    EXPECT_EQ(expected, units(user->GetName()));
    EXPECT_EQ(expected, units(user->GetDisplayName()));
    user->Release();
    KOVIRTCGroup* group = nullptr;
    ASSERT_EQ(KOVRTCP2PDirectory::MakeGroup(text, group), S_OK);
    EXPECT_EQ(expected, units(group->GetId()));
    EXPECT_EQ(expected, units(group->GetName()));
    group->Release();
  }
}

// The test never releases the group itself: the reference MakeGroup gave goes into the list, and
// the live count falls back only if the reset releases it.
TEST_F(DirectoryTest, ResetForTestingReleasesTheGroups) {
  const int groupsBefore = KOVRTCGroupImpl::LiveCount();
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  KOVIRTCGroup* group = nullptr;
  KOVRTCP2PDirectory::MakeGroup(KOVUnicodeString("g"), group);
  store->buddyGroups.Append(group);
  store->myName = KOVUnicodeString("me");
  store->SetStatusText(0, KOVUnicodeString("x"));
  KOVRTCP2PDirectory::ResetForTesting();
  EXPECT_EQ(KOVRTCGroupImpl::LiveCount(), groupsBefore);
  // `store` was fetched before the reset and is still read here: the reset has to empty the
  // existing store, not put another in its place.
  EXPECT_EQ(store->buddyGroups.Size(), 0);
  EXPECT_EQ(store->statusCodes.Size(), 0);
  EXPECT_TRUE(store->myName.IsEmpty());
}
}  // namespace
