// The buddy list and descriptions in the preference repository: keys and values, round
// trips, hostile user names, bad stored sizes, and saves that fail at any file operation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <new>
#include <set>

#include "FaultInjectingFileSystem.h"
#include "KOVPreferenceFileName.h"
#include "KOVRTCGroupImpl.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PPersistence.h"
#include "KOVRTCP2PRepositoryName.h"
#include "KOVRTCStreamer.h"
#include "KOVRTCUserImpl.h"
#include "KOVSysPreferenceRepository.h"
#include "ModuleFixture.h"

namespace {
// A test spells a whole buddy list with these plain strings in nested braces, and FillAs turns
// them into real users. SetDisplayName is called for a non-empty displayName alone, so an empty
// one leaves what MakeUser set.
struct WantedMember {
  std::string id;
  std::string displayName;  // empty: the name
};
// Groups and members keep the order written here. Ids need not be unique: one list below holds two
// groups with the id "dup".
struct WantedGroup {
  std::string id;
  std::string name;
  std::vector<WantedMember> members;
};

// What a stored list looks like, to compare one with another.
std::vector<std::string> Describe(const std::vector<GroupSnapshot>& groups) {
  // Status is not part of the lines. That lets a filled list, whose users have status 0, compare
  // equal to its reloaded form, whose users have status 5. A group "~" holding bob gives "group ~
  // / ~" and then "  user bob / bob / bob / bob".
  std::vector<std::string> lines;
  for (const auto& g : groups) {
    lines.push_back("group " + g.id + " / " + g.name);
    for (const auto& u : g.users) {
      lines.push_back("  user " + u.id + " / " + u.userId + " / " + u.name + " / " + u.displayName);
    }
  }
  return lines;
}

// Copies the groups now in the directory singleton into plain snapshots that outlive a reset of
// the store. The list type counts from 1, hence the loop up to and including Size().
std::vector<GroupSnapshot> InStore() {
  std::vector<GroupSnapshot> result;
  const auto& groups = KOVRTCP2PDirectory::GetDirectory()->buddyGroups;
  for (int i = 1; i <= groups.Size(); ++i) result.push_back(SnapshotOf(groups[i]));
  return result;
}

// The tests work on process-wide state: the directory singleton and the preference repositories.
// Fill and FillAs replace the first and leave the second alone, while Reload and ReloadAs reset
// both. A test that wants to see what reached the disk must therefore go through Reload or
// StoredGroupsOnDisk.
class PersistenceTest : public ModuleTest {
 protected:
  KOVRTCP2PDirectory* Store() { return KOVRTCP2PDirectory::GetDirectory(); }

  // Empties the store and fills it with `groups` for `user`.
  void Fill(const std::string& user, const std::vector<WantedGroup>& groups) {
    FillAs(KOVUnicodeString(user.c_str()), groups);
  }
  void FillAs(const KOVUnicodeString& user, const std::vector<WantedGroup>& groups) {
    // The reset comes first, so groups from an earlier Fill cannot mix with the new ones. Store()
    // asks for the directory on each call, so no pointer from before the reset is used after it.
    KOVRTCP2PDirectory::ResetForTesting();
    Store()->myName = user;
    for (const WantedGroup& wanted : groups) {
      KOVIRTCGroup* group = new KOVRTCGroupImpl(KOVSysTSUnicodeString(wanted.id.c_str()),
                                                KOVSysTSUnicodeString(wanted.name.c_str()),
                                                KOVListPtrKOVIRTCUser(), 0, 1);
      for (const WantedMember& m : wanted.members) {
        KOVIRTCUser* user = nullptr;
        // MakeUser hands back the new user through its second argument, together with a reference
        // that this loop has to give back.
        KOVRTCP2PDirectory::MakeUser(KOVUnicodeString(m.id.c_str()), user);
        if (!m.displayName.empty()) user->SetDisplayName(KOVUnicodeString(m.displayName.c_str()));
        // A loaded user gets status 5, so starting from 0 shows whether a user came from a load or
        // from here.
        user->SetStatus(0);
        group->AddUser(user);
        // Gives back the reference from MakeUser. The user lives on in the group, which holds its
        // own reference since AddUser.
        user->Release();
      }
      Store()->buddyGroups.Append(group);
    }
  }

