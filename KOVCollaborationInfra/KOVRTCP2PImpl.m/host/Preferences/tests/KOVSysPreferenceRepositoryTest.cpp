// The repository's calls: storing, reading, sizes, identity and the file round trip.
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <vector>

#include "PreferenceTestSupport.h"

namespace kovprefs_test {
namespace {

using RepositoryTest = PreferenceTest;

// The entries are compared twice, once from memory before the save and once after a reload, so a
// failure shows whether storing or the file round trip lost something.
TEST_F(RepositoryTest, IntsAndBytesSurviveSaveAndReload) {
  // The table doubles as the expected result. It mixes the extreme int values, values with no
  // elements of either kind, and a key holding non-ASCII bytes, a slash and dots. The explicit
  // length 8 keeps the leading zero byte from ending the string.
  const KOVPreferenceEntries stored = {
      {"ints", Ints({0, 1, -1, INT_MAX, INT_MIN, 0x12345678})},
      {"bytes", Bytes(std::string("\0\x01\xff text", 8))},
      {"no ints", Ints({})},
      {"no bytes", Bytes("")},
      {"", Ints({42})},
      {"k\xc3\xa9y/..", Bytes("x")},
  };
  // Snapshot reads back only the keys it is given, so the list is taken from the table and cannot
  // drift from it.
  std::vector<std::string> keys;
  for (const auto& entry : stored) keys.push_back(entry.first);

  Apply(Open("round trip"), stored);
  EXPECT_EQ(stored, Snapshot(Open("round trip"), keys));
  ASSERT_EQ(S_OK, Open("round trip")->SaveRepository(nullptr));
  EXPECT_EQ(stored, Snapshot(Reopen("round trip"), keys));
  EXPECT_EQ(0, ErrorTraces());
}

// A read returns the number of elements copied, not S_OK, so success is any result that is not
// negative. With three ints stored, asking for 2 gives 2, asking for 5 gives 3, and asking for 0
// gives 0.
TEST_F(RepositoryTest, ReadCopiesAtMostCountAndReturnsHowMany) {
  KOVSysPreferenceRepository* repo = Open("partial");
  const int ints[] = {10, 20, 30};
  const unsigned char bytes[] = {1, 2, 3, 4};
  ASSERT_EQ(S_OK, repo->WritePreference("i", ints, 3));
  ASSERT_EQ(S_OK, repo->WritePreference("b", bytes, 4));

  // The buffer is longer than the stored value and filled with a marker, so a write past the
  // returned count would show.
  int intsOut[5] = {-7, -7, -7, -7, -7};
  EXPECT_EQ(2, repo->ReadPreference("i", intsOut, 2));
  EXPECT_EQ(10, intsOut[0]);
  EXPECT_EQ(20, intsOut[1]);
  EXPECT_EQ(-7, intsOut[2]);  // beyond count: untouched
  EXPECT_EQ(3, repo->ReadPreference("i", intsOut, 5));
  EXPECT_EQ(30, intsOut[2]);
  EXPECT_EQ(-7, intsOut[3]);
  EXPECT_EQ(0, repo->ReadPreference("i", intsOut, 0));

  unsigned char bytesOut[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(4, repo->ReadPreference("b", bytesOut, 6));
  EXPECT_EQ(4, bytesOut[3]);
  EXPECT_EQ(9, bytesOut[4]);
}

TEST_F(RepositoryTest, WritingReplacesTheValueWhateverItsKind) {
  KOVSysPreferenceRepository* repo = Open("replace");
  const int ints[] = {1, 2, 3};
  const unsigned char bytes[] = {7, 8};
  ASSERT_EQ(S_OK, repo->WritePreference("k", ints, 3));
  ASSERT_EQ(S_OK, repo->WritePreference("k", bytes, 2));
  // Sizes count elements of the current kind: the three ints are gone and the two bytes give 2.
  // Reading them as ints fails instead of converting.
  EXPECT_EQ(2, repo->GetPreferenceSize("k"));
  int intsOut[3] = {-1, -1, -1};
  EXPECT_EQ(E_FAIL, repo->ReadPreference("k", intsOut, 3));

  const int shorter[] = {5};
  ASSERT_EQ(S_OK, repo->WritePreference("k", shorter, 1));
  ASSERT_EQ(S_OK, repo->SaveRepository(nullptr));
  repo = Reopen("replace");
  EXPECT_EQ(1, repo->GetPreferenceSize("k"));
  // One int has replaced the earlier values, so although 3 are asked for, only the first slot
  // changes and the second keeps its -1.
  EXPECT_EQ(1, repo->ReadPreference("k", intsOut, 3));
  EXPECT_EQ(5, intsOut[0]);
  EXPECT_EQ(-1, intsOut[1]);
  unsigned char bytesOut[2] = {0, 0};
  EXPECT_EQ(E_FAIL, repo->ReadPreference("k", bytesOut, 2));
}

TEST_F(RepositoryTest, BytesRewrittenLongerOrShorterReadBackExactly) {
  // A rewrite that fits the room the value had takes its place there: it must still store
  // exactly the new bytes, no fewer and no more.
  KOVSysPreferenceRepository* repo = Open("rewrite");
  // The order matters, because each value is written over the one before: 10 bytes shrink to 3, a
  // later value grows to 23, and the last shrinks to 2. This covers rewrites that may fit the
  // existing room as well as one longer than anything stored before.
  const std::string values[] = {"0123456789", "abc", "", "longer than ever before", "xy"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    ASSERT_EQ(S_OK, repo->WritePreference("k", reinterpret_cast<const unsigned char*>(value.data()),
                                          static_cast<int>(value.size())));
    EXPECT_EQ(static_cast<int>(value.size()), repo->GetPreferenceSize("k"));
    // 32 exceeds every length in the table, so the dashes left after the read show exactly where
    // copying stopped. For "abc" the expected text is those three bytes and 29 dashes.
    std::string out(32, '-');
    EXPECT_EQ(static_cast<int>(value.size()),
              repo->ReadPreference("k", reinterpret_cast<unsigned char*>(&out[0]), 32));
    EXPECT_EQ(value + std::string(32 - value.size(), '-'), out);
  }
  ASSERT_EQ(S_OK, repo->SaveRepository(nullptr));
  EXPECT_EQ((KOVPreferenceEntries{{"k", Bytes("xy")}}), Snapshot(Reopen("rewrite"), {"k"}));
}

// A rewrite is made in the room of the bytes the rewrite before replaced (no fresh buffer
// once two were made), and replaces the value only when its writer succeeds: a writer that
// fails or runs out of memory leaves the value as it was, also in the file saved next.
TEST_F(RepositoryTest, ARewriteReplacesTheValueOnlyWhenItsWriterSucceeds) {
  KOVSysPreferenceRepository* repo = Open("rewrite-with");
  const int ints[] = {1, 2};
  ASSERT_EQ(S_OK, repo->WritePreference("k", ints, 2));
  std::vector<size_t> roomSeen;
  // Builds a writer that owns a copy of its value but shares roomSeen, so the capacities of
  // successive rewrites collect in one list.
  auto writing = [&roomSeen](const std::string& value) {
    return [&roomSeen, value](std::vector<uint8_t>& bytes) {
      EXPECT_TRUE(bytes.empty());
      // The capacity has to be noted before assign, which may enlarge the buffer and hide what the
      // repository handed over.
      roomSeen.push_back(bytes.capacity());
      bytes.assign(value.begin(), value.end());
      return true;
    };
  };
  // Integers are replaced by bytes like any value.
  ASSERT_EQ(S_OK, repo->RewritePreference("k", writing(std::string(100, 'a'))));
  // The short value displaces the 100-byte buffer of the first rewrite. That buffer comes back,
  // emptied but with its room kept, as the one the third writer fills, hence the check for at
  // least 100.
  ASSERT_EQ(S_OK, repo->RewritePreference("k", writing("bc")));
  ASSERT_EQ(S_OK, repo->RewritePreference("k", writing("def")));
  // This must stop the test on a mismatch, since the next check indexes element 2. It also shows
  // that each rewrite called its writer exactly once.
  ASSERT_EQ(roomSeen.size(), 3u);
  EXPECT_GE(roomSeen[2], 100u) << "the third rewrite is made where the first was";
  ASSERT_EQ(S_OK, repo->SaveRepository(nullptr));
  EXPECT_EQ((KOVPreferenceEntries{{"k", Bytes("def")}}), Snapshot(Reopen("rewrite-with"), {"k"}));

  repo = Reopen("rewrite-with");
  const struct {
    const char* name;
    KOVSysPreferenceRepository::BytesWriter write;
  } failures[] = {
      {"a writer that fails part-way",
       [](std::vector<uint8_t>& bytes) {
         // Bytes are already in the buffer when the writer gives up, so the test would notice if
         // the repository stored a partial result.
         bytes.assign(3, 'x');
         return false;
       }},
      {"no memory part-way",
       [](std::vector<uint8_t>& bytes) -> bool {
         bytes.assign(5, 'y');
         // The exception must not leave RewritePreference: the loop below expects E_FAIL for it,
         // just as for a writer that returns false.
         throw std::bad_alloc();
       }},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    EXPECT_EQ(E_FAIL, repo->RewritePreference("k", failure.write));
    // For a key that does not exist yet, a failed rewrite must not leave an empty entry behind:
    // the size stays -1, not 0.
    EXPECT_EQ(E_FAIL, repo->RewritePreference("absent", failure.write));
    EXPECT_EQ(-1, repo->GetPreferenceSize("absent"));
    // A save after the failure must still succeed. The value is then checked both in memory and
    // after a reload, because either could have picked up the partial bytes.
    ASSERT_EQ(S_OK, repo->SaveRepository(nullptr));
    EXPECT_EQ((KOVPreferenceEntries{{"k", Bytes("def")}}), Snapshot(repo, {"k", "absent"}));
    repo = Reopen("rewrite-with");
    EXPECT_EQ((KOVPreferenceEntries{{"k", Bytes("def")}}), Snapshot(repo, {"k", "absent"}));
  }
  EXPECT_EQ(E_INVALIDARG, repo->RewritePreference(nullptr, writing("x")));
  EXPECT_EQ(E_INVALIDARG, repo->RewritePreference("k", nullptr));
}

TEST_F(RepositoryTest, VisitingReadsTheStoredBytesWhereTheyAre) {
  KOVSysPreferenceRepository* repo = Open("visit");
  const int ints[] = {1, 2};
  // The length is passed explicitly because the data starts with a zero byte, which would
  // otherwise end the string at once.
  const std::string bytes("\0\x01 stored \xff", 10);
  ASSERT_EQ(S_OK, repo->WritePreference("ints", ints, 2));
  ASSERT_EQ(S_OK, repo->WritePreference("bytes",
                                        reinterpret_cast<const unsigned char*>(bytes.data()), 10));
  ASSERT_EQ(S_OK, repo->WritePreference("empty", reinterpret_cast<const unsigned char*>(""), 0));

  int calls = 0;
  std::string seen;
  // Returning the count makes the visitor's result differ from S_OK for non-empty data, so the 10
  // expected below can only pass if VisitPreference hands that result back unchanged.
  auto visit = [&](const unsigned char* data, int count) {
    ++calls;
    seen.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
    return static_cast<HRESULT>(count);
  };
  EXPECT_EQ(10, repo->VisitPreference("bytes", visit)) << "the visitor's own result";
  EXPECT_EQ(bytes, seen);
  // A stored value of no bytes is still a value: the visitor runs with a count of 0, unlike for an
  // absent key, where it is not called.
  EXPECT_EQ(0, repo->VisitPreference("empty", visit));
  EXPECT_EQ("", seen);
  EXPECT_EQ(2, calls);

  struct Case {
    const char* label;
    const char* key;
    bool withVisitor;
    HRESULT expected;
  };
  const Case cases[] = {
      {"absent key", "missing", true, E_FAIL},
      {"integers", "ints", true, E_FAIL},
      {"null key", nullptr, true, E_INVALIDARG},
      {"no visitor", "bytes", false, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The same counting visitor is used in the rows that have one, so calls would rise above 2 if
    // a refused visit reached it.
    EXPECT_EQ(c.expected, repo->VisitPreference(
                              c.key, c.withVisitor ? KOVSysPreferenceRepository::BytesVisitor(visit)
                                                   : KOVSysPreferenceRepository::BytesVisitor()));
  }
  EXPECT_EQ(2, calls) << "never called when it answers a failure";
}

TEST_F(RepositoryTest, AbsentKeysAndTheOtherKindFailAndLeaveTheBufferAlone) {
  KOVSysPreferenceRepository* repo = Open("absent");
  const int ints[] = {1};
  const unsigned char bytes[] = {2};
  ASSERT_EQ(S_OK, repo->WritePreference("ints", ints, 1));
  ASSERT_EQ(S_OK, repo->WritePreference("bytes", bytes, 1));

  // readInts picks the ReadPreference overload, which lets one table cover absent keys and both
  // kinds of mismatch.
  struct Case {
    const char* name;
    const char* key;
    bool readInts;
  };
  const Case cases[] = {
      {"absent key as ints", "missing", true}, {"absent key as bytes", "missing", false},
      {"bytes read as ints", "bytes", true},   {"ints read as bytes", "ints", false},
      {"empty key never written", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both buffers are refilled for each row, so a stray write in one case cannot be mistaken for
    // one in another.
    int intsOut[2] = {-5, -5};
    unsigned char bytesOut[2] = {0xAA, 0xAA};
    HRESULT hr = c.readInts ? repo->ReadPreference(c.key, intsOut, 2)
                            : repo->ReadPreference(c.key, bytesOut, 2);
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ(-5, intsOut[0]);
    EXPECT_EQ(0xAA, bytesOut[0]);
  }
  // -1 stands for "no such value", which keeps it apart from 0, the size of a stored value without
  // elements. A null key gets the same answer here, not E_INVALIDARG as in the read and write
  // calls.
  EXPECT_EQ(-1, repo->GetPreferenceSize("missing"));
  EXPECT_EQ(-1, repo->GetPreferenceSize(nullptr));
  EXPECT_EQ(1, repo->GetPreferenceSize("ints"));
}

TEST_F(RepositoryTest, InvalidArgumentsAreRefusedAndStoreNothing) {
  KOVSysPreferenceRepository* repo = Open("invalid");
  const int ints[] = {1};
  const unsigned char bytes[] = {1};
  int intsOut[1] = {-3};
  unsigned char bytesOut[1] = {0x33};
  // Each call is wrapped in a function so that it runs inside the loop, under its own trace, and
  // not while the table is being built.
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
  };
  const Case cases[] = {
      {"write ints, null key", [&] { return repo->WritePreference(nullptr, ints, 1); }},
      {"write ints, negative count", [&] { return repo->WritePreference("k", ints, -1); }},
      {"write ints, null data", [&] { return repo->WritePreference("k", (const int*)nullptr, 1); }},
      {"write bytes, null key", [&] { return repo->WritePreference(nullptr, bytes, 1); }},
      {"write bytes, negative count", [&] { return repo->WritePreference("k", bytes, -2); }},
      {"write bytes, null data",
       [&] { return repo->WritePreference("k", (const unsigned char*)nullptr, 1); }},
      {"read ints, null key", [&] { return repo->ReadPreference(nullptr, intsOut, 1); }},
      {"read ints, negative count", [&] { return repo->ReadPreference("k", intsOut, -1); }},
      {"read bytes, null buffer",
       [&] { return repo->ReadPreference("k", (unsigned char*)nullptr, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is stored under "k" at this point, yet the bad reads answer E_INVALIDARG and not the
    // E_FAIL of an absent key: the arguments are judged first.
    EXPECT_EQ(E_INVALIDARG, c.call());
  }
  EXPECT_EQ(-1, repo->GetPreferenceSize("k"));
  EXPECT_EQ(-3, intsOut[0]);
  EXPECT_EQ(0x33, bytesOut[0]);

  // Null data is fine when there is nothing to copy.
  EXPECT_EQ(S_OK, repo->WritePreference("k", (const int*)nullptr, 0));
  // 0 and not -1: the write with nothing to copy did create the entry.
  EXPECT_EQ(0, repo->GetPreferenceSize("k"));
}

TEST_F(RepositoryTest, OneObjectPerNameAndNamesNeverShare) {
  KOVSysPreferenceRepository* a = Open("a");
  EXPECT_EQ(a, Open("a"));
  // A null name is accepted and leads to the same object as the empty name.
  EXPECT_EQ(Open(""), KOVSysPreferenceRepository::GetPreferenceRepository(nullptr));
  KOVSysPreferenceRepository* b = Open("b");
  ASSERT_NE(a, b);

  // Both repositories use the same key with different values, so shared memory or a shared file
  // would make one of them read back the other's number.
  const int one[] = {1};
  const int two[] = {2};
  ASSERT_EQ(S_OK, a->WritePreference("k", one, 1));
  ASSERT_EQ(S_OK, b->WritePreference("k", two, 1));
  ASSERT_EQ(S_OK, a->SaveRepository(nullptr));
  ASSERT_EQ(S_OK, b->SaveRepository(nullptr));
  EXPECT_EQ(KOVPreferenceEntries({{"k", Ints({1})}}), Snapshot(Reopen("a"), {"k"}));
  EXPECT_EQ(KOVPreferenceEntries({{"k", Ints({2})}}), Snapshot(Open("b"), {"k"}));
}

TEST_F(RepositoryTest, ResetForTestingRereadsTheFileAndDropsUnsavedChanges) {
  KOVSysPreferenceRepository* repo = Open("reset");
  const int saved[] = {1, 2};
  const int unsaved[] = {3};
  ASSERT_EQ(S_OK, repo->WritePreference("saved", saved, 2));
  ASSERT_EQ(S_OK, repo->SaveRepository(nullptr));
  // One unsaved change overwrites a saved key and the next adds a new one. The reload has to undo
  // both: "saved" returns to {1, 2} and "unsaved" is absent.
  ASSERT_EQ(S_OK, repo->WritePreference("saved", unsaved, 1));
  ASSERT_EQ(S_OK, repo->WritePreference("unsaved", unsaved, 1));

  repo = Reopen("reset");
  EXPECT_EQ(KOVPreferenceEntries({{"saved", Ints({1, 2})}}), Snapshot(repo, {"saved", "unsaved"}));

  // The file changed behind the process's back is what the next process sees.
  std::filesystem::remove(PathOf("reset"));
  // A missing file is an ordinary start, not damage: the repository comes up empty and no error is
  // traced.
  EXPECT_EQ(KOVPreferenceEntries{}, Snapshot(Reopen("reset"), {"saved", "unsaved"}));
  EXPECT_EQ(0, ErrorTraces());
}

TEST_F(RepositoryTest, SavingToAnotherFileIsNotImplemented) {
  KOVSysPreferenceRepository* repo = Open("other");
  const int v[] = {1};
  ASSERT_EQ(S_OK, repo->WritePreference("k", v, 1));
  // The path is refused as a whole. The empty directory checked next shows that the call does not
  // fall back to saving the repository's own file either.
  EXPECT_EQ(E_NOTIMPL, repo->SaveRepository((dir_ + "/elsewhere").c_str()));
  EXPECT_TRUE(ListDirectory(dir_).empty());
}

TEST_F(RepositoryTest, StorageDirectoryIsCreatedWithItsParents) {
  const std::string nested = root_ + "/one/two/three";
  // The directories are made by this call itself, before any repository is opened, as the next
  // check shows.
  KOVSysPreferenceRepository::SetStorageDirectory(nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  // A repository made afterwards saves there even when the directory vanished meanwhile.
  std::filesystem::remove_all(root_ + "/one");
  KOVSysPreferenceRepository* repo = Open("nested");
  const int v[] = {1};
  ASSERT_EQ(S_OK, repo->WritePreference("k", v, 1));
  // The whole chain of directories was removed above, so this save can only succeed if it is made
  // again between opening the repository and writing its file.
  ASSERT_EQ(S_OK, repo->SaveRepository(nullptr));
  EXPECT_TRUE(std::filesystem::exists(nested + "/" + KOVPreferenceFileName("nested")));
}

TEST_F(RepositoryTest, StorageDirectoryThatIsAFileFailsToSave) {
  WriteBytes(root_ + "/plain", "not a directory");
  KOVSysPreferenceRepository::SetStorageDirectory(root_ + "/plain");
  // The trouble is already reported when the directory is set. The traces are then cleared so that
  // the later check counts only what opening, writing and saving report.
  EXPECT_GE(ErrorTraces(), 1);
  ClearTraces();
  KOVSysPreferenceRepository* repo = Open("nowhere");
  const int v[] = {1};
  // Writing only changes memory, so it succeeds even though the repository has nowhere to save.
  // The failure appears at the save.
  ASSERT_EQ(S_OK, repo->WritePreference("k", v, 1));
  EXPECT_EQ(E_FAIL, repo->SaveRepository(nullptr));
  EXPECT_GE(ErrorTraces(), 1);
  EXPECT_EQ("not a directory", ReadBytes(root_ + "/plain"));
}

// Puts the named environment variables back as they were when it goes out of scope.
class EnvironmentRestorer {
 public:
  explicit EnvironmentRestorer(std::vector<std::string> names) {
    for (std::string& name : names) {
      const char* value = std::getenv(name.c_str());
      // The value is copied at once because later changes to the environment may invalidate the
      // pointer from getenv. The flag records whether the variable existed, since unset and set to
      // nothing must be restored differently.
      saved_.push_back({std::move(name), value != nullptr, value ? value : ""});
    }
  }
  // Restoring in the destructor also covers a test that an ASSERT ends early, so later tests in
  // the process do not inherit its variables.
  ~EnvironmentRestorer() {
    for (const Saved& s : saved_) {
      if (s.set) {
        setenv(s.name.c_str(), s.value.c_str(), 1);
      } else {
        unsetenv(s.name.c_str());
      }
    }
  }

 private:
  struct Saved {
    std::string name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// The default directory comes from the environment, in this order of preference.
TEST_F(RepositoryTest, DefaultDirectoryFollowsTheEnvironment) {
  struct Case {
    const char* name;
    const char* preferencesDir;  // null: unset; absolute paths are taken below root_
    const char* xdg;
    const char* home;
    const char* expected;  // below root_
  };
  const Case cases[] = {
      {"explicit directory wins", "/explicit", "/xdg", "/home", "/explicit"},
      {"then XDG_CONFIG_HOME", nullptr, "/xdg", "/home", "/xdg/kovrtc"},
      {"a relative XDG_CONFIG_HOME is ignored", nullptr, "relative", "/home",
       "/home/.config/kovrtc"},
      {"then HOME", nullptr, nullptr, "/home", "/home/.config/kovrtc"},
  };
  // The order must match that of the values array in the loop, as the two are paired by index.
  const char* variables[] = {"KOVRTC_PREFERENCES_DIR", "XDG_CONFIG_HOME", "HOME"};
  // This has to come before the loop, which overwrites the variables whose old values it saves.
  EnvironmentRestorer restorer({variables[0], variables[1], variables[2]});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* values[] = {c.preferencesDir, c.xdg, c.home};
    for (int i = 0; i < 3; ++i) {
      if (!values[i]) {
        unsetenv(variables[i]);
      } else if (values[i][0] == '/') {
        // Putting absolute paths below root_ keeps the test out of the user's real directories.
        // With "/xdg" the variable becomes root_ + "/xdg", and the expected directory is root_ +
        // "/xdg/kovrtc".
        setenv(variables[i], (root_ + values[i]).c_str(), 1);
      } else {
        // A relative value is passed on unchanged, because being relative is what that case tests.
        setenv(variables[i], values[i], 1);
      }
    }
    // Every case opens the same name, so the repository of the previous case is dropped first. The
    // directory is chosen only after the variables are set, so that it follows this case's
    // environment.
    KOVSysPreferenceRepository::ResetForTesting();
    KOVSysPreferenceRepository::SetStorageDirectory("");
    const std::string expected = root_ + c.expected;
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    KOVSysPreferenceRepository* repo = Open("default");
    const int v[] = {1};
    ASSERT_EQ(S_OK, repo->WritePreference("k", v, 1));
    ASSERT_EQ(S_OK, repo->SaveRepository(nullptr));
    // Finding the file proves more than the directory check above: the repository really saves to
    // the chosen place.
    EXPECT_TRUE(std::filesystem::exists(expected + "/" + KOVPreferenceFileName("default")));
  }
}

}  // namespace
}  // namespace kovprefs_test
