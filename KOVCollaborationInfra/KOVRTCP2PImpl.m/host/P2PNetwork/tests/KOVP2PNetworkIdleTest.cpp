// Idle peers cost a core about what they cost a bare TLS program: twenty connected peers
// sending nothing but heartbeats, to a core in a process of its own and, at the same time,
// to a bare TLS 1.3 server on one thread (BareTlsHub.h: the core's TLS settings, one timer
// for its heartbeats), each process's CPU read over the same seconds. The heartbeats come
// every 100 ms here, so that the figures are large enough to compare; a network thread
// that kept polling after every wake-up (as it did after each heartbeat) would spend
// several times the bare server's.
#include <gtest/gtest.h>

#include <thread>

#include "tests/BareTlsHub.h"
#include "tests/ChildPeer.h"
#include "tests/ProcessFigures.h"
#include "tests/NetworkTestSupport.h"
#include "tests/Swarm.h"

namespace {

using namespace kovnet_test;

constexpr milliseconds kHeartbeat(100);

// The bare server in a child process (forked: the test's own code), until the test closes
// the pipe to it.
class ChildBareHub {
 public:
  explicit ChildBareHub(const std::string& storage) {
    int report[2], control[2];
    EXPECT_EQ(0, ::pipe2(report, O_CLOEXEC));
    EXPECT_EQ(0, ::pipe2(control, O_CLOEXEC));
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(report[0]);
      ::close(control[1]);
      {
        BareTlsHub hub(storage, kHeartbeat);
        const uint16_t port = hub.Port();
        if (::write(report[1], &port, sizeof port) != sizeof port || port == 0) ::_exit(2);
        hub.Run(control[0]);
      }
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(control[0]);
    control_ = control[1];
    if (::read(report[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(report[0]);
  }
  ~ChildBareHub() {
    ::close(control_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  pid_t Pid() const { return pid_; }
  uint16_t Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  uint16_t port_ = 0;
};

TEST(KOVP2PNetworkIdle, TwentyIdlePeersCostACoreLittleMoreThanABareTlsServer) {
  constexpr size_t kPeers = 20;
  TempDir hubStorage, bareStorage, crowdStorage;
  // Both servers are forked before this process runs a thread of its own.
  ChildPeer::Options options;
  options.name = "hub";
  options.storage = hubStorage.path();
  options.adjust = [](KOVP2PNetworkConfig& config) {
    config.heartbeatInterval = kHeartbeat;
    config.heartbeatMisses = 40;  // no peer dies of a busy machine
  };
  ChildPeer hub(options);
  ChildBareHub bare(bareStorage.path());
  ASSERT_NE(hub.Port(), 0);
  ASSERT_NE(bare.Port(), 0);
  const std::vector<SwarmIdentity> crowd =
      MakeSwarmIdentities(crowdStorage.path(), "peer", 2 * kPeers);
  ASSERT_EQ(crowd.size(), 2 * kPeers);
  Swarm::Options toHub;
  toHub.mode = Swarm::Mode::Peers;
  toHub.port = hub.Port();
  toHub.identities.assign(crowd.begin(), crowd.begin() + kPeers);
  toHub.heartbeat = kHeartbeat;
  Swarm::Options toBare = toHub;
  toBare.mode = Swarm::Mode::BareTls;
  toBare.port = bare.Port();
  toBare.identities.assign(crowd.begin() + kPeers, crowd.end());
  Swarm hubPeers(toHub), barePeers(toBare);
  hubPeers.Open(kPeers);
  barePeers.Open(kPeers);
  ASSERT_TRUE(hubPeers.WaitUntil([&] { return hubPeers.Ready() == kPeers; }, milliseconds(30000)))
      << hub.Lines();
  ASSERT_TRUE(barePeers.WaitUntil([&] { return barePeers.Ready() == kPeers; }, milliseconds(30000)));
  std::this_thread::sleep_for(milliseconds(500));  // past the handshakes

  const auto hubBefore = hub.Cpu(), bareBefore = ProcessCpu(bare.Pid());
  std::this_thread::sleep_for(milliseconds(3000));
  const auto hubCpu = hub.Cpu() - hubBefore, bareCpu = ProcessCpu(bare.Pid()) - bareBefore;
  RecordProperty("hub_cpu_us", static_cast<int>(hubCpu.count() / 1000));
  RecordProperty("bare_cpu_us", static_cast<int>(bareCpu.count() / 1000));
  EXPECT_EQ(hubPeers.Ended() + barePeers.Ended(), 0u) << "every peer stayed";
  EXPECT_LT(hubCpu, 2 * bareCpu + milliseconds(30))
      << "hub " << hubCpu.count() / 1000 << " us, bare TLS " << bareCpu.count() / 1000
      << " us of CPU in 3 s";
}

}  // namespace
