// A peer frozen in its tracks (SIGSTOP) dies on time: within heartbeat interval x misses of
// the last frame heard from it, plus one tick (a quarter of an interval), with the default
// 2000 ms x 3 of kovrtc-host; and once it runs again it is born again.
#include <gtest/gtest.h>

#include "tests/ChildPeer.h"
#include "tests/NetworkTestSupport.h"

namespace {

using namespace kovnet_test;

TEST(KOVP2PNetworkDeath, AFrozenPeerDiesWithinItsMissedHeartbeatsAndOneTick) {
  const auto heartbeats = [](KOVP2PNetworkConfig& config) {
    config.heartbeatInterval = milliseconds(2000);
    config.heartbeatMisses = 3;
  };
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
  // A heartbeat interval or two in, as a process would be frozen at any moment.
  WaitFor({&alice}, [] { return false; }, milliseconds(3000));
  ASSERT_EQ(0, ::kill(bob.Pid(), SIGSTOP));
  const auto frozen = Clock::now();
  ASSERT_TRUE(WaitFor({&alice}, [&] { return alice.Count(kDeath, "bob") == 1; },
                      milliseconds(10000)));
  const auto after = std::chrono::duration_cast<milliseconds>(Clock::now() - frozen);
  // bob's last heartbeat came at most an interval before he froze: he dies between 6 s after
  // it and 6 s and a tick (500 ms) after it, so 4 to 6.5 s after the freeze.
  EXPECT_GE(after.count(), 4000 - 100);
  EXPECT_LE(after.count(), 6500 + 250) << "the deadline is 6 s and one tick";
  ASSERT_EQ(0, ::kill(bob.Pid(), SIGCONT));
  EXPECT_TRUE(WaitFor({&alice}, [&] { return alice.Count(kBirth, "bob") == 2; })) << bob.Lines();
}

}  // namespace