  // Loads `user`'s list into an empty store, as a new process would.
  void Reload(const std::string& user) { ReloadAs(KOVUnicodeString(user.c_str())); }
  void ReloadAs(const KOVUnicodeString& user) {
    KOVRTCP2PDirectory::ResetForTesting();
    // Without this reset the load could be answered from values still held in memory, and a save
    // that never reached the disk would go unnoticed.
    KOVSysPreferenceRepository::ResetForTesting();
    // The name has to be set before loading, because the repository is chosen by it: "alice" leads
    // to "KOVP2PBuddyList_alice".
    Store()->myName = user;
    // A fatal assertion leaves just this helper. After a failed load the status texts are not
    // read, but the calling test runs on and reports its own failures too.
    ASSERT_EQ(LoadBuddyList(Store()), S_OK);
    LoadStatusTexts(Store());
  }
};

// A user with nothing stored is no error: the load still succeeds and supplies one group whose id
// and name are both "~".
TEST_F(PersistenceTest, AFreshUserGetsOnlyTheDefaultGroup) {
  Reload("alice");
  EXPECT_EQ(Describe(InStore()), std::vector<std::string>{"group ~ / ~"});
  EXPECT_EQ(Store()->statusCodes.Size(), 0);
  EXPECT_EQ(StoredFileCount(), 0);  // loading writes nothing
}

// The default group is recognised by its id. Here the group "~" carries another name and stands
// last, so a load that compared names, or looked at the first group alone, would add a second one.
TEST_F(PersistenceTest, AStoredDefaultGroupGetsNoSecondOne) {
  Fill("alice", {{"friends", "friends", {}}, {"~", "renamed default", {{"bob", ""}}}});
  SaveBuddyList(Store());
  Reload("alice");
  EXPECT_EQ(Describe(InStore()),
            (std::vector<std::string>{"group friends / friends", "group ~ / renamed default",
                                      "  user bob / bob / bob / bob"}));
}

TEST_F(PersistenceTest, ListsRoundTripWithEveryField) {
  // Each list contains a group "~", since a load would otherwise add one and the comparison would
  // fail. The others cover several groups sharing a member, text outside ASCII in ids and names,
  // and two groups with the same id that must stay apart and in order.
  const std::vector<std::vector<WantedGroup>> lists = {
      {{"~", "~", {}}},
      {{"~", "~", {{"bob", ""}}},
       {"work", "Work", {{"carol", "Carol C."}, {"bob", "Bobby"}}},
       {"fam", "Family", {{"dad", ""}}}},
      {{"~", "~", {}}, {"été", "Été 日本 🎉", {{"zoë", "Zoë ☕"}, {"名前", ""}}}},
      {{"dup", "first", {}}, {"dup", "second", {{"x", ""}}}, {"~", "~", {}}},
  };
  for (size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE("list " + std::to_string(i));
    Fill("alice", lists[i]);
    const auto before = Describe(InStore());
    SaveBuddyList(Store());
    // Checks the bytes on disk before the load is involved, so a failure here points at the save
    // and a failure after Reload at the load.
    EXPECT_EQ(Describe(StoredGroupsOnDisk("alice")), before);
    Reload("alice");
    EXPECT_EQ(Describe(InStore()), before);
    // Describe leaves the status out, so it is checked separately: FillAs gave each user 0, and a
    // load has to give 5.
    for (const auto& g : InStore()) {
      for (const auto& u : g.users) EXPECT_EQ(u.status, 5) << "loaded users are absent";
    }
  }
}

TEST_F(PersistenceTest, DescriptionsAreStoredUnderTheirStatusNames) {
  Store()->myName = KOVUnicodeString("alice");
  // The codes are set in the order 1, 3, 2, so that the ordered result after the reload cannot
  // simply be the order of setting.
  Store()->SetStatusText(1, KOVUnicodeString("gone fishing"));
  Store()->SetStatusText(3, KOVUnicodeString("who knows"));
  Store()->SetStatusText(2, KOVUnicodeString("café ☕"));
  SaveStatusTexts(Store());

  auto [awaySize, away] = StoredDescription("alice", "Away");
  // "gone fishing" has 12 bytes, and the stored size counts the closing zero as well, which makes
  // 13.
  EXPECT_EQ(awaySize, 13);
  std::string gone = "gone fishing";
  std::vector<unsigned char> expected(gone.begin(), gone.end());
  expected.push_back(0);
  EXPECT_EQ(away, expected);
  // The whole UTF-8 form: "café ☕" is 6 characters but 9 bytes.
  auto [dndSize, dnd] = StoredDescription("alice", "Do Not Disturb");
  EXPECT_EQ(dndSize, 10);
  EXPECT_EQ(std::string(dnd.begin(), dnd.end()), std::string("café ☕") + '\0');
  // "who knows" has 9 bytes, plus the closing zero. Code 3 has no key of its own and is stored
  // under "Unknown".
  EXPECT_EQ(StoredDescription("alice", "Unknown").first, 10);

  SaveBuddyList(Store());  // the save that makes the descriptions durable
  Reload("alice");
  // "Unknown" serves codes 3, 5 and 6, loaded in that order after 1 and 2.
  std::vector<std::pair<int, std::string>> loaded;
  for (int i = 1; i <= Store()->statusCodes.Size(); ++i) {
    loaded.emplace_back(Store()->statusCodes[i], Store()->statusTexts[i].ConvertToChar());
  }
  // The one text set for code 3 comes back as three entries. Codes 0 and 4 had nothing stored and
  // get no entry at all, not an empty one.
  const std::vector<std::pair<int, std::string>> want = {
      {1, "gone fishing"}, {2, "café ☕"}, {3, "who knows"}, {5, "who knows"}, {6, "who knows"}};
  EXPECT_EQ(loaded, want);
}

// SaveStatusTexts writes nothing for an empty text, so clearing a text in memory does not clear
// the stored one.
TEST_F(PersistenceTest, AnEmptyDescriptionLeavesTheEarlierOneStored) {
  Store()->myName = KOVUnicodeString("alice");
  Store()->SetStatusText(4, KOVUnicodeString("heads down"));
  SaveStatusTexts(Store());
  Store()->SetStatusText(4, KOVUnicodeString());
  SaveStatusTexts(Store());
  // Still the size of the first text: 10 bytes for "heads down" and the closing zero.
  EXPECT_EQ(StoredDescription("alice", "Busy").first, 11);
}

TEST_F(PersistenceTest, TwoLocalUsersNeverShare) {
  Fill("alice", {{"~", "~", {{"bob", ""}}}});
  Store()->SetStatusText(0, KOVUnicodeString("alice here"));
  // The texts go into the repository before SaveBuddyList, because that later call is the one that
  // writes them to disk.
  SaveStatusTexts(Store());
  SaveBuddyList(Store());
  // Fill does not reset the repositories, so alice's is still in use in this process when carol's
  // list is saved.
  Fill("carol", {{"~", "~", {{"dave", ""}}}});
  SaveBuddyList(Store());
  Reload("carol");
  EXPECT_EQ(Describe(InStore()),
            (std::vector<std::string>{"group ~ / ~", "  user dave / dave / dave / dave"}));
  // alice stored a text for code 0. Finding none here shows that descriptions are kept apart by
  // user just as the lists are.
  EXPECT_EQ(Store()->statusCodes.Size(), 0);
  Reload("alice");
  EXPECT_EQ(Describe(InStore()),
            (std::vector<std::string>{"group ~ / ~", "  user bob / bob / bob / bob"}));
}

// Builds a name from raw UTF-16 units and an explicit count. A C string would end at a zero unit,
// and lone surrogates have no valid UTF-8 form to write in a literal.
KOVUnicodeString Units(std::initializer_list<char16_t> units) {
  return KOVUnicodeString(units.begin(), static_cast<int>(units.size()));
}

// Two rules are checked together. A valid name must give the prefix followed by its UTF-8 text, or
// stored files would no longer be found. Any other name must get a spelling that no second name
// shares.
TEST_F(PersistenceTest, RepositoryNamesKeepTheirFormForValidNamesAndLoseNothingOtherwise) {
  struct Case {
    const char* what;
    KOVUnicodeString name;
    bool valid;  // valid Unicode without U+0000
  };
  const Case cases[] = {
      {"plain", KOVUnicodeString("alice"), true},
      {"empty", KOVUnicodeString(""), true},
      {"accented and CJK", KOVUnicodeString("Zo\xc3\xab \xe6\x97\xa5"), true},
      {"a surrogate pair", Units({u'a', 0xD83D, 0xDE00}), true},
      {"U+FFFD itself", Units({u'a', 0xFFFD}), true},
      {"lone high surrogate", Units({u'a', 0xD800}), false},
      {"another lone high surrogate", Units({u'a', 0xD801}), false},
      {"lone low surrogate", Units({u'a', 0xDC00}), false},
      {"a pair the wrong way round", Units({u'a', 0xDE00, 0xD83D}), false},
      {"ends in U+0000", Units({u'a', 0}), false},
      {"U+0000 then b", Units({u'a', 0, u'b'}), false},
      {"U+0000 then c", Units({u'a', 0, u'c'}), false},
      {"only U+0000", Units({0}), false},
      {"just a", KOVUnicodeString("a"), true},
  };
  // Insert reports false for a name already present, so each case is compared with all the earlier
  // ones and not just with its neighbour.
  std::set<std::string> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = KOVRTCP2PRepositoryName(c.name);
    // A zero byte would cut the name short wherever it is read as a C string, so U+0000 has to be
    // spelled with other bytes.
    EXPECT_EQ(name.find('\0'), std::string::npos);
    if (c.valid) {
      // The name stored files have always had.
      EXPECT_EQ(name, std::string("KOVP2PBuddyList_") + c.name.ConvertToChar());
    } else {
      // ConvertToChar loses part of such a name, and the shortened or replaced text may be another
      // user's valid name. The repository name must therefore differ from it.
      EXPECT_NE(name, std::string("KOVP2PBuddyList_") + c.name.ConvertToChar());
    }
    EXPECT_TRUE(seen.insert(name).second) << "shared by two names";
  }
  // U+0000 becomes the two bytes C0 80, which valid UTF-8 never contains. The literal is split
  // before "b" because a hex escape takes every hex digit that follows, and "b" is one.
  EXPECT_EQ(KOVRTCP2PRepositoryName(Units({u'a', 0, u'b'})),
            "KOVP2PBuddyList_a\xc0\x80"
            "b");
  // The lone surrogate is put into the ordinary three-byte pattern. 0xD801 splits into the bits
  // 1101, 100000 and 000001, which gives ED, A0 and 81. Its neighbour 0xD800 ends in 80, so the
  // two stay apart.
  EXPECT_EQ(KOVRTCP2PRepositoryName(Units({u'a', 0xD801})), "KOVP2PBuddyList_a\xed\xa0\x81");
}

