// Hundreds of idle peers on one hub, at 400 and 1,000 connected peers, the networked core
// beside a bare TLS 1.3 server (BareTlsHub: one thread, the core's TLS settings, a heartbeat
// every 2 s), each hub a child process of this program whose CPU and memory are read from
// /proc:
//  - IdleCpu: the hub's CPU time per second over 5 s with nothing but heartbeats (each
//    peer's every 2 s at a phase of its own, the hub's to every peer), reported as the time
//    of one second (a figure of 12 ms is 12 ms of CPU a second);
//  - MemoryPerConnection: how much the hub's resident set grew with the peers connected,
//    per peer;
//  - FanOut: from the hub's host changing its status (the bare server: writing a status
//    frame to every connection) to the last peer having it.
//
// The peers are one process holding every connection on one thread (tests/Swarm.h), this
// benchmark itself: what is measured is the hub alone, and a thousand cores each in a
// process of its own would need a thousand network threads and gigabytes of memory on the
// machine that runs them, beside the hub. Each peer speaks the protocol (TLS with its own
// identity, hello, agreement, heartbeats) to the core, and TLS with heartbeat frames to the
// bare server. The core's hub is the core alone with a host that delivers: the module adds
// nothing while its peers are idle.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchStorage.h"
#include "KOVP2PNetworkCore.h"
#include "network/FarEnd.h"
#include "tests/BareTlsHub.h"
#include "tests/ProcessFigures.h"
#include "tests/Swarm.h"

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using kovnet_test::Swarm;

constexpr milliseconds kHeartbeat(2000);
constexpr milliseconds kIdleWindow(5000);
constexpr int kFanOuts = 20;
const char kCoreHubRole[] = "core-hub";
const char kBareHubRole[] = "bare-hub";

// --- The hubs, each in its child process: a line with its port, then commands on standard
// input ('f': a fan-out) until it closes.

int RunCoreHub(const std::string& directory) {
  KOVP2PNetworkConfig config;
  config.userName = "hub";
  config.storageDirectory = directory;
  config.heartbeatInterval = kHeartbeat;
  config.heartbeatMisses = 3;
  config.maxNewPeersPerMinute = 100000;  // a thousand strangers in a minute are welcome here
  KOVP2PNetworkCore core(config);
  if (FAILED(core.LocalPeer()->Initialize())) return 1;
  std::printf("%u\n", static_cast<unsigned>(core.BoundPort()));
  std::fflush(stdout);
  int status = 0;
  while (true) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {core.WakeFd(), POLLIN, 0}};
    ::poll(fds, 2, -1);
    core.DeliverPending();
    core.TakeNotices();
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
    char command;
    if (::read(STDIN_FILENO, &command, 1) != 1) break;
    if (command != 'f') continue;
    status = 1 - status;
    core.LocalPeer()->ChangeStatus(status, KOVUnicodeString(status ? "away" : ""));
  }
  core.LocalPeer()->Stop();
  return 0;
}

int RunBareHub(const std::string& directory) {
  kovnet_test::BareTlsHub hub(directory, kHeartbeat);
  if (hub.Port() == 0) return 1;
  std::printf("%u\n", static_cast<unsigned>(hub.Port()));
  std::fflush(stdout);
  hub.Run(STDIN_FILENO);
  return 0;
}

int RunHubIfAsked(int argc, char** argv) {
  const char* role = std::getenv(kFarEndRoleVariable);
  if (!role || argc != 2) return -1;
  if (std::strcmp(role, kCoreHubRole) == 0) return RunCoreHub(argv[1]);
  if (std::strcmp(role, kBareHubRole) == 0) return RunBareHub(argv[1]);
  std::fprintf(stderr, "scale benchmark: unknown role %s\n", role);
  return 2;
}

// The resident set of `pid`, in bytes.
long ResidentBytes(pid_t pid) { return kovnet_test::ProcessStatusKiB(pid, "VmRSS") * 1024; }

// One hub and its peers, connected, idle after their handshakes.
class Crowd {
 public:
  Crowd(bool bare, size_t peers, const std::vector<kovnet_test::SwarmIdentity>& identities)
      : bare_(bare), peers_(peers) {
    hub_ = std::make_unique<FarEnd>(bare ? kBareHubRole : kCoreHubRole,
                                    std::vector<std::string>{directory_.Path()});
    const std::string port = hub_->ReadLine();
    if (port.empty()) throw std::runtime_error("the hub did not start");
    std::this_thread::sleep_for(milliseconds(500));
    residentBefore_ = ResidentBytes(hub_->Pid());
    Swarm::Options options;
    options.mode = bare ? Swarm::Mode::BareTls : Swarm::Mode::Peers;
    options.port = static_cast<uint16_t>(std::stoi(port));
    options.identities.assign(identities.begin(), identities.begin() + peers);
    options.heartbeat = kHeartbeat;
    options.underWay = 32;  // peers come one by one
    swarm_ = std::make_unique<Swarm>(options);
    swarm_->Open(peers);
    if (!swarm_->WaitUntil([&] { return swarm_->Ready() == peers; }, milliseconds(120000))) {
      throw std::runtime_error(std::to_string(swarm_->Ready()) + " of the peers connected");
    }
    std::this_thread::sleep_for(kHeartbeat * 2);  // past the handshakes, heartbeats only
  }

  bool Matches(bool bare, size_t peers) const { return bare == bare_ && peers == peers_; }
  bool AllThere() const { return swarm_->Ended() == 0 && swarm_->Ready() == peers_; }

