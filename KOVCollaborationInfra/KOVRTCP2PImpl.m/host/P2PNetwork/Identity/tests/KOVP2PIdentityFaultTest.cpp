// A failing file operation, or a process killed, at each step of writing a new identity or a
// new pin: the next start always works, with the identity that was made or a new one, the
// pins stay right (a name is pinned to its own identity or to none), and a temporary that
// holds a key never outlives the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "Identity/KOVP2PNetworkKnownPeers.h"
#include "KOVSysPreferenceRepository.h"
#include "tests/DyingFileSystem.h"
#include "tests/FaultInjectingFileSystem.h"
#include "tests/NetworkTestFiles.h"
#include "tests/TraceCapture.h"

namespace {

using kovnet_test::Entries;
using kovnet_test::TempDir;
using kovprefs_test::FaultInjectingFileSystem;
using Mode = FaultInjectingFileSystem::Mode;

const std::string kCarol(64, 'c');
const std::string kBob(64, 'b');

// Installs `fs` for the preference library's file operations while it lives.
struct Installed {
  explicit Installed(KOVPreferenceFileSystem* fs) { KOVSysPreferenceRepository::SetFileSystem(fs); }
  ~Installed() { KOVSysPreferenceRepository::SetFileSystem(nullptr); }
};

size_t Temporaries(const std::string& dir) {
  size_t n = 0;
  for (const std::string& name : Entries(dir)) n += name.find(".tmp.") != std::string::npos;
  return n;
}

// The temporaries in `dir` whose writer, by the process number in their name, is gone: a
// start removes those. One whose number a new process took meanwhile (a busy machine runs
// through its process numbers in seconds) looks alive, and is left for a later start.
size_t TemporariesOfGoneWriters(const std::string& dir) {
  size_t n = 0;
  for (const std::string& name : Entries(dir)) {
    const size_t at = name.find(".tmp.");
    if (at == std::string::npos) continue;
    const pid_t writer = static_cast<pid_t>(std::atol(name.c_str() + at + 5));
    n += !(writer > 0 && ::kill(writer, 0) == 0);
  }
  return n;
}

// How many file operations `act` makes when none fails.
template <typename Act>
int OperationsOf(Act act) {
  FaultInjectingFileSystem fs;
  fs.Arm(Mode::kNone);
  Installed installed(&fs);
  act();
  return fs.Count();
}

TEST(KOVP2PIdentityFaults, AFailingStepOfANewIdentityNeverStopsTheNextStart) {
  const int operations = OperationsOf([] {
    TempDir dir;
    KOVP2PIdentity identity;
    EXPECT_EQ(S_OK, identity.LoadOrCreate(dir.path(), "alice"));
  });
  ASSERT_GT(operations, 5);
  int madeAnyway = 0;
  kovprefs_test::ForEachInjectedFault(operations, [&](Mode mode, int at) {
    TempDir dir;
    FaultInjectingFileSystem fs;
    KOVP2PIdentity faulted;
    HRESULT hr;
    {
      fs.Arm(mode, at);
      Installed installed(&fs);
      hr = faulted.LoadOrCreate(dir.path(), "alice");
    }
    EXPECT_GE(fs.Injected(), 1);
    if (mode == Mode::kTransient) {
      EXPECT_EQ(Temporaries(dir.path()), 0u) << "removed whenever removing works";
    }
    KOVP2PIdentity next;
    ASSERT_EQ(S_OK, next.LoadOrCreate(dir.path(), "alice"));
    if (SUCCEEDED(hr)) {
      ++madeAnyway;
      EXPECT_EQ(next.Fingerprint(), faulted.Fingerprint()) << "the identity made is the one kept";
    }
    KOVP2PIdentity again;
    ASSERT_EQ(S_OK, again.LoadOrCreate(dir.path(), "alice"));
    EXPECT_EQ(again.Fingerprint(), next.Fingerprint());
  });
  // Some steps only make a new version durable (the directory's flush): the identity stands.
  EXPECT_LT(madeAnyway, 2 * operations);
}

// Runs `act` in a child process whose file operations end it at the `dieAt`th; returns
// whether it was killed (false: it got through).
template <typename Act>
bool KilledAt(int dieAt, Act act) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    kovnet_test::DyingFileSystem fs(dieAt);
    KOVSysPreferenceRepository::SetFileSystem(&fs);
    act();
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(child, ::waitpid(child, &status, 0));
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(KOVP2PIdentityFaults, AProcessKilledAtAnyStepOfANewIdentityLeavesNoKeyBehind) {
  const int operations = OperationsOf([] {
    TempDir dir;
    KOVP2PIdentity identity;
    EXPECT_EQ(S_OK, identity.LoadOrCreate(dir.path(), "alice"));
  });
  int killed = 0, leftTemporaries = 0;
  for (int at = 1; at <= operations + 1; ++at) {
    SCOPED_TRACE("killed at operation " + std::to_string(at));
    TempDir dir;
    const bool died = KilledAt(at, [&] {
      KOVP2PIdentity identity;
      identity.LoadOrCreate(dir.path(), "alice");
    });
    EXPECT_EQ(died, at <= operations);
    killed += died;
    leftTemporaries += Temporaries(dir.path()) > 0;
    KOVP2PIdentity next;
    ASSERT_EQ(S_OK, next.LoadOrCreate(dir.path(), "alice"));
    EXPECT_EQ(TemporariesOfGoneWriters(dir.path()), 0u)
        << "a temporary holding a key outlived the next start";
    EXPECT_EQ(Entries(dir.path()).size() - Temporaries(dir.path()), 1u);
  }
  EXPECT_EQ(killed, operations);
  EXPECT_GT(leftTemporaries, 0) << "no kill left a temporary to clear: the test tried nothing";
}

// carol is pinned already; bob is pinned now, with a fault at one step of writing the file.
TEST(KOVP2PIdentityFaults, AFailingStepOfANewPinNeverPinsAWrongIdentity) {
  TempDir dir;
  const std::string path = dir / "known";
  const std::string before = "kovrtc-known-peers 1\n" + kCarol + " carol\n";
  FaultInjectingFileSystem fs;
  // Loaded as it is, then bob pinned and written with `mode` failing the `at`th operation.
  const auto pinBob = [&](Mode mode, int at) {
    kovnet_test::WriteAll(path, before);
    KOVP2PKnownPeers known;
    EXPECT_EQ(S_OK, known.Load(path));
    fs.Arm(mode, at);
    Installed installed(&fs);
    EXPECT_EQ(known.Check("bob", kBob, false), KOVP2PKnownPeers::Verdict::Pinned);
    const HRESULT flushed = known.Flush();
    EXPECT_EQ(known.PinnedFingerprint("bob"), SUCCEEDED(flushed) ? kBob : "")
        << "a pin counts once it is on disk: one whose write failed is forgotten";
    return flushed;
  };
  ASSERT_EQ(S_OK, pinBob(Mode::kNone, 0));
  const int operations = fs.Count();
  ASSERT_GE(operations, 5);
  int kept = 0;
  kovprefs_test::ForEachInjectedFault(operations, [&](Mode mode, int at) {
    const HRESULT flushed = pinBob(mode, at);
    EXPECT_GE(fs.Injected(), 1);
    KOVP2PKnownPeers reread;
    ASSERT_EQ(S_OK, reread.Load(path));
    EXPECT_EQ(reread.PinnedFingerprint("carol"), kCarol);
    const std::string bob = reread.PinnedFingerprint("bob");
    EXPECT_TRUE(bob.empty() || bob == kBob) << bob;
    if (SUCCEEDED(flushed)) {
      EXPECT_EQ(bob, kBob) << "a pin said written is in the file";
    }
    kept += bob == kBob;
  });
  EXPECT_LT(kept, 2 * operations);
}

// A file that could not be read is not the list of what is known: a pin made after that is
// kept in memory, and the file is never written over.
TEST(KOVP2PIdentityFaults, AKnownPeersFileThatCouldNotBeReadIsNeverWrittenOver) {
  TempDir dir;
  const std::string path = dir / "known";
  const std::string content = "kovrtc-known-peers 1\n" + kCarol + " carol\n";
  kovnet_test::WriteAll(path, content);
  FaultInjectingFileSystem fs;
  fs.ArmNamed("read");
  KOVP2PKnownPeers known;
  {
    Installed installed(&fs);
    EXPECT_EQ(E_FAIL, known.Load(path));
  }
  EXPECT_EQ(known.Check("bob", kBob, false), KOVP2PKnownPeers::Verdict::Pinned);
  EXPECT_EQ(E_FAIL, known.Flush());
  EXPECT_EQ(kovnet_test::ReadAll(path), content);
}

// A damaged file that cannot be set aside is used for what it held whole and never written
// over; no stranger is pinned meanwhile.
TEST(KOVP2PIdentityFaults, ADamagedFileThatCannotBeSetAsideIsNeverWrittenOver) {
  TempDir dir;
  const std::string path = dir / "known";
  const std::string cut = "kovrtc-known-peers 2\n" + kCarol + " carol\n" + kBob + " bo";
  kovnet_test::WriteAll(path, cut);
  FaultInjectingFileSystem fs;
  fs.ArmNamed("rename-no-replace");
  kovnet_test::TraceCapture traces;
  KOVP2PKnownPeers known;
  {
    Installed installed(&fs);
    EXPECT_EQ(S_OK, known.Load(path));
  }
  EXPECT_TRUE(traces.Has(3,
                         "is damaged: it is cut inside its last line (line 3), and could not "
                         "be moved aside; using the names it held whole (1)"))
      << traces.All();
  EXPECT_EQ(known.PinnedFingerprint("carol"), kCarol);
  EXPECT_EQ(known.Check("bob", kBob, false), KOVP2PKnownPeers::Verdict::PinsMayBeLost);
  EXPECT_EQ(S_OK, known.Flush());
  EXPECT_EQ(kovnet_test::ReadAll(path), cut);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"known"});
}

