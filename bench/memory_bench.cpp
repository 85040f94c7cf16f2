// Heap bytes per stored buddy, counted by this program's own operator new and delete (every
// library of the process allocates through them):
//  - after a login that loads a stored list of N buddies and the first presence notification
//    after it, less what the same keeps over an empty list, per buddy;
//  - after adding N buddies in one call, per buddy;
//  - the baseline: N identifiers held as std::string.
// The rows report "bytes_per_buddy"; their times mean nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "Environments.h"
#include "KOVRTCP2PDirectory.h"

namespace {
std::atomic<long long> gLiveBytes{0};

// Every block carries its size in front, aligned as operator new must be.
constexpr size_t kHeader = alignof(std::max_align_t);

void* Allocate(size_t size) noexcept {
  void* block = std::malloc(size + kHeader);
  if (!block) return nullptr;
  *static_cast<size_t*>(block) = size;
  gLiveBytes.fetch_add(static_cast<long long>(size), std::memory_order_relaxed);
  return static_cast<char*>(block) + kHeader;
}

void Free(void* p) noexcept {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  gLiveBytes.fetch_sub(static_cast<long long>(*static_cast<size_t*>(block)),
                       std::memory_order_relaxed);
  std::free(block);
}

void* AllocateOrThrow(size_t size) {
  void* p = Allocate(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

#define KOV_REPLACEMENT __attribute__((visibility("default")))
KOV_REPLACEMENT void* operator new(size_t size) { return AllocateOrThrow(size); }
KOV_REPLACEMENT void* operator new[](size_t size) { return AllocateOrThrow(size); }
KOV_REPLACEMENT void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size == 0 ? 1 : size);
}
KOV_REPLACEMENT void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size == 0 ? 1 : size);
}
KOV_REPLACEMENT void operator delete(void* p) noexcept { Free(p); }
KOV_REPLACEMENT void operator delete[](void* p) noexcept { Free(p); }
KOV_REPLACEMENT void operator delete(void* p, size_t) noexcept { Free(p); }
KOV_REPLACEMENT void operator delete[](void* p, size_t) noexcept { Free(p); }
KOV_REPLACEMENT void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
KOV_REPLACEMENT void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace {
long long LiveBytes() { return gLiveBytes.load(std::memory_order_relaxed); }

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10)->Arg(1000)->Arg(10000)->Iterations(1)->UseRealTime();
}

void Report(benchmark::State& state, long long bytes, int buddies) {
  state.counters["bytes_per_buddy"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(buddies));
  if (bytes <= 0) state.SkipWithError("no heap counted: the counting allocator is not in use");
}

// Heap kept by a login over a stored list of `buddies`, and by the first presence
// notification after it (a peer nobody follows appears), which makes the index of who is a
// buddy: what a stored buddy costs includes its share of that index.
long long KeptByLogin(int buddies) {
  ModuleSession& session = RestartedSession({buddies, 0, 0}, false);
  const long long before = LiveBytes();
  session.LogIn();
  session.Core().AddRemotePeer(Unicode("nobody's buddy"));
  session.Core().DeliverPending();
  return LiveBytes() - before;
}

void MemoryOfLoadedBuddies(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  long long perList = 0;
  for (auto _ : state) perList = KeptByLogin(n) - KeptByLogin(0);
  EndSession();
  Report(state, perList, n);
}

void MemoryOfAddedBuddies(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  KOVListValKOVUnicodeString names, noDisplayNames;
  for (int i = 0; i < n; ++i) names.Append(Unicode(BuddyName(i)));
  long long kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ModuleSession& session = RestartedSession({0, 0, 0}, true);
    KOVIRTCGroup* friends = nullptr;
    KOVRTCP2PDirectory::MakeGroup(Unicode(kFriendsGroup), friends);
    session.Host().AddPrivateGroupInBuddyList(Unicode(kFriendsGroup), Unicode(kFriendsGroup));
    const long long before = LiveBytes();
    state.ResumeTiming();
    session.Host().AddUsersInBuddyListGroup(names, noDisplayNames, friends);
    kept = LiveBytes() - before;
    friends->Release();
  }
  EndSession();
  Report(state, kept, n);
}

void MemoryOfLoadedBuddies_Baseline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  long long kept = 0;
  for (auto _ : state) {
    const long long before = LiveBytes();
    std::vector<std::string> ids;
    ids.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ids.push_back(BuddyName(i));
    kept = LiveBytes() - before;
    benchmark::DoNotOptimize(ids.data());
  }
  Report(state, kept, n);
}
void MemoryOfAddedBuddies_Baseline(benchmark::State& state) {
  MemoryOfLoadedBuddies_Baseline(state);
}
}  // namespace

BENCHMARK(MemoryOfLoadedBuddies)->Apply(Sizes);
BENCHMARK(MemoryOfLoadedBuddies_Baseline)->Apply(Sizes);
BENCHMARK(MemoryOfAddedBuddies)->Apply(Sizes);
BENCHMARK(MemoryOfAddedBuddies_Baseline)->Apply(Sizes);
