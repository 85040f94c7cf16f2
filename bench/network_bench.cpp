// Two users on the networked core, each in a process of its own on 127.0.0.1, beside bare
// TLS over loopback through the same library (bench/network/NetworkPeers.h):
//  - RoundTrip: a small text message alice -> bob -> alice through both modules and both
//    cores (bob's host answers from inside the event that raised it), against a ping record
//    of the same size echoed over one TLS connection;
//  - Stream1MiB: 1 MiB data messages from alice to bob, 16 an iteration, each acknowledged
//    by bob's host with a short text, against 1 MiB records streamed over TLS, each
//    acknowledged by a short record.
// Both columns pay the far end's answer and one wake-up of the near end per answer.
//  - IdleAfterAnswers: the CPU that bob's process spends a second while idle after twenty
//    round trips (its network thread polls a moment after each burst of work, `busyPoll`,
//    then sleeps; KOVRTC_BENCH_BUSY_POLL_US sets it for both ends), against the bare TLS
//    server's after twenty echoes: a thread that kept polling would spend a whole core;
//  - ToolReceives, ToolReceivesWithLog: a peer sending text messages to kovrtc-host as fast
//    as it takes them (bench/network/ToolLink.h), its standard output read here, without and
//    with its event log, against the same number of records of the size of the core's frame
//    streamed over TLS as the core writes them to the bare server, which only takes them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "BenchChecks.h"
#include "Protocol/KOVP2PNetworkFrames.h"
#include "network/NetworkPeers.h"
#include "network/ToolLink.h"
#include "tests/ProcessFigures.h"

namespace {
constexpr int kBatch = 16;
constexpr int kMiB = 1 << 20;
// Messages a peer sends to kovrtc-host in one iteration.
constexpr int kToolBatch = 20000;

// Made on first use and kept for every benchmark, ended by main.
std::unique_ptr<ModuleLink> gModules;
std::unique_ptr<TlsLink> gTls;
std::unique_ptr<ToolLink> gTool[2];  // without and with the event log
ModuleLink& Modules() {
  if (!gModules) gModules = std::make_unique<ModuleLink>();
  return *gModules;
}
TlsLink& Tls() {
  if (!gTls) gTls = std::make_unique<TlsLink>();
  return *gTls;
}

ToolLink& Tool(bool eventLog) {
  // One kovrtc-host at a time: the other one's process is ended first.
  gTool[!eventLog].reset();
  if (!gTool[eventLog]) gTool[eventLog] = std::make_unique<ToolLink>(eventLog);
  return *gTool[eventLog];
}

const KOVUnicodeString& Bob() {
  static const KOVUnicodeString name = Unicode("bob");
  return name;
}

std::vector<uint8_t> Bytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  return bytes;
}

// alice says `text` to bob and has his answer; false when it does not come.
bool Answered(ModuleLink& link, const KOVUnicodeString& text) {
  const KOVUnicodeString none;
  const long long before = link.Answers();
  return SUCCEEDED(link.Alice().SendMessage(Bob(), none, none, text)) &&
         link.WaitUntil([&] { return link.Answers() > before; });
}

void RoundTrip(benchmark::State& state) {
  ModuleLink& link = Modules();
  const KOVUnicodeString ping = Unicode("ping");
  for (auto _ : state) {
    if (!Answered(link, ping)) {
      state.SkipWithError("bob did not answer");
      break;
    }
  }
  if (!(link.LastAnswer() == ping)) state.SkipWithError("bob's answer is not alice's text");
  ReportOps(state, 1);
}