TEST_F(PersistenceTest, UsersWhoseNamesDifferOnlyInLostCharactersKeepTheirOwnLists) {
  struct Case {
    const char* what;
    KOVUnicodeString first, second;
  };
  const Case cases[] = {
      {"two lone surrogates", Units({u'a', 0xD800}), Units({u'a', 0xD801})},
      {"a lone surrogate and U+FFFD", Units({u'a', 0xD800}), Units({u'a', 0xFFFD})},
      {"different after U+0000", Units({u'a', 0, u'x'}), Units({u'a', 0, u'y'})},
      {"something after U+0000, or nothing", Units({u'a', 0, u'x'}), KOVUnicodeString("a")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FillAs(c.first, {{"~", "~", {{"first-buddy", ""}}}});
    SaveBuddyList(Store());
    // Both lists are saved before either is loaded. If the two names led to one repository, this
    // second save would replace the first list, and loading the first user would show
    // second-buddy.
    FillAs(c.second, {{"~", "~", {{"second-buddy", ""}}}});
    SaveBuddyList(Store());
    ReloadAs(c.first);
    EXPECT_EQ(Describe(InStore()),
              (std::vector<std::string>{
                  "group ~ / ~", "  user first-buddy / first-buddy / first-buddy / first-buddy"}));
    ReloadAs(c.second);
    EXPECT_EQ(Describe(InStore()), (std::vector<std::string>{"group ~ / ~",
                                                             "  user second-buddy / second-buddy / "
                                                             "second-buddy / second-buddy"}));
    // Several cases use the same first name, such as the unit a followed by 0xD800, so files left
    // behind would carry a list from one case into the next.
    for (const auto& entry : std::filesystem::directory_iterator(storageDir)) {
      std::filesystem::remove(entry.path());
    }
  }
}

TEST_F(PersistenceTest, HostileUserNamesStayInsideTheStorageDirectory) {
  // The names aim at different weak points of a file name: separators, dot names, the percent
  // sign, control characters, non-ASCII text and nothing at all. The run of 300 letters is longer
  // than the 255 bytes that common file systems allow for one name.
  const std::string names[] = {"/",        "..", "../escape",           "a/../../b", "%", "%2F",
                               "a\tb\x01", ".",  std::string(300, 'n'), "日本/x",    ""};
  for (const std::string& name : names) {
    SCOPED_TRACE("user '" + name + "'");
    // The buddy gets the same odd name, so the characters pass through the stored list as well as
    // through the file name. For the empty user name the buddy is "nobody".
    Fill(name, {{"~", "~", {{"bob", name.empty() ? "nobody" : name}}}});
    const auto before = Describe(InStore());
    SaveBuddyList(Store());
    Reload(name);
    EXPECT_EQ(Describe(InStore()), before);
  }
  // Every file is a plain file directly inside the directory, one per name.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(storageDir)) {
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    ++files;
  }
  // One file per name also rules out collisions. If "/" were written as "%2F" while "%" stayed as
  // it is, the users "/" and "%2F" would end up in the same file.
  EXPECT_EQ(files, static_cast<int>(std::size(names)));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(storageDir).parent_path() / "escape"));
}

