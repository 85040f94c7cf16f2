// The known peers of a running core under attack, across restarts and killed processes:
// strangers by the dozen, a known-peers file that is not whole, and a process killed while
// it writes a first pin. Whatever happens, the file stays bounded, the next start works, and
// a name is never handed to another identity than the one it was agreed with.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Identity/KOVP2PNetworkKnownPeers.h"
#include "Identity/KOVP2PUserFiles.h"
#include "KOVSysPreferenceRepository.h"
#include "NetworkTestSupport.h"
#include "TraceCapture.h"
#include "tests/DyingFileSystem.h"

namespace {

using namespace kovnet_test;
using Kind = KOVP2PNetworkNotice::Kind;

std::string KnownPeersOf(const std::string& storage, const std::string& user) {
  return storage + "/" + KOVP2PUserFilesOf(user).knownPeers;
}

// `peer` dials `alice`'s address now, and both see the other.
void Agree(NetPeer& alice, NetPeer& peer) {
  peer.core->DiscoverySink().OfferAddress({alice.AddressValue(), "", "", "test"});
  ASSERT_TRUE(WaitFor({&alice, &peer}, [&] {
    return alice.IsPresent(peer.config.userName) && peer.IsPresent(alice.config.userName);
  }));
}

// A stranger with an identity of its own (kept in memory) dials the core at `port` under
// `name`: true when agreed.
bool StrangerGetsIn(const std::string& coreFingerprint, uint16_t port, const std::string& name) {
  ScriptedPeer stranger(name, std::string(), kKOVP2PProtocolVersion,
                        ScriptedPeer::Kept::InMemory);
  stranger.SetCoreFingerprint(coreFingerprint);
  return stranger.ConnectTls(port) && stranger.Introduce(name);
}

// The attack of 70 strangers with names of 90 KB: each is refused, nothing of theirs is
// kept, and the next start reads the file. Then 70 strangers with names as long as may be,
// past the bound of the known peers: the file holds its bound and no more, the refusals are
// traced once an interval with a count, and a known name still gets in.
TEST(KOVP2PNetworkKnownPeers, StrangersByTheDozenNeverSwellTheFileOrStopTheNextStart) {
  NetPeer alice("alice", [](KOVP2PNetworkConfig& c) { c.maxKnownPeers = 6; });
  Up(alice);
  NetPeer bob("bob");
  Up(bob);
  Agree(alice, bob);
  const std::string file = KnownPeersOf(alice.storage.path(), "alice");
  const std::string before = ReadAll(file);

  for (int i = 0; i < 70; ++i) {
    const std::string name = std::to_string(i) + std::string(90 * 1024, 'm');
    EXPECT_FALSE(StrangerGetsIn(alice.core->Fingerprint(), alice.core->BoundPort(), name)) << i;
  }
  DeliverOnce({&alice});
  EXPECT_EQ(ReadAll(file), before) << "nothing of theirs is kept";
  EXPECT_TRUE(alice.notices.empty());
  alice.Restart();
  Up(alice);
  Agree(alice, bob);

  // Names of 256 readable bytes: five fit beside bob, the other 65 are refused.
  TraceCapture traces;
  const auto start = Clock::now();
  int agreed = 0;
  for (int i = 0; i < 70; ++i) {
    std::string name = "stranger " + std::to_string(i) + " ";
    name += std::string(256 - name.size(), 's');
    agreed += StrangerGetsIn(alice.core->Fingerprint(), alice.core->BoundPort(), name);
  }
  EXPECT_EQ(agreed, 5);
  ASSERT_TRUE(WaitFor({&alice, &bob}, [&] { return !alice.notices.empty(); }));
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
  const int lines = traces.Count(3, "the known peers hold 6 names, the most they may");
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 1 + elapsed.count() / 10) << "one line an interval";
  EXPECT_EQ(alice.notices.size(), static_cast<size_t>(lines));
  for (const KOVP2PNetworkNotice& notice : alice.notices) {
    EXPECT_EQ(notice.kind, Kind::KnownPeersFull);
    EXPECT_EQ(notice.limit, 6u);
    EXPECT_GE(notice.count, 1u);
  }
  EXPECT_EQ(alice.notices[0].count, 1u) << "the first refusal is said at once";
  KOVP2PKnownPeers pins;
  ASSERT_EQ(S_OK, pins.Load(file));
  EXPECT_EQ(pins.Size(), 6u);
  EXPECT_LT(std::filesystem::file_size(file), 6 * 900u);

