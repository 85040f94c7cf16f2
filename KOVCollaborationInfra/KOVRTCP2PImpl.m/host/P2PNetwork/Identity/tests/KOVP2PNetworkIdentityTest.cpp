// The local identity file on a temporary directory, and the names of a user's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "Identity/KOVP2PUserFiles.h"
#include "KOVText.h"
#include "tests/NetworkTestFiles.h"
#include "tests/TraceCapture.h"

namespace {

using kovnet_test::Entries;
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
  EXPECT_EQ(first.Path(), storage + "/" + KOVP2PUserFilesOf("alice").identity);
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
  EXPECT_EQ(Entries(dir.path()).size(), 1u);
}

// A user's files say whose they are, in a form no file system misreads, and names that
// look alike still get files of their own.
TEST(KOVP2PUserFiles, FileNamesSayWhoseTheyAreAndNeverLeaveTheDirectory) {
  const struct {
    const char* what;
    std::string name;
    std::string readable;  // what stands for the name in the file names
  } cases[] = {
      {"plain", "alice", "alice"},
      {"inner spaces", "Ana Maria Lima", "Ana_Maria_Lima"},
      {"letters of other scripts stay", "Zo\xC3\xAB \xE5\xB1\xB1\xE7\x94\xB0",
       "Zo\xC3\xAB_\xE5\xB1\xB1\xE7\x94\xB0"},
      {"a path", "../../etc/passwd", ".._.._etc_passwd"},
      {"a slash", "a/b", "a_b"},
      {"shell characters", "$(rm -rf ~)*?'\"", "__rm_-rf_______"},
      {"a right-to-left override",
       "\xE2\x80\xAE"
       "evil",
       "_evil"},
      {"a newline and a NUL", std::string("a\nb\0c", 5), "a_b_c"},
      {"not UTF-8", "b\xFF\xC3", "b__"},
      {"an ideographic space",
       "a\xE3\x80\x80"
       "b",
       "a_b"},
      {"empty", "", ""},
      {"long", std::string(300, 'x'), std::string(48, 'x')},
      {"long, cut at a character", std::string(47, 'x') + "\xC3\xA9", std::string(47, 'x')},
  };
  std::set<std::string> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const KOVP2PUserFiles files = KOVP2PUserFilesOf(c.name);
    const std::string digest = files.identity.substr(files.identity.size() - 20, 16);
    EXPECT_EQ(files.identity, "identity-" + c.readable + "-" + digest + ".pem");
    EXPECT_EQ(files.knownPeers, "known-peers-" + c.readable + "-" + digest + ".txt");
    EXPECT_TRUE(KOVIsHex(digest, KOVHexCase::Lower)) << digest;
    EXPECT_EQ(files.earlierIdentity.rfind("identity-" + digest, 0), 0u);
    EXPECT_EQ(files.earlierIdentity.size(), std::string("identity-.pem").size() + 32);
    EXPECT_EQ(files.earlierKnownPeers,
              "known-peers-" + files.earlierIdentity.substr(9, 32) + ".txt");
    for (const std::string& file : {files.identity, files.knownPeers}) {
      EXPECT_TRUE(KOVIsUtf8(file));
      EXPECT_LE(file.size(), 100u);
      for (unsigned char b : file) EXPECT_TRUE(b > 0x20 && b != '/' && b != 0x7F) << file;
    }
    EXPECT_TRUE(seen.insert(files.identity).second) << "two names share " << files.identity;
  }
  // Names whose readable forms are the same still differ.
  EXPECT_NE(KOVP2PUserFilesOf("a b").identity, KOVP2PUserFilesOf("a_b").identity);
  EXPECT_NE(KOVP2PUserFilesOf(std::string(60, 'x') + "1").knownPeers,
            KOVP2PUserFilesOf(std::string(60, 'x') + "2").knownPeers);

  TempDir dir;
  size_t made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!KOVIsUtf8(c.name)) continue;  // a certificate names its user in UTF-8
    ++made;
    KOVP2PIdentity identity;
    ASSERT_EQ(S_OK, identity.LoadOrCreate(dir.path(), c.name));
    EXPECT_EQ(identity.Path(), dir / KOVP2PUserFilesOf(c.name).identity);
  }
  EXPECT_EQ(Entries(dir.path()).size(), made);
}

// Files an earlier version named by the digest alone are moved to the names of today, as
// they are, and whatever a writer of those names left (a key, in an identity's temporary)
// is gone; a file under both names is left alone where it is old.
TEST(KOVP2PUserFiles, FilesOfTheEarlierNamesAreMovedAndTheirTemporariesRemoved) {
  TempDir dir;
  const KOVP2PUserFiles files = KOVP2PUserFilesOf("alice");
  KOVP2PIdentity made;
  ASSERT_EQ(S_OK, made.LoadOrCreate(dir.path(), "alice"));
  const std::string pem = ReadAll(made.Path());
  std::filesystem::rename(made.Path(), dir / files.earlierIdentity);
  const std::string temporary = dir / (files.earlierIdentity + ".tmp.999999999.0123456789abcdef");
  WriteAll(temporary, "-----BEGIN PRIVATE KEY-----\n");

  TraceCapture traces;
  KOVP2PIdentity moved;
  ASSERT_EQ(S_OK, moved.LoadOrCreate(dir.path(), "alice"));
  EXPECT_EQ(moved.Fingerprint(), made.Fingerprint());
  EXPECT_EQ(moved.Path(), dir / files.identity);
  EXPECT_EQ(ReadAll(moved.Path()), pem);
  EXPECT_EQ(ModeOf(moved.Path()), 0600u);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{files.identity});
  EXPECT_TRUE(traces.Has(1, "renamed " + dir / files.earlierIdentity)) << traces.All();

  // The known-peers file the same way (its temporaries hold no key: they stay minutes).
  WriteAll(dir / files.earlierKnownPeers, "kovrtc-known-peers 1\n");
  EXPECT_EQ(KOVP2PMoveToCurrentName(dir.path(), files.earlierKnownPeers, files.knownPeers, 300),
            dir / files.knownPeers);
  EXPECT_EQ(ReadAll(dir / files.knownPeers), "kovrtc-known-peers 1\n");

  // Both there (an older version ran since, and made a second identity): today's is used,
  // the older one stays as it is.
  KOVP2PIdentity other;
  ASSERT_EQ(S_OK, other.LoadOrCreate(dir / "elsewhere", "alice"));
  const std::string otherPem = ReadAll(other.Path());
  WriteAll(dir / files.earlierIdentity, otherPem);
  traces.Clear();
  KOVP2PIdentity again;
  ASSERT_EQ(S_OK, again.LoadOrCreate(dir.path(), "alice"));
  EXPECT_EQ(again.Fingerprint(), made.Fingerprint());
  EXPECT_EQ(ReadAll(dir / files.earlierIdentity), otherPem);
  EXPECT_TRUE(traces.Has(2, "is left as it is")) << traces.All();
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

}  // namespace