TEST_F(PersistenceTest, StoredSizesThatDoNotFitCountAsNothingStored) {
  Fill("alice", {{"~", "~", {}}, {"friends", "friends", {{"bob", ""}}}});
  SaveBuddyList(Store());
  auto* repository = KOVSysPreferenceRepository::GetPreferenceRepository("KOVP2PBuddyList_alice");
  // The true size of the stored list, from which the loop derives one that is just a single byte
  // too large.
  const int stored = repository->GetPreferenceSize("P2PListOfGroup");
  // Three ways not to fit: negative, one past the stored bytes, and 1073741824, which is far
  // beyond them.
  for (int size : {-1, stored + 1, 1 << 30}) {
    SCOPED_TRACE(size);
    // Fetched again in each round, because the Reload of the round before has reset the
    // repositories.
    repository = KOVSysPreferenceRepository::GetPreferenceRepository("KOVP2PBuddyList_alice");
    repository->WritePreference("P2PListOfGroupSize", &size, 1);
    const unsigned char text[] = {'h', 'i', 0};
    repository->WritePreference("Away", text, 3);
    // The description is wrong in the same manner as the list: -1 in the first round, and
    // otherwise 4 for the 3 bytes just written.
    int descriptionSize = size < 0 ? size : 4;
    repository->WritePreference("AwaySize", &descriptionSize, 1);
    repository->SaveRepository(nullptr);
    traces.Clear();
    Reload("alice");
    EXPECT_EQ(Describe(InStore()), std::vector<std::string>{"group ~ / ~"});
    EXPECT_EQ(Store()->statusCodes.Size(), 0);
    bool traced = false;
    // Severity 3 marks errors. The user sees an empty list although something was stored, so at
    // least one such line has to appear.
    for (const auto& line : traces.Lines()) traced |= line.severity == 3;
    EXPECT_TRUE(traced);
  }
}

