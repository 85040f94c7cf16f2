// A peer frozen in its tracks dies on time: within heartbeat interval x misses of the last
// frame heard from it, plus one tick (a quarter of an interval), with the default 2000 ms x 3
// of kovrtc-host. bob is a core in a process of his own, stopped with SIGSTOP and born again
// once he runs on; beside him four scripted peers fall silent half a second apart, right
// after a frame whose time the test knows, so that whatever the phase of alice's tick each
// death is seen to come between 6 s and 6.5 s after that frame (a check made only with each
// heartbeat sent, every 2 s, would let one of them live until 7.5 s or more).
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/ChildPeer.h"
#include "tests/NetworkTestSupport.h"

namespace {

using namespace kovnet_test;

TEST(KOVP2PNetworkDeath, AFrozenPeerDiesWithinItsMissedHeartbeatsAndOneTick) {
  const auto heartbeats = [](KOVP2PNetworkConfig& config) {
    config.heartbeatInterval = milliseconds(2000);
    config.heartbeatMisses = 3;
  };
  constexpr milliseconds kLimit(6000), kTick(500), kSlack(250);
  TempDir bobStorage;
  ChildPeer::Options options;
  options.name = "bob";
  options.storage = bobStorage.path();
  options.adjust = heartbeats;
  ChildPeer bob(options);  // forked before alice runs a thread
  NetPeer alice("alice", [&](KOVP2PNetworkConfig& config) {
    heartbeats(config);
    config.peers = {bob.Address()};
  });
  Up(alice);
  ASSERT_TRUE(WaitFor({&alice}, [&] { return alice.Count(kBirth, "bob") == 1; })) << bob.Lines();
  std::vector<std::unique_ptr<ScriptedPeer>> still;
  for (int i = 0; i < 4; ++i) {
    still.push_back(std::make_unique<ScriptedPeer>("still" + std::to_string(i)));
    still.back()->SetCoreFingerprint(alice.core->Fingerprint());
    ASSERT_TRUE(still.back()->ConnectTls(alice.core->BoundPort()));
    ASSERT_TRUE(still.back()->Introduce(still.back()->Name()));
  }
  ASSERT_TRUE(WaitFor({&alice}, [&] { return alice.Count(kBirth, "still3") == 1; }));

  // Each scripted peer sends a heartbeat every 400 ms until its last, at 0, 0.5, 1 and 1.5 s
  // from now; bob freezes as the first one does.
  KOVP2PFrame heartbeat;
  heartbeat.kind = KOVP2PFrameKind::Heartbeat;
  const auto start = Clock::now() + milliseconds(1000);
  std::vector<Clock::time_point> last(still.size());
  auto next = Clock::now();
  ASSERT_EQ(0, ::kill(bob.Pid(), SIGSTOP));
  const auto frozen = Clock::now();
  for (size_t i = 0; i < still.size(); ++i) {
    const auto end = start + i * milliseconds(500);
    while (Clock::now() < end) {
      if (Clock::now() >= next) {
        for (size_t j = i; j < still.size(); ++j) still[j]->Send(heartbeat);
        next += milliseconds(400);
      }
      WaitFor({&alice}, [] { return false; }, milliseconds(20));
    }
    still[i]->Send(heartbeat);
    last[i] = Clock::now();
  }
  // The deaths, each timed as alice publishes it.
  std::vector<Clock::time_point> died(still.size());
  Clock::time_point bobDied;
  ASSERT_TRUE(WaitFor(
      {&alice},
      [&] {
        for (size_t i = 0; i < still.size(); ++i) {
          if (died[i] == Clock::time_point() && alice.Count(kDeath, still[i]->Name()) == 1) {
            died[i] = Clock::now();
          }
        }
        if (bobDied == Clock::time_point() && alice.Count(kDeath, "bob") == 1) {
          bobDied = Clock::now();
        }
        return bobDied != Clock::time_point() &&
               std::find(died.begin(), died.end(), Clock::time_point()) == died.end();
      },
      milliseconds(15000)));
  for (size_t i = 0; i < still.size(); ++i) {
    SCOPED_TRACE(still[i]->Name());
    const auto after = std::chrono::duration_cast<milliseconds>(died[i] - last[i]).count();
    EXPECT_GE(after, (kLimit - kSlack).count());
    EXPECT_LE(after, (kLimit + kTick + kSlack).count()) << "ms: the deadline is 6 s and one tick";
  }
  // bob's last heartbeat came at most an interval before he froze.
  const auto bobAfter = std::chrono::duration_cast<milliseconds>(bobDied - frozen).count();
  EXPECT_GE(bobAfter, (kLimit - milliseconds(2000) - kSlack).count());
  EXPECT_LE(bobAfter, (kLimit + kTick + kSlack).count()) << "ms after he froze";
  ASSERT_EQ(0, ::kill(bob.Pid(), SIGCONT));
  EXPECT_TRUE(WaitFor({&alice}, [&] { return alice.Count(kBirth, "bob") == 2; })) << bob.Lines();
}

}  // namespace
