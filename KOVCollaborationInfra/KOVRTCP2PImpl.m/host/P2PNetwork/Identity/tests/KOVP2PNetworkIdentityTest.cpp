// The local identity file and the known-peers file, each alone, on a temporary directory.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "Identity/KOVP2PNetworkKnownPeers.h"
#include "tests/NetworkTestFiles.h"
#include "tests/TraceCapture.h"

namespace {

using kovnet_test::ModeOf;
using kovnet_test::ReadAll;
using kovnet_test::TempDir;
using kovnet_test::TraceCapture;
using kovnet_test::WriteAll;

TEST(KOVP2PNetworkIdentity, CreatedOnceWithAPrivateKeyFileAndAStableFingerprint) {
  TempDir dir;
  TraceCapture traces;
  const std::string storage = dir / "a/b";  // missing parents are created
  KOVP2PIdentity first;
  ASSERT_EQ(S_OK, first.LoadOrCreate(storage, "alice"));
  EXPECT_EQ(first.Path(), storage + "/" + KOVP2PIdentity::FileNameFor("alice"));
  EXPECT_EQ(ModeOf(first.Path()), 0600u);
  EXPECT_EQ(ModeOf(storage), 0700u);
  EXPECT_EQ(first.Fingerprint().size(), 64u);
  const std::string file = ReadAll(first.Path());
  EXPECT_NE(file.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  EXPECT_NE(file.find("-----BEGIN CERTIFICATE-----"), std::string::npos);

  KOVP2PIdentity again;
  ASSERT_EQ(S_OK, again.LoadOrCreate(storage, "alice"));
  EXPECT_EQ(again.Fingerprint(), first.Fingerprint());
  EXPECT_EQ(ReadAll(first.Path()), file);  // read, never rewritten

  KOVP2PIdentity bob;
  ASSERT_EQ(S_OK, bob.LoadOrCreate(storage, "bob"));
  EXPECT_NE(bob.Fingerprint(), first.Fingerprint());
  EXPECT_NE(bob.Path(), first.Path());
  // The key never reaches a trace.
  EXPECT_EQ(traces.All().find("PRIVATE KEY"), std::string::npos);
}

TEST(KOVP2PNetworkIdentity, ProcessesStartingAtOnceEndWithOneIdentity) {
  TempDir dir;
  std::vector<std::string> fingerprints(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < fingerprints.size(); ++i) {
    threads.emplace_back([&, i] {
      KOVP2PIdentity identity;
      if (identity.LoadOrCreate(dir.path(), "carol") == S_OK) {
        fingerprints[i] = identity.Fingerprint();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& fingerprint : fingerprints) EXPECT_EQ(fingerprint, fingerprints[0]);
  EXPECT_FALSE(fingerprints[0].empty());
  // No temporary file is left beside it.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(KOVP2PNetworkIdentity, NamesOfAnyKindGetAFileOfTheirOwnInsideTheDirectory) {
  TempDir dir;
  for (const std::string& name :
       {std::string("../../etc/passwd"), std::string(""), std::string("a/b"), std::string(300, 'x'),
        std::string("\xE2\x80\xAE"
                    "evil")}) {
    SCOPED_TRACE(name);
    KOVP2PIdentity identity;
    ASSERT_EQ(S_OK, identity.LoadOrCreate(dir.path(), name));
    EXPECT_EQ(identity.Path().rfind(dir.path() + "/identity-", 0), 0u);
    EXPECT_EQ(identity.Path().find('/', dir.path().size() + 1), std::string::npos);
  }
}

TEST(KOVP2PNetworkIdentity, RefusesFilesItMustNotUse) {
  TempDir dir;
  KOVP2PIdentity alice;
  ASSERT_EQ(S_OK, alice.LoadOrCreate(dir.path(), "alice"));
  const std::string path = alice.Path();
  const std::string good = ReadAll(path);
  const std::string certificateOnly = good.substr(good.find("-----BEGIN CERTIFICATE-----"));
  KOVP2PIdentity bob;
  ASSERT_EQ(S_OK, bob.LoadOrCreate(dir.path(), "bob"));
  const std::string bobs = ReadAll(bob.Path());

  struct Case {
    const char* what;
    std::string content;
    mode_t mode;
    const char* traced;
  } cases[] = {
      {"readable by others", good, 0644, "refused: make it 0600"},
      {"writable by the group", good, 0620, "refused: make it 0600"},
      {"not PEM at all", "garbage", 0600, "is not a private key followed by a certificate"},
      {"a certificate without its key", certificateOnly, 0600,
       "is not a private key followed by a certificate"},
      {"another user's identity under this name", bobs, 0600, "names another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(path, c.content, c.mode);
    TraceCapture traces;
    KOVP2PIdentity identity;
    EXPECT_EQ(E_FAIL, identity.LoadOrCreate(dir.path(), "alice"));
    EXPECT_FALSE(identity.IsLoaded());
    EXPECT_NE(traces.All().find(c.traced), std::string::npos) << traces.All();
    EXPECT_EQ(ReadAll(path), c.content);  // left as it was
  }
}

TEST(KOVP2PNetworkIdentity, PrintableFingerprintIsFiveGroupsOfFour) {
  EXPECT_EQ(KOVP2PPrintableFingerprint(std::string("0123456789abcdef0123") + std::string(44, 'f')),
            "0123-4567-89ab-cdef-0123");
  EXPECT_EQ(KOVP2PPrintableFingerprint("abc"), "abc");
}

// --- Known peers.

const std::string kFingerprintA(64, 'a');
const std::string kFingerprintB(64, 'b');

TEST(KOVP2PKnownPeers, FirstContactPinsAndALaterIdentityIsRefused) {
  TempDir dir;
  const std::string path = dir / "known";
  KOVP2PKnownPeers known;
  ASSERT_EQ(S_OK, known.Load(path));  // missing: empty
  EXPECT_EQ(known.Check("bob", kFingerprintA, false), KOVP2PKnownPeers::Verdict::Pinned);
  ASSERT_EQ(S_OK, known.Flush());
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(known.Check("bob", kFingerprintA, false), KOVP2PKnownPeers::Verdict::Known);
  EXPECT_EQ(known.Check("bob", kFingerprintB, false), KOVP2PKnownPeers::Verdict::Mismatch);
  EXPECT_EQ(known.PinnedFingerprint("bob"), kFingerprintA);

  KOVP2PKnownPeers reread;
  ASSERT_EQ(S_OK, reread.Load(path));
  EXPECT_EQ(reread.Check("bob", kFingerprintB, false), KOVP2PKnownPeers::Verdict::Mismatch);
  EXPECT_EQ(reread.Size(), 1u);
}

TEST(KOVP2PKnownPeers, AFailedWriteIsTracedAndThePinStillHolds) {
  TempDir dir;
  const std::string storage = dir / "gone";
  ASSERT_TRUE(std::filesystem::create_directory(storage));
  KOVP2PKnownPeers known;
  ASSERT_EQ(S_OK, known.Load(storage + "/known"));
  std::filesystem::remove_all(storage);  // nowhere to write now
  TraceCapture traces;
  EXPECT_EQ(known.Check("bob", kFingerprintA, false), KOVP2PKnownPeers::Verdict::Pinned);
  EXPECT_EQ(E_FAIL, known.Flush());
  EXPECT_TRUE(traces.Has(3, storage + "/known.tmp.")) << traces.All();
  EXPECT_EQ(known.Check("bob", kFingerprintB, false), KOVP2PKnownPeers::Verdict::Mismatch);
}

TEST(KOVP2PKnownPeers, StrictModeAcceptsOnlyWhatIsListed) {
  TempDir dir;
  const std::string path = dir / "known";
  WriteAll(path, "kovrtc-known-peers 1\n# listed by hand\n" + kFingerprintA + " bob\n");
  KOVP2PKnownPeers known;
  ASSERT_EQ(S_OK, known.Load(path));
  EXPECT_EQ(known.Check("bob", kFingerprintA, true), KOVP2PKnownPeers::Verdict::Known);
  EXPECT_EQ(known.Check("bob", kFingerprintB, true), KOVP2PKnownPeers::Verdict::Mismatch);
  EXPECT_EQ(known.Check("carol", kFingerprintB, true), KOVP2PKnownPeers::Verdict::NotListed);
  EXPECT_EQ(ReadAll(path), "kovrtc-known-peers 1\n# listed by hand\n" + kFingerprintA + " bob\n");
}

TEST(KOVP2PKnownPeers, AnyNameRoundTripsThroughTheFileAndCommentsStay) {
  TempDir dir;
  const std::string path = dir / "known";
  WriteAll(path, "kovrtc-known-peers 1\n# my friends\n\n");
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
                                          "#not-a-comment"};
  {
    KOVP2PKnownPeers known;
    ASSERT_EQ(S_OK, known.Load(path));
    for (size_t i = 0; i < names.size(); ++i) {
      std::string fingerprint(64, "0123456789abcdef"[i % 16]);
      ASSERT_EQ(known.Check(names[i], fingerprint, false), KOVP2PKnownPeers::Verdict::Pinned);
    }
  }
  KOVP2PKnownPeers reread;
  ASSERT_EQ(S_OK, reread.Load(path));
  EXPECT_EQ(reread.Size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(reread.PinnedFingerprint(names[i]), std::string(64, "0123456789abcdef"[i % 16]));
  }
  EXPECT_EQ(ReadAll(path).rfind("kovrtc-known-peers 1\n# my friends\n\n", 0), 0u);
  for (const std::string& name : names) {
    std::string back;
    ASSERT_TRUE(KOVP2PKnownPeers::DecodeName(KOVP2PKnownPeers::EncodeName(name), back));
    EXPECT_EQ(back, name);
  }
}

TEST(KOVP2PKnownPeers, AMalformedFileIsNotUsedAndNotTouched) {
  TempDir dir;
  const std::string path = dir / "known";
  const std::string header = "kovrtc-known-peers 1\n";
  struct Case {
    const char* what;
    std::string content;
    const char* traced;
  } cases[] = {
      {"no header", kFingerprintA + " bob\n", "line 1"},
      {"another version", "kovrtc-known-peers 2\n", "line 1"},
      {"short fingerprint", header + "abcd bob\n", "line 2 has no fingerprint"},
      {"upper-case fingerprint", header + std::string(64, 'A') + " bob\n", "line 2 has no"},
      {"no name separator", header + kFingerprintA + "\n", "line 2 has no fingerprint"},
      {"raw space in the name", header + kFingerprintA + " bob smith\n", "line 2 has a name"},
      {"cut escape", header + kFingerprintA + " bob%2\n", "line 2 has a name"},
      {"escape of a kept byte", header + kFingerprintA + " %62ob\n", "line 2 has a name"},
      {"a name twice", header + kFingerprintA + " bob\n" + kFingerprintB + " bob\n",
       "line 3 repeats a name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(path, c.content);
    TraceCapture traces;
    KOVP2PKnownPeers known;
    EXPECT_EQ(E_FAIL, known.Load(path));
    EXPECT_NE(traces.All().find(c.traced), std::string::npos) << traces.All();
    EXPECT_EQ(ReadAll(path), c.content);
  }
  WriteAll(path, header, 0644);
  KOVP2PKnownPeers readable;
  EXPECT_EQ(E_FAIL, readable.Load(path));  // readable by others: not trusted
}

}  // namespace