// The file is whole, but the list in it cannot be read: the list is the user's all the same.
TEST_F(PersistenceTest, AStoredListThatCannotBeReadIsKeptAsideAndNeverLost) {
  Fill("alice", {{"~", "~", {}}, {"friends", "friends", {{"bob", ""}}}});
  // Encodes the list directly, without a save, to obtain good bytes that the cases below can alter
  // one property at a time.
  KOVThrStreamer streamer;
  ASSERT_GE(streamer.BeginStream(), 0);
  ASSERT_GE(KOVRTCStreamer::StreamListOfGroups(Store()->buddyGroups, streamer), 0);
  int goodSize = 0;
  unsigned char* good = streamer.EndStream(&goodSize);
  ASSERT_NE(good, nullptr);
  const std::vector<unsigned char> goodBytes(good, good + goodSize);
  // EndStream gives the buffer to the caller, who releases it with free, so the bytes are copied
  // into a vector first.
  std::free(good);
  std::vector<unsigned char> otherVersion = goodBytes;
  // Just one byte changes and the length stays the same, so goodSize still fits and the version
  // alone is the reason for refusal.
  otherVersion[4] = static_cast<unsigned char>(otherVersion[4] + 1);  // the version, after "KOVG"
  const std::string junk = "not a list at all";

  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    int size;
  };
  // The first two cases have a correct size and bad bytes, the last two have good bytes and a bad
  // size. All four have to end in the same way.
  const Case cases[] = {
      {"a list of another version", otherVersion, goodSize},
      {"bytes that do not decode", std::vector<unsigned char>(junk.begin(), junk.end()),
       static_cast<int>(junk.size())},
      {"a size beyond the bytes stored", goodBytes, goodSize + 1},
      {"a negative size", goodBytes, -3},
  };
  const std::string file = storageDir + "/" + KOVPreferenceFileName("KOVP2PBuddyList_alice");
  const std::string copy = file + ".damaged-1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty directory for each case makes the copy number 1 again, which is the name the checks
    // below expect.
    for (const auto& entry : std::filesystem::directory_iterator(storageDir)) {
      std::filesystem::remove(entry.path());
    }
    // Comes after the files are removed, so that the repository fetched next starts without values
    // from the previous case.
    KOVSysPreferenceRepository::ResetForTesting();
    auto* repository = KOVSysPreferenceRepository::GetPreferenceRepository("KOVP2PBuddyList_alice");
    repository->WritePreference("P2PListOfGroupSize", &c.size, 1);
    repository->WritePreference("P2PListOfGroup", c.bytes.data(), static_cast<int>(c.bytes.size()));
    const unsigned char away[] = {'o', 'u', 't', 0};
    const int awaySize = 4;
    repository->WritePreference("AwaySize", &awaySize, 1);
    repository->WritePreference("Away", away, 4);
    ASSERT_EQ(repository->SaveRepository(nullptr), S_OK);
    // Reads the file before any load has touched it. The copy kept aside is compared with these
    // bytes.
    std::ifstream in(file, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), {});

    traces.Clear();
    Reload("alice");
    EXPECT_EQ(Describe(InStore()), std::vector<std::string>{"group ~ / ~"});
    KOVUnicodeString away1;
    Store()->GetStatusText(1, away1);
    EXPECT_TRUE(away1 == KOVUnicodeString("out")) << "the rest of the file still counts";
    bool namesTheCopy = false;
    // The error line has to contain the full path of the copy, because that is how someone can
    // find the list again.
    for (const auto& line : traces.Lines()) {
      namesTheCopy |= line.severity == 3 && line.text.find(copy) != std::string::npos;
    }
    EXPECT_TRUE(namesTheCopy);
    std::ifstream kept(copy, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), stored);

    // Another client of the process loads again: the copy is not made twice.
    ASSERT_EQ(LoadBuddyList(Store()), S_OK);
    EXPECT_FALSE(std::filesystem::exists(file + ".damaged-2"));
    // The next change saves the list in memory; the copy keeps the one that could not be read.
    SaveBuddyList(Store());
    std::ifstream after(copy, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), stored);
    traces.Clear();
    // SaveBuddyList has replaced the unreadable list by the one in memory, so this load has to
    // finish without an error line.
    Reload("alice");
    EXPECT_EQ(Describe(InStore()), std::vector<std::string>{"group ~ / ~"});
    for (const auto& line : traces.Lines()) EXPECT_NE(line.severity, 3) << line.text;
  }
}

