// The known-peers file alone, on a temporary directory: pins and their bounds, the file's
// two formats, what a damaged one becomes, and when a pin is on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "Identity/KOVP2PNetworkKnownPeers.h"
#include "tests/NetworkTestFiles.h"
#include "tests/TraceCapture.h"

namespace {

using kovnet_test::ModeOf;
using kovnet_test::ReadAll;
using kovnet_test::TempDir;
using kovnet_test::TraceCapture;
using kovnet_test::WriteAll;
using Verdict = KOVP2PKnownPeers::Verdict;
using Written = KOVP2PKnownPeers::Written;

const std::string kFingerprintA(64, 'a');
const std::string kFingerprintB(64, 'b');
const std::string kFingerprintC(64, 'c');

std::string Fingerprint(size_t i) { return std::string(64, "0123456789abcdef"[i % 16]); }

TEST(KOVP2PKnownPeers, FirstContactPinsAndALaterIdentityIsRefused) {
  TempDir dir;
  const std::string path = dir / "known";
  KOVP2PKnownPeers known;
  ASSERT_EQ(S_OK, known.Load(path));  // missing: empty
  EXPECT_EQ(known.Check("bob", kFingerprintA, false), Verdict::Pinned);
  ASSERT_EQ(S_OK, known.Flush());
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ReadAll(path), "kovrtc-known-peers 2\n" + kFingerprintA + " bob\nend 1\n");
  EXPECT_EQ(known.Check("bob", kFingerprintA, false), Verdict::Known);
  EXPECT_EQ(known.Check("bob", kFingerprintB, false), Verdict::Mismatch);
  EXPECT_EQ(known.PinnedFingerprint("bob"), kFingerprintA);

  KOVP2PKnownPeers reread;
  ASSERT_EQ(S_OK, reread.Load(path));
  EXPECT_EQ(reread.Check("bob", kFingerprintB, false), Verdict::Mismatch);
  EXPECT_EQ(reread.Size(), 1u);
}

TEST(KOVP2PKnownPeers, StrictModeAcceptsOnlyWhatIsListed) {
  TempDir dir;
  const std::string path = dir / "known";
  const std::string listed = "kovrtc-known-peers 1\n# listed by hand\n" + kFingerprintA + " bob\n";
  WriteAll(path, listed);
  KOVP2PKnownPeers known;
  ASSERT_EQ(S_OK, known.Load(path));
  EXPECT_EQ(known.Check("bob", kFingerprintA, true), Verdict::Known);
  EXPECT_EQ(known.Check("bob", kFingerprintB, true), Verdict::Mismatch);
  EXPECT_EQ(known.Check("carol", kFingerprintB, true), Verdict::NotListed);
  EXPECT_EQ(ReadAll(path), listed);
}

// Files of the earlier format are read as they are and rewritten in today's at the next pin,
// comments kept; names of any bytes read back exactly.
TEST(KOVP2PKnownPeers, AnyNameRoundTripsAndAnEarlierFileIsRewrittenInTodaysFormat) {
  TempDir dir;
  const std::string path = dir / "known";
  WriteAll(path, "kovrtc-known-peers 1\n# my friends\n\n" + kFingerprintA + " old%20friend\n");
  const std::vector<std::string> names = {"",
                                          " ",
                                          "bob smith",
                                          "line\nbreak",
                                          std::string("nul\0byte", 8),
                                          "100%",
                                          "%41",
                                          "caf\xC3\xA9",
                                          "\xF0\x9F\x98\x80",
                                          "a b\tc\r",
                                          "#not-a-comment",
                                          "end 3"};
  {
    KOVP2PKnownPeers known;
    ASSERT_EQ(S_OK, known.Load(path));
    EXPECT_EQ(known.PinnedFingerprint("old friend"), kFingerprintA);
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(known.Check(names[i], Fingerprint(i), false), Verdict::Pinned);
    }
  }
  const std::string text = ReadAll(path);
  EXPECT_EQ(
      text.rfind("kovrtc-known-peers 2\n# my friends\n\n" + kFingerprintA + " old%20friend\n", 0),
      0u)
      << text;
  EXPECT_EQ(text.substr(text.size() - 7), "end 13\n");
  KOVP2PKnownPeers reread;
  ASSERT_EQ(S_OK, reread.Load(path));
  EXPECT_EQ(reread.Size(), names.size() + 1);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(reread.PinnedFingerprint(names[i]), Fingerprint(i));
    std::string back;
    ASSERT_TRUE(KOVP2PDecodeKnownName(KOVP2PEncodeKnownName(names[i]), back));
    EXPECT_EQ(back, names[i]);
  }
}