  // Known names still get in: bob, after a restart of alice.
  alice.Restart();
  Up(alice);
  Agree(alice, bob);
  EXPECT_TRUE(alice.notices.empty());
}

// An emptied file, a header alone, a file cut inside its last name: each is set aside as it
// is, with an error, what it held whole is kept, and an impostor of a name it may have held
// is refused, never agreed and pinned in its place.
TEST(KOVP2PNetworkKnownPeers, AFileThatIsNotWholeIsSetAsideAndNoImpostorTakesItsNames) {
  const struct {
    const char* what;
    std::function<std::string(const std::string&)> damage;
    bool carolKept;
  } cases[] = {
      {"emptied", [](const std::string&) { return std::string(); }, false},
      {"a header alone", [](const std::string&) { return std::string("kovrtc-known-peers 2\n"); },
       false},
      {"cut inside the last name",
       [](const std::string& whole) { return whole.substr(0, whole.rfind(" bob") + 3); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetPeer alice("alice");
    Up(alice);
    NetPeer carol("carol");
    Up(carol);
    Agree(alice, carol);
    NetPeer bob("bob");
    Up(bob);
    Agree(alice, bob);
    ASSERT_EQ(S_OK, alice.peer()->Stop());
    const std::string file = KnownPeersOf(alice.storage.path(), "alice");
    const std::string damaged = c.damage(ReadAll(file));
    WriteAll(file, damaged);

    TraceCapture traces;
    alice.Restart();
    Up(alice);
    EXPECT_TRUE(traces.Has(3, "known-peers file " + file + " is damaged")) << traces.All();
    EXPECT_EQ(ReadAll(file + ".damaged-1"), damaged);

    NetPeer impostor("bob");
    Up(impostor);
    impostor.core->DiscoverySink().OfferAddress({alice.AddressValue(), "", "", "test"});
    ASSERT_TRUE(WaitFor({&alice, &impostor}, [&] { return !alice.notices.empty(); }));
    EXPECT_EQ(alice.notices[0].kind, Kind::PinsMayBeLost);
    EXPECT_EQ(alice.notices[0].name, "bob");
    EXPECT_EQ(alice.notices[0].fingerprint, impostor.core->Fingerprint());
    EXPECT_FALSE(alice.IsPresent("bob"));
    EXPECT_EQ(alice.Count(kBirth, "bob"), 0);

    KOVP2PKnownPeers kept;
    ASSERT_EQ(S_OK, kept.Load(file));
    EXPECT_EQ(kept.PinnedFingerprint("carol").empty(), !c.carolKept);
    EXPECT_EQ(kept.PinnedFingerprint("bob"), "");
    if (c.carolKept) {
      carol.core->DiscoverySink().OfferAddress({alice.AddressValue(), "", "", "test"});
      ASSERT_TRUE(WaitFor({&alice, &carol}, [&] { return alice.IsPresent("carol"); }));
    }
  }
}

// --- A process killed while it writes its first pin.

// alice's core in a child process whose file layer dies at the `dieAt`th operation from the
// first contact on (0: never), slowly, as on a slow disk. It tells its port on `portPipe` and
// runs until killed, or until bob has been born there a while.
[[noreturn]] void RunAliceDyingAt(const std::string& storage, int dieAt, int portPipe) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  DyingFileSystem fs(0, milliseconds(400));
  KOVSysPreferenceRepository::SetFileSystem(&fs);
  KOVP2PNetworkCore core(QuickConfig("alice", storage));
  kovp2p_test::NotificationRecorder recorder(core.Notifier());
  if (core.LocalPeer()->Initialize() != S_OK) ::_exit(3);
  const uint16_t port = core.BoundPort();
  if (::write(portPipe, &port, sizeof port) != sizeof port) ::_exit(4);
  fs.Arm(dieAt);
  const auto deadline = Clock::now() + milliseconds(30000);
  Clock::time_point born{};
  while (Clock::now() < deadline) {
    pollfd fd{core.WakeFd(), POLLIN, 0};
    ::poll(&fd, 1, 20);
    core.DeliverPending();
    core.TakeNotices();
    for (const Seen& seen : recorder.seen) {
      if (born == Clock::time_point{} && seen.className == kBirth && seen.name == "bob") {
        born = Clock::now();
      }
    }
    if (born != Clock::time_point{} && Clock::now() - born > milliseconds(300)) break;
  }
  ::_exit(0);
}

// What one round saw.
struct Round {
  bool killed = false;
  bool bornAtBob = false;          // bob saw alice born: she agreed with him
  std::string bob;                 // bob's fingerprint
  std::string pinnedAfterRestart;  // what alice's file pins bob to after the restart
  bool impostorAgreed = false;     // another "bob" was agreed by the restarted alice
};

Round KillAliceAt(int dieAt) {
  Round round;
  TempDir aliceDir;
  {
    KOVP2PIdentity identity;  // made before: the kill falls in the pin, not the identity
    EXPECT_EQ(S_OK, identity.LoadOrCreate(aliceDir.path(), "alice"));
  }
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) {
    ADD_FAILURE() << "no pipe";
    return round;
  }
  // Forked while this process has no other thread; the child makes its own.
  const pid_t child = ::fork();
  if (child == 0) RunAliceDyingAt(aliceDir.path(), dieAt, pipeEnds[1]);
  ::close(pipeEnds[1]);
  uint16_t port = 0;
  pollfd ready{pipeEnds[0], POLLIN, 0};
  const bool told = ::poll(&ready, 1, 30000) == 1 && ::read(pipeEnds[0], &port, sizeof port) == 2;
  ::close(pipeEnds[0]);
  int status = 0;
  if (told) {
    NetPeer bob("bob",
                [&](KOVP2PNetworkConfig& c) { c.peers = {"127.0.0.1:" + std::to_string(port)}; });
    Up(bob);
    round.bob = bob.core->Fingerprint();
    bool reaped = false;
    WaitFor(
        {&bob}, [&] { return reaped = ::waitpid(child, &status, WNOHANG) == child; },
        milliseconds(40000));
    round.bornAtBob = bob.Count(kBirth, "alice") > 0;
    if (!reaped) {
      ADD_FAILURE() << "alice's process did not end";
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
  } else {
    ADD_FAILURE() << "alice's process did not tell its port";
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  round.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;

  // alice starts again, with the file layer of every day, and an impostor of bob dials her.
  KOVP2PNetworkCore alice(QuickConfig("alice", aliceDir.path()));
  EXPECT_EQ(S_OK, alice.LocalPeer()->Initialize()) << "the next start works";
  KOVP2PKnownPeers pins;
  EXPECT_EQ(S_OK, pins.Load(KnownPeersOf(aliceDir.path(), "alice")));
  round.pinnedAfterRestart = pins.PinnedFingerprint("bob");
  round.impostorAgreed = StrangerGetsIn(alice.Fingerprint(), alice.BoundPort(), "bob");
  for (const std::string& name : Entries(aliceDir.path())) {
    EXPECT_EQ(name.find(".pem.tmp."), std::string::npos) << "a key outlived the next start";
  }
  return round;
}

TEST(KOVP2PNetworkKnownPeers, AProcessKilledWhileItWritesAFirstPinNeverAgreedOnIt) {
  // The operations of writing a first pin.
  int operations = 0;
  {
    TempDir dir;
    DyingFileSystem counting(0);
    KOVSysPreferenceRepository::SetFileSystem(&counting);
    {
      KOVP2PKnownPeers known;
      EXPECT_EQ(S_OK, known.Load(dir / "known"));
      counting.Arm(0);
      known.Check("bob", std::string(64, 'b'), false);
      EXPECT_EQ(S_OK, known.Flush());
      operations = counting.Count();
    }
    KOVSysPreferenceRepository::SetFileSystem(nullptr);
  }
  ASSERT_GE(operations, 5);
  int pinnedByAKilledOne = 0;
  for (int at = 1; at <= operations + 1; ++at) {
    SCOPED_TRACE("killed at operation " + std::to_string(at) + " of " + std::to_string(operations));
    const Round round = KillAliceAt(at);
    const bool inTheWrite = at <= operations;
    EXPECT_EQ(round.killed, inTheWrite);
    EXPECT_NE(round.bornAtBob, inTheWrite) << "agreed only once the pin was on disk";
    EXPECT_TRUE(round.pinnedAfterRestart.empty() || round.pinnedAfterRestart == round.bob);
    if (round.bornAtBob) {
      EXPECT_EQ(round.pinnedAfterRestart, round.bob);
    }
    if (!round.pinnedAfterRestart.empty()) {
      EXPECT_FALSE(round.impostorAgreed) << "an impostor took a pinned name after the restart";
    }
    pinnedByAKilledOne += inTheWrite && !round.pinnedAfterRestart.empty();
  }
  EXPECT_GT(pinnedByAKilledOne, 0) << "a kill after the rename keeps the pin: the test tried";
}

}  // namespace