TEST_F(PersistenceTest, ADamagedFileLoadsEmptyAndIsKeptAside) {
  Fill("alice", {{"~", "~", {{"bob", ""}}}});
  SaveBuddyList(Store());
  ASSERT_EQ(StoredFileCount(), 1);
  // The assertion above has established that there is just one entry, so the first one is alice's
  // file.
  std::filesystem::path file = std::filesystem::directory_iterator(storageDir)->path();
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Flipping bits with a mask other than zero is certain to change the byte, while the length of
  // the file stays as it was.
  bytes[bytes.size() / 2] ^= 0x5A;
  {
    // The surrounding block closes the stream, so the altered bytes are written out before Reload
    // opens the file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  Reload("alice");
  EXPECT_EQ(Describe(InStore()), std::vector<std::string>{"group ~ / ~"});
  // Writes a new file under the old name. This is the moment when the damaged bytes would be lost
  // if the load had not put them aside.
  SaveBuddyList(Store());
  // The damaged copy stays beside the new file, byte for byte.
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(storageDir)) {
    if (entry.path() == file) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    ++aside;
  }
  EXPECT_EQ(aside, 1);
}

// A group of another class whose members cannot be read: GetUsers answers `failure`, or runs
// out of memory (std::bad_alloc) when `failure` is S_OK.
class GroupWithoutMembers : public KOVRTCGroupImpl {
 public:
  explicit GroupWithoutMembers(HRESULT failure)
      : KOVRTCGroupImpl(KOVSysTSUnicodeString("foreign"), KOVSysTSUnicodeString("Foreign"),
                        KOVListPtrKOVIRTCUser(), 0, 1),
        failure_(failure) {}
  HRESULT GetUsers(KOVListPtrKOVIRTCUser&) const override {
    if (failure_ == S_OK) throw std::bad_alloc();
    return failure_;
  }