  // The hub's CPU time a second, over kIdleWindow.
  double IdleCpuSecondsPerSecond() {
    const auto cpu = kovnet_test::ProcessCpu(hub_->Pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(kIdleWindow);
    const auto used = kovnet_test::ProcessCpu(hub_->Pid()) - cpu;
    return std::chrono::duration<double>(used).count() /
           std::chrono::duration<double>(Clock::now() - start).count();
  }
  double BytesPerConnection() const {
    return static_cast<double>(ResidentBytes(hub_->Pid()) - residentBefore_) /
           static_cast<double>(peers_);
  }
  // Seconds from the command to the last peer having the status; negative when not all
  // have it within 10 s.
  double FanOut() {
    const size_t before = swarm_->Received();
    const auto start = Clock::now();
    if (!hub_->Write("f")) return -1;
    if (!swarm_->WaitUntil([&] { return swarm_->Received() >= before + peers_; },
                           milliseconds(10000))) {
      return -1;
    }
    return std::chrono::duration<double>(swarm_->LastReceived() - start).count();
  }

 private:
  bool bare_;
  size_t peers_;
  TemporaryDirectory directory_;
  std::unique_ptr<FarEnd> hub_;
  long residentBefore_ = 0;
  std::unique_ptr<Swarm> swarm_;
};

// The identities of the peers (made once), and the crowd of the rows being run (one at a
// time: a hub and its thousand connections are not left standing beside the next).
TemporaryDirectory* gIdentityDirectory = nullptr;
std::vector<kovnet_test::SwarmIdentity> gIdentities;
std::unique_ptr<Crowd> gCrowd;

Crowd& CrowdOf(bool bare, size_t peers) {
  if (gCrowd && gCrowd->Matches(bare, peers)) return *gCrowd;
  gCrowd.reset();
  if (gIdentities.size() < peers) {
    gIdentities = kovnet_test::MakeSwarmIdentities(gIdentityDirectory->Path(), "peer", 1000);
    if (gIdentities.size() < peers) throw std::runtime_error("no identities for the peers");
  }
  gCrowd = std::make_unique<Crowd>(bare, peers, gIdentities);
  return *gCrowd;
}

void IdleCpuOf(benchmark::State& state, bool bare) {
  Crowd& crowd = CrowdOf(bare, static_cast<size_t>(state.range(0)));
  for (auto _ : state) state.SetIterationTime(crowd.IdleCpuSecondsPerSecond());
  if (!crowd.AllThere()) state.SkipWithError("a peer was lost while idle");
}
void MemoryPerConnectionOf(benchmark::State& state, bool bare) {
  Crowd& crowd = CrowdOf(bare, static_cast<size_t>(state.range(0)));
  for (auto _ : state) state.SetIterationTime(0);
  state.counters["bytes_per_connection"] = crowd.BytesPerConnection();
}
void FanOutOf(benchmark::State& state, bool bare) {
  Crowd& crowd = CrowdOf(bare, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<double> times;
    for (int i = 0; i < kFanOuts; ++i) {
      const double seconds = crowd.FanOut();
      if (seconds < 0) {
        state.SkipWithError("a peer did not get the status");
        return;
      }
      times.push_back(seconds);
    }
    std::sort(times.begin(), times.end());
    state.SetIterationTime(times[times.size() / 2]);  // the median of the fan-outs
  }
}

void IdleCpu(benchmark::State& state) { IdleCpuOf(state, false); }
void IdleCpu_Baseline(benchmark::State& state) { IdleCpuOf(state, true); }
void MemoryPerConnection(benchmark::State& state) { MemoryPerConnectionOf(state, false); }
void MemoryPerConnection_Baseline(benchmark::State& state) { MemoryPerConnectionOf(state, true); }
void FanOut(benchmark::State& state) { FanOutOf(state, false); }
void FanOut_Baseline(benchmark::State& state) { FanOutOf(state, true); }

void Measured(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}
// The rows of one crowd one after the other, the core's and then the bare server's.
BENCHMARK(IdleCpu)->Arg(400)->Apply(Measured);
BENCHMARK(MemoryPerConnection)->Arg(400)->Apply(Measured);
BENCHMARK(FanOut)->Arg(400)->Apply(Measured);
BENCHMARK(IdleCpu_Baseline)->Arg(400)->Apply(Measured);
BENCHMARK(MemoryPerConnection_Baseline)->Arg(400)->Apply(Measured);
BENCHMARK(FanOut_Baseline)->Arg(400)->Apply(Measured);
BENCHMARK(IdleCpu)->Arg(1000)->Apply(Measured);
BENCHMARK(MemoryPerConnection)->Arg(1000)->Apply(Measured);
BENCHMARK(FanOut)->Arg(1000)->Apply(Measured);
BENCHMARK(IdleCpu_Baseline)->Arg(1000)->Apply(Measured);
BENCHMARK(MemoryPerConnection_Baseline)->Arg(1000)->Apply(Measured);
BENCHMARK(FanOut_Baseline)->Arg(1000)->Apply(Measured);
}  // namespace

int main(int argc, char** argv) {
  const int hub = RunHubIfAsked(argc, argv);
  if (hub >= 0) return hub;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TemporaryDirectory identities;
  gIdentityDirectory = &identities;
  benchmark::RunSpecifiedBenchmarks();
  gCrowd.reset();
  benchmark::Shutdown();
  return 0;
}