void RoundTrip_Baseline(benchmark::State& state) {
  TlsLink& tls = Tls();
  // As many bytes as the core's frame of that text message (a 16-byte payload).
  std::vector<uint8_t> frame;
  const std::vector<uint8_t> payload = {'p', 'i', 'n', 'g', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  KOVP2PEncodeMessage(kKOVP2PLatestProtocolVersion, 1, '0', "", payload.data(), payload.size(), frame);
  const std::vector<uint8_t> ping(frame.size() - 5, 'p');
  std::vector<uint8_t> echo;
  for (auto _ : state) {
    tls.Write(TlsLink::kPing, ping);
    if (tls.Read(echo) != TlsLink::kPing || echo != ping) {
      state.SkipWithError("no echo");
      break;
    }
  }
  ReportOps(state, 1);
}

constexpr int kAnswersBeforeIdle = 20;
constexpr std::chrono::seconds kIdleWindow(1);

// The CPU time a second that process `pid` spends over kIdleWindow from now.
double IdleCpuSecondsPerSecond(pid_t pid) {
  const auto before = kovnet_test::ProcessCpu(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kIdleWindow);
  const auto used = kovnet_test::ProcessCpu(pid) - before;
  return std::chrono::duration<double>(used).count() /
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void IdleAfterAnswers(benchmark::State& state) {
  ModuleLink& link = Modules();
  const KOVUnicodeString ping = Unicode("ping");
  for (auto _ : state) {
    for (int i = 0; i < kAnswersBeforeIdle; ++i) {
      if (!Answered(link, ping)) {
        state.SkipWithError("bob did not answer");
        return;
      }
    }
    state.SetIterationTime(IdleCpuSecondsPerSecond(link.BobPid()));
  }
}

void IdleAfterAnswers_Baseline(benchmark::State& state) {
  TlsLink& tls = Tls();
  const std::vector<uint8_t> ping(16, 'p');
  std::vector<uint8_t> echo;
  for (auto _ : state) {
    for (int i = 0; i < kAnswersBeforeIdle; ++i) {
      tls.Write(TlsLink::kPing, ping);
      if (tls.Read(echo) != TlsLink::kPing) {
        state.SkipWithError("no echo");
        return;
      }
    }
    state.SetIterationTime(IdleCpuSecondsPerSecond(tls.ServerPid()));
  }
}

void Stream1MiB(benchmark::State& state) {
  ModuleLink& link = Modules();
  const std::vector<uint8_t> data = Bytes(kMiB);
  const KOVUnicodeString type = Unicode("application/octet-stream"), none;
  for (auto _ : state) {
    const long long before = link.Answers();
    bool sent = true;
    for (int i = 0; i < kBatch && sent; ++i) {
      sent = SUCCEEDED(link.Alice().SendData(Bob(), none, none, type, data.data(), kMiB));
    }
    if (!sent || !link.WaitUntil([&] { return link.Answers() >= before + kBatch; })) {
      state.SkipWithError("the data was not acknowledged");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kBatch * kMiB);
  ReportOps(state, kBatch);
}

void Stream1MiB_Baseline(benchmark::State& state) {
  TlsLink& tls = Tls();
  const std::vector<uint8_t> data = Bytes(kMiB);
  std::vector<uint8_t> ack;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) tls.Write(TlsLink::kData, data);
    for (int i = 0; i < kBatch; ++i) {
      if (tls.Read(ack) != TlsLink::kAck) {
        state.SkipWithError("no acknowledgement");
        return;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * kBatch * kMiB);
  ReportOps(state, kBatch);
}

void ToolReceive(benchmark::State& state, bool eventLog) {
  ToolLink& tool = Tool(eventLog);
  for (auto _ : state) {
    if (!tool.SendAndWait(kToolBatch)) {
      state.SkipWithError("kovrtc-host did not show every message");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kToolBatch);
  ReportOps(state, kToolBatch);
}

// As many records as ToolReceives sends messages, each the size of the core's frame of one and
// written as a busy core writes its frames (TlsLink::WriteMany), then a ping whose echo says
// the server has read them all.
void BareTlsReceive(benchmark::State& state) {
  TlsLink& tls = Tls();
  std::vector<uint8_t> frame;
  const std::vector<uint8_t> payload(4 * ToolLink::kTextLength, 'm');
  KOVP2PEncodeMessage(kKOVP2PLatestProtocolVersion, 1, '0', "", payload.data(), payload.size(), frame);
  const std::vector<uint8_t> message(frame.size() - 5, 'm'), ping(1, 'p');
  std::vector<uint8_t> echo;
  for (auto _ : state) {
    tls.WriteMany(TlsLink::kMessage, message, kToolBatch);
    tls.Write(TlsLink::kPing, ping);
    if (tls.Read(echo) != TlsLink::kPing) {
      state.SkipWithError("no echo");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kToolBatch);
  ReportOps(state, kToolBatch);
}

void ToolReceives(benchmark::State& state) { ToolReceive(state, false); }
void ToolReceives_Baseline(benchmark::State& state) { BareTlsReceive(state); }
void ToolReceivesWithLog(benchmark::State& state) { ToolReceive(state, true); }
void ToolReceivesWithLog_Baseline(benchmark::State& state) { BareTlsReceive(state); }

void Latency(benchmark::internal::Benchmark* b) {
  b->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);
}
void Throughput(benchmark::internal::Benchmark* b) {
  b->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
}
// Each case beside its baseline, in turns.
BENCHMARK(RoundTrip)->Apply(Latency);
BENCHMARK(RoundTrip_Baseline)->Apply(Latency);
BENCHMARK(Stream1MiB)->Apply(Throughput);
BENCHMARK(Stream1MiB_Baseline)->Apply(Throughput);
BENCHMARK(IdleAfterAnswers)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleAfterAnswers_Baseline)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ToolReceives)->Apply(Throughput);
BENCHMARK(ToolReceives_Baseline)->Apply(Throughput);
BENCHMARK(ToolReceivesWithLog)->Apply(Throughput);
BENCHMARK(ToolReceivesWithLog_Baseline)->Apply(Throughput);
}  // namespace

int main(int argc, char** argv) {
  const int farEnd = RunFarEndIfAsked(argc, argv);
  if (farEnd >= 0) return farEnd;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  StartCountingEvents();
  benchmark::RunSpecifiedBenchmarks();
  gModules.reset();
  gTls.reset();
  for (auto& tool : gTool) tool.reset();
  benchmark::Shutdown();
  return 0;
}
