// The networked core's known peers with N names pinned, each beside the file work no
// implementation can avoid:
//  - FirstPin: a stranger pinned and its pin on disk (what a first contact waits for before
//    it is agreed: the writer thread's hand-off, the file rendered and written, flushed,
//    renamed, the directory flushed), against writing the same bytes through the same
//    stored-file rules from the calling thread;
//  - LoadKnownPeers: a start reading the file of N names, against reading its bytes.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "BenchChecks.h"
#include "BenchStorage.h"
#include "Identity/KOVP2PKnownPeersFile.h"
#include "Identity/KOVP2PNetworkKnownPeers.h"
#include "KOVPreferenceStoredFile.h"

namespace {

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

std::string Fingerprint(int i) {
  std::string hex = std::to_string(i);
  return std::string(64 - hex.size(), 'a') + hex;
}

// The file of `count` names, as the known peers write it.
std::string FileOf(int count) {
  std::vector<KOVP2PKnownPeersLine> lines;
  for (int i = 0; i < count; ++i)
    lines.push_back(KOVP2PKnownPeersEntry(PeerName(i), Fingerprint(i)));
  return KOVP2PWriteKnownPeers(lines);
}

// Waits for the pin of `name` to be on disk; false when it is not there or failed.
bool WaitWritten(KOVP2PKnownPeers& known, const std::string& name) {
  std::mutex mutex;
  std::condition_variable done;
  int outcome = -1;
  const KOVP2PKnownPeers::Written written = known.WhenWritten(name, [&](bool ok) {
    std::lock_guard<std::mutex> lock(mutex);
    outcome = ok;
    done.notify_one();
  });
  if (written == KOVP2PKnownPeers::Written::Already) return true;
  if (written == KOVP2PKnownPeers::Written::Never) return false;
  std::unique_lock<std::mutex> lock(mutex);
  done.wait(lock, [&] { return outcome >= 0; });
  return outcome == 1;
}

void FirstPin(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TemporaryDirectory directory;
  const std::string path = directory.Path() + "/known-peers.txt";
  const std::string file = FileOf(n);
  KOVP2PKnownPeers known({static_cast<size_t>(n) + 1, 1000000});
  for (auto _ : state) {
    state.PauseTiming();  // the file of N names, as the last start left it
    if (KOVPreferenceStoredFile(path).Write(file, true) || FAILED(known.Load(path))) {
      state.SkipWithError("cannot set up the file");
      break;
    }
    state.ResumeTiming();
    if (known.Check("stranger", Fingerprint(n), false) != KOVP2PKnownPeers::Verdict::Pinned ||
        !WaitWritten(known, "stranger")) {
      state.SkipWithError("the pin was not written");
      break;
    }
  }
  ReportOps(state, 1);
}

void FirstPin_Baseline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TemporaryDirectory directory;
  const std::string path = directory.Path() + "/known-peers.txt";
  const std::string file = FileOf(n + 1);
  for (auto _ : state) {
    if (KOVPreferenceStoredFile(path).Write(file, true)) {
      state.SkipWithError("cannot write");
      break;
    }
  }
  ReportOps(state, 1);
}

void LoadKnownPeers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TemporaryDirectory directory;
  const std::string path = directory.Path() + "/known-peers.txt";
  KOVPreferenceStoredFile(path).Write(FileOf(n), true);
  KOVP2PKnownPeers known;
  for (auto _ : state) {
    if (FAILED(known.Load(path)) || known.Size() != static_cast<size_t>(n)) {
      state.SkipWithError("not read whole");
      break;
    }
  }
  ReportOps(state, 1);
}

void LoadKnownPeers_Baseline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TemporaryDirectory directory;
  const std::string path = directory.Path() + "/known-peers.txt";
  const std::string file = FileOf(n);
  KOVPreferenceStoredFile(path).Write(file, true);
  for (auto _ : state) {
    std::string bytes;
    if (FAILED(KOVPreferenceStoredFile(path).Read(KOVP2PKnownPeers::kMaxFileBytes, true, &bytes)) ||
        bytes.size() != file.size()) {
      state.SkipWithError("not read");
      break;
    }
    benchmark::DoNotOptimize(bytes);
  }
  ReportOps(state, 1);
}

}  // namespace

BENCHMARK(FirstPin)->Apply(Sizes);
BENCHMARK(FirstPin_Baseline)->Apply(Sizes);
BENCHMARK(LoadKnownPeers)->Apply(Sizes);
BENCHMARK(LoadKnownPeers_Baseline)->Apply(Sizes);