TEST(KOVP2PIdentityFaults, AProcessKilledAtAnyStepOfANewPinLeavesTheOldFileOrTheNew) {
  TempDir dir;
  const std::string path = dir / "known";
  const std::string before = "kovrtc-known-peers 1\n" + kCarol + " carol\n";
  const auto pinBob = [&] {
    KOVP2PKnownPeers known;
    known.Load(path);
    known.Check("bob", kBob, false);
    known.Flush();
  };
  kovnet_test::WriteAll(path, before);
  const int operations = OperationsOf(pinBob);
  int newFile = 0;
  for (int at = 1; at <= operations; ++at) {
    SCOPED_TRACE("killed at operation " + std::to_string(at));
    kovnet_test::WriteAll(path, before);
    EXPECT_TRUE(KilledAt(at, pinBob));
    KOVP2PKnownPeers reread;
    ASSERT_EQ(S_OK, reread.Load(path));
    EXPECT_EQ(reread.PinnedFingerprint("carol"), kCarol);
    const std::string bob = reread.PinnedFingerprint("bob");
    EXPECT_TRUE(bob.empty() || bob == kBob) << bob;
    newFile += bob == kBob;
    // What the kill left (kept for minutes, as a buddy list's are) would change the steps of
    // the next round.
    for (const std::string& name : Entries(dir.path())) {
      if (name.find(".tmp.") != std::string::npos) std::filesystem::remove(dir / name);
    }
  }
  EXPECT_GT(newFile, 0) << "a kill after the rename keeps the new file";
}

}  // namespace