 private:
  const HRESULT failure_;
};

// A list that cannot be streamed whole, part-way through (after groups already streamed),
// replaces nothing: the list saved before stays, in memory and on disk, and loads again;
// the failure is an error trace; the descriptions written before are saved all the same.
TEST_F(PersistenceTest, AListThatCannotBeStreamedWholeLeavesTheListSavedBefore) {
  const std::vector<WantedGroup> oldList = {{"~", "~", {{"bob", ""}}},
                                            {"work", "Work", {{"carol", "Carol C."}}}};
  const struct {
    const char* name;
    HRESULT failure;
  } cases[] = {{"GetUsers fails", E_NOTIMPL}, {"no memory", S_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fill("alice", oldList);
    // Two saves, so that the repository keeps room of a list to stream the next one into.
    SaveBuddyList(Store());
    SaveBuddyList(Store());
    const auto oldStored = Describe(StoredGroupsOnDisk("alice"));
    ASSERT_EQ(oldStored, Describe(InStore()));

    Fill("alice", {{"~", "~", {{"bob", ""}, {"dave", ""}}}, {"new", "New", {{"erin", ""}}}});
    Store()->buddyGroups.Append(new GroupWithoutMembers(c.failure));
    Store()->SetStatusText(1, KOVUnicodeString("gone fishing"));
    SaveStatusTexts(Store());
    traces.Clear();
    SaveBuddyList(Store());
    int errors = 0;
    for (const auto& line : traces.Lines()) {
      if (line.severity == 3 &&
          line.text.find("buddy list cannot be saved whole") != std::string::npos) {
        ++errors;
      }
    }
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(Describe(StoredGroupsOnDisk("alice")), oldStored);

    Reload("alice");
    EXPECT_EQ(Describe(InStore()), oldStored);
    ASSERT_EQ(Store()->statusCodes.Size(), 1);
    EXPECT_STREQ(Store()->statusTexts[1].ConvertToChar(), "gone fishing");
    KOVSysPreferenceRepository::ResetForTesting();
  }
}

TEST_F(PersistenceTest, ASaveFailingAtAnyFileOperationKeepsTheOldListOrTheNew) {
  using kovprefs_test::FaultInjectingFileSystem;
  const std::vector<WantedGroup> oldList = {{"~", "~", {{"bob", ""}}}};
  const std::vector<WantedGroup> newList = {{"~", "~", {{"bob", "Bobby"}}},
                                            {"work", "Work", {{"carol", ""}}}};
  FaultInjectingFileSystem faults;
  // A clean save, to count its operations.
  Fill("alice", oldList);
  // Runs on the normal file system, so the count taken below covers just the second save, which
  // replaces an existing file as in the rounds that follow.
  SaveBuddyList(Store());
  KOVSysPreferenceRepository::SetFileSystem(&faults);
  faults.Arm(FaultInjectingFileSystem::Mode::kNone);
  Fill("alice", newList);
  SaveBuddyList(Store());
  const int operations = faults.Count();
  // Null brings back the normal file system. The fault object is a local variable, so it must not
  // stay installed when the test ends.
  KOVSysPreferenceRepository::SetFileSystem(nullptr);
  // A very small count would mean that the save hardly passed through the fault object, and the
  // loop below would then test next to nothing.
  ASSERT_GT(operations, 3);

  int injected = 0;
  kovprefs_test::ForEachInjectedFault(operations, [&](FaultInjectingFileSystem::Mode mode, int at) {
    // Each round first puts the old list on disk with the normal file system, whatever the fault
    // of the previous round left there.
    Fill("alice", oldList);
    SaveBuddyList(Store());
    const auto oldStored = Describe(StoredGroupsOnDisk("alice"));
    // Changes the list in memory alone. The disk still holds the old one until the save under
    // fault.
    Fill("alice", newList);
    const auto newStored = Describe(InStore());
    traces.Clear();
    KOVSysPreferenceRepository::SetFileSystem(&faults);
    faults.Arm(mode, at);
    SaveBuddyList(Store());
    injected += faults.Injected();
    // Taken out before the result is read, so an armed fault cannot disturb the check itself.
    KOVSysPreferenceRepository::SetFileSystem(nullptr);
    const auto onDisk = Describe(StoredGroupsOnDisk("alice"));
    // A half-written, empty or mixed list matches neither text and fails here. A fault late in the
    // save may leave the new list in place, and then no error line is demanded.
    EXPECT_TRUE(onDisk == oldStored || onDisk == newStored);
    if (onDisk == oldStored) {
      bool traced = false;
      for (const auto& line : traces.Lines()) traced |= line.severity == 3;
      EXPECT_TRUE(traced) << "a save that kept the old list must say so";
    }
  });
  // Guards against a loop that passes because no fault was raised. With 10 operations, for
  // example, at least 19 faults must have occurred.
  EXPECT_GE(injected, 2 * operations - 1);
  RecordProperty("save_operations", operations);
  RecordProperty("faults_injected", injected);
}
}  // namespace