// A file that is not whole is set aside, never read as a shorter list: what it held whole is
// kept (and written into a new file), and while its damaged copy lies beside it no stranger
// is pinned, so that an impostor cannot take a name the lost part held.
TEST(KOVP2PKnownPeers, ADamagedFileIsSetAsideKeepingWhatItHeldWhole) {
  const std::string one = "kovrtc-known-peers 1\n";
  const std::string two = "kovrtc-known-peers 2\n";
  const std::string carol = kFingerprintC + " carol\n";
  const std::string bob = kFingerprintB + " bob\n";
  const struct Case {
    const char* what;
    std::string content;
    const char* traced;
    std::vector<std::string> kept;  // the names read whole
  } cases[] = {
      {"empty", "", "is empty", {}},
      {"a header alone, earlier format", one, "holds a header and no entry", {}},
      {"a header alone", two, "has no end line", {}},
      {"earlier format cut inside its last name",
       one + carol + kFingerprintB + " bo",
       "is cut inside its last line (line 3)",
       {"carol"}},
      {"earlier format cut inside its header",
       "kovrtc-known-pe",
       "is cut inside its last line",
       {}},
      {"cut before the end line", two + carol + bob, "has no end line", {"carol", "bob"}},
      {"cut inside the end line",
       two + carol + bob + "end",
       "is cut inside its last line",
       {"carol", "bob"}},
      {"a line after the end, cut short",
       two + carol + bob + "end 2\nx",
       "is cut inside",
       {"carol", "bob"}},
      {"an entry lost", two + carol + "end 2\n", "holds another number of entries", {"carol"}},
      {"an end line without its count",
       two + carol + "end \n",
       "has an end line without a count",
       {"carol"}},
      {"lines after the end",
       two + carol + "end 1\n" + bob,
       "goes on after its end line",
       {"carol"}},
      {"no header", carol, "does not start with a known-peers header (line 1)", {}},
      {"a format of the future", "kovrtc-known-peers 3\n" + carol, "does not start with", {}},
      {"a short fingerprint",
       two + carol + "abcd bob\nend 2\n",
       "has no fingerprint of 64 lower-case hex digits (line 3)",
       {"carol"}},
      {"an upper-case fingerprint",
       one + std::string(64, 'A') + " bob\n",
       "has no fingerprint",
       {}},
      {"no name separator", one + carol + kFingerprintA + "\n", "has no fingerprint", {"carol"}},
      {"a raw space in a name", one + kFingerprintB + " bob smith\n", "has a name that is not", {}},
      {"a cut escape", one + kFingerprintB + " bob%2\n", "has a name that is not", {}},
      {"an escaped kept byte", one + kFingerprintB + " %62ob\n", "has a name that is not", {}},
      {"a name twice",
       one + carol + bob + kFingerprintA + " bob\n",
       "repeats a name (line 4)",
       {"carol", "bob"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "known";
    WriteAll(path, c.content);
    TraceCapture traces;
    KOVP2PKnownPeers known;
    ASSERT_EQ(S_OK, known.Load(path));
    EXPECT_TRUE(traces.Has(3, "known-peers file " + path + " is damaged: it " + c.traced))
        << traces.All();
    EXPECT_TRUE(traces.Has(3, "moved aside to " + path + ".damaged-1")) << traces.All();
    EXPECT_EQ(ReadAll(path + ".damaged-1"), c.content) << "set aside as it was";
    EXPECT_EQ(known.Size(), c.kept.size());
    for (const std::string& name : c.kept) EXPECT_FALSE(known.PinnedFingerprint(name).empty());
    EXPECT_TRUE(known.Room().pinsMayBeLost);
    EXPECT_EQ(known.Check("bob", kFingerprintA, false),
              known.PinnedFingerprint("bob").empty() ? Verdict::PinsMayBeLost : Verdict::Mismatch)
        << "an impostor of a name the file may have held";
    EXPECT_EQ(known.Check("dave", kFingerprintA, false), Verdict::PinsMayBeLost);
    if (!c.kept.empty()) {
      EXPECT_EQ(known.Check(c.kept[0], known.PinnedFingerprint(c.kept[0]), false), Verdict::Known);
    }

    // The next start reads what was kept from a whole file, and still pins nobody new while
    // the damaged copy is there; once it is gone, strangers are pinned again.
    KOVP2PKnownPeers next;
    ASSERT_EQ(S_OK, next.Load(path));
    EXPECT_EQ(next.Size(), c.kept.size());
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged-2")) << "the new file is whole";
    EXPECT_EQ(next.Check("dave", kFingerprintA, false), Verdict::PinsMayBeLost);
    std::filesystem::remove(path + ".damaged-1");
    KOVP2PKnownPeers resolved;
    ASSERT_EQ(S_OK, resolved.Load(path));
    EXPECT_FALSE(resolved.Room().pinsMayBeLost);
    EXPECT_EQ(resolved.Check("dave", kFingerprintA, false), Verdict::Pinned);
  }
}

TEST(KOVP2PKnownPeers, AFileLargerThanAnyItWritesIsDamagedAndSetAside) {
  TempDir dir;
  const std::string path = dir / "known";
  WriteAll(path, "kovrtc-known-peers 2\n" + std::string(KOVP2PKnownPeers::kMaxFileBytes, '#') +
                     "\nend 0\n");
  TraceCapture traces;
  KOVP2PKnownPeers known;
  ASSERT_EQ(S_OK, known.Load(path));
  EXPECT_TRUE(traces.Has(3, "is damaged: it is larger than")) << traces.All();
  EXPECT_TRUE(std::filesystem::exists(path + ".damaged-1"));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(known.Size(), 0u);
}

// What cannot be read safely is not a list of who is known: nothing is kept and the file is
// left as it is.
TEST(KOVP2PKnownPeers, AFileOthersMayReadIsRefusedAndLeftAsItIs) {
  TempDir dir;
  const std::string path = dir / "known";
  const std::string content = "kovrtc-known-peers 2\n" + kFingerprintB + " bob\nend 1\n";
  WriteAll(path, content, 0644);
  KOVP2PKnownPeers known;
  EXPECT_EQ(E_FAIL, known.Load(path));
  EXPECT_EQ(known.Size(), 0u);
  EXPECT_EQ(known.Check("carol", kFingerprintC, false), Verdict::Pinned);
  EXPECT_EQ(E_FAIL, known.Flush());
  EXPECT_EQ(ReadAll(path), content);
  EXPECT_EQ(known.WhenWritten("carol", [](bool) {}), Written::Never) << "its write failed";
}

// The bounds hold strangers off; a known name passes them, whatever they say.
TEST(KOVP2PKnownPeers, StrangersBeyondTheBoundsAreRefusedAndKnownNamesStillWork) {
  TempDir dir;
  {
    KOVP2PKnownPeers known({3, 100});
    ASSERT_EQ(S_OK, known.Load(dir / "full"));
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(known.Check("peer" + std::to_string(i), Fingerprint(i), false), Verdict::Pinned);
    }
    EXPECT_EQ(known.Check("peer3", Fingerprint(3), false), Verdict::Full);
    EXPECT_EQ(known.Check("peer1", Fingerprint(1), false), Verdict::Known);
    EXPECT_EQ(known.Check("peer1", Fingerprint(3), false), Verdict::Mismatch);
    EXPECT_EQ(known.Size(), 3u);
  }
  {
    KOVP2PKnownPeers known({100, 2});
    ASSERT_EQ(S_OK, known.Load(dir / "busy"));
    EXPECT_EQ(known.Check("a", Fingerprint(1), false), Verdict::Pinned);
    EXPECT_EQ(known.Check("b", Fingerprint(2), false), Verdict::Pinned);
    EXPECT_EQ(known.Check("c", Fingerprint(3), false), Verdict::TooManyNew);
    EXPECT_EQ(known.Check("a", Fingerprint(1), false), Verdict::Known);
    EXPECT_EQ(known.Room().recentPins, 2u);
    // A new start is a new minute for what it counts, not for what the file holds.
    ASSERT_EQ(S_OK, known.Load(dir / "busy"));
    EXPECT_EQ(known.Size(), 2u);
    EXPECT_EQ(known.Check("c", Fingerprint(3), false), Verdict::Pinned);
  }
}

// A pin made is on disk before WhenWritten says so; a write that fails forgets the pins it
// held, and says so to whoever waits for them.
TEST(KOVP2PKnownPeers, APinIsSaidWrittenOnlyOnceItIsOnDisk) {
  TempDir dir;
  const std::string path = dir / "known";
  KOVP2PKnownPeers known;
  ASSERT_EQ(S_OK, known.Load(path));
  EXPECT_EQ(known.WhenWritten("bob", [](bool) {}), Written::Never);
  ASSERT_EQ(known.Check("bob", kFingerprintB, false), Verdict::Pinned);
  std::atomic<int> outcome{-1};
  std::string onDisk;
  const Written written = known.WhenWritten("bob", [&](bool ok) {
    onDisk = ReadAll(path);
    outcome = ok;
  });
  ASSERT_EQ(S_OK, known.Flush());
  if (written == Written::Later) {
    EXPECT_EQ(outcome.load(), 1);
    EXPECT_NE(onDisk.find(kFingerprintB + " bob\n"), std::string::npos) << onDisk;
  } else {
    EXPECT_EQ(written, Written::Already) << "the writer was quick";
  }
  EXPECT_EQ(known.WhenWritten("bob", [](bool) { ADD_FAILURE() << "called for a pin on disk"; }),
            Written::Already);

  // Nowhere to write now: the pin is forgotten once its write fails.
  std::filesystem::remove_all(dir.path());
  TraceCapture traces;
  ASSERT_EQ(known.Check("carol", kFingerprintC, false), Verdict::Pinned);
  std::atomic<int> failed{-1};
  const Written later = known.WhenWritten("carol", [&](bool ok) { failed = ok; });
  EXPECT_EQ(E_FAIL, known.Flush());
  if (later == Written::Later) {
    EXPECT_EQ(failed.load(), 0);
  }
  EXPECT_EQ(known.WhenWritten("carol", [](bool) {}), Written::Never);
  EXPECT_EQ(known.PinnedFingerprint("carol"), "");
  EXPECT_EQ(known.PinnedFingerprint("bob"), kFingerprintB) << "what was on disk stays";
  EXPECT_TRUE(traces.Has(3, "saving failed")) << traces.All();
}

}  // namespace
