// Presence, each beside a bare subscriber doing one hash lookup and, for a buddy, one user
// object and one event:
//  - one birth, status change or death of a buddy (relevant) and of a peer that is nobody's
//    buddy (irrelevant), with N stored buddies ("buddies") and with N other peers present
//    ("peers", ten buddies stored);
//  - the login storm: logging in with N stored buddies that are all present (the baseline
//    reads and checks the stored file and reports the N births);
//  - N buddies appearing one after the other after login;
//  - N peers opening a session (the baseline keeps the names in a hash set).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BenchChecks.h"
#include "Environments.h"
#include "KOVPreferenceFileFormat.h"
#include "KOVPreferenceFileSystem.h"
#include "KOVSysPreferenceRepository.h"

namespace {
enum class Side { kModule, kBaseline };
enum class Crowd { kBuddies, kPeers };
enum class Change { kBirth, kStatus, kDeath };
// Births and deaths are timed this many at a time (fewer when there are fewer buddies), the
// opposite change undone untimed after each batch.
constexpr int kBatch = 100;
// Buddies stored when the crowd is N other peers.
constexpr int kFewBuddies = 10;

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

KOVP2PCore& CoreOf(Side side, const SessionShape& shape) {
  return side == Side::kModule ? SessionOfShape(shape).Core() : BaselineOfShape(shape).Core();
}

std::vector<KOVUnicodeString> Names(std::string (*name)(int), int first, int count) {
  std::vector<KOVUnicodeString> names;
  for (int i = first; i < first + count; ++i) names.push_back(Unicode(name(i)));
  return names;
}
std::string VisitorName(int i) { return "visitor" + std::to_string(i); }

// Buddy 0 and peer 0 are present from the start; births and deaths use absent buddies
// 1..batch or visitors (nobody's buddies, never present otherwise).
void OnePresenceChange(benchmark::State& state, Side side, Crowd crowd, Change change,
                       bool relevant) {
  const int n = static_cast<int>(state.range(0));
  const SessionShape shape =
      crowd == Crowd::kBuddies ? SessionShape{n, 1, 1} : SessionShape{kFewBuddies, 1, n};
  KOVP2PCore& core = CoreOf(side, shape);
  ExpectEvents events;
  if (change == Change::kStatus) {
    const KOVUnicodeString who = Unicode(relevant ? BuddyName(0) : PeerName(0));
    const KOVUnicodeString description("in a meeting");
    int status = 1;
    for (auto _ : state) {
      core.SetRemoteStatus(who, status, description);
      core.DeliverPending();
      status = 3 - status;  // 1, 2, 1, ...
    }
    events.Check(state, relevant ? 1 : 0);
    ReportOps(state, 1);
    return;
  }
  const std::vector<KOVUnicodeString> names =
      relevant ? Names(BuddyName, 1, std::min(kBatch, shape.buddies - 1))
               : Names(VisitorName, 0, kBatch);
  auto appear = [&] {
    for (const KOVUnicodeString& name : names) {
      core.AddRemotePeer(name);
      core.DeliverPending();
    }
  };
  auto vanish = [&] {
    for (const KOVUnicodeString& name : names) {
      core.RemoveRemotePeer(name);
      core.DeliverPending();
    }
  };
  for (auto _ : state) {
    if (change == Change::kBirth) {
      appear();
      state.PauseTiming();
      vanish();
      state.ResumeTiming();
    } else {
      state.PauseTiming();
      appear();
      state.ResumeTiming();
      vanish();
    }
  }
  events.Check(state, relevant ? 2 * static_cast<long long>(names.size()) : 0);
  ReportOps(state, static_cast<int>(names.size()));
}

// Login with N stored buddies, all of them present.
void LoginStorm(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  long long raised = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ModuleSession& session = RestartedSession({n, n, 0}, false);
    const long long before = EventsDispatched();
    state.ResumeTiming();
    session.LogIn();
    state.PauseTiming();
    raised = EventsDispatched() - before;
    state.ResumeTiming();
  }
  // "Login", the local status change twice ("UserStatusChanged", "MyStatusChanged"), and
  // one "UserStatusChanged" per buddy.
  if (raised != n + 3) state.SkipWithError("the storm raised the wrong number of events");
  ReportOps(state, 1);
}
void LoginStorm_Baseline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  BaselinePeer& baseline = BaselineOfShape({n, n, 0});
  ScratchFile file;
  file.Write(BuddyListFileBytes(n));
  KOVPreferenceFileSystem* fs = KOVPreferenceFileSystem::Default();
  ExpectEvents events;
  for (auto _ : state) {
    state.PauseTiming();
    baseline.Peer().Stop();
    baseline.Core().DeliverPending();
    state.ResumeTiming();
    std::string bytes;
    fs->ReadFile(file.Path(), &bytes, KOVSysPreferenceRepository::kDefaultMaximumFileSize);
    benchmark::DoNotOptimize(KOVPreferenceFileFormat::Checksum(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 4));
    baseline.Peer().Initialize();
    baseline.Core().DeliverPending();
  }
  events.Check(state, n);
  ReportOps(state, 1);
}

// Per iteration, untimed: the session of `shape` restarted and logged in; timed: `act` on its
// core and the delivery of what it queued, which must raise `events` events.
template <typename Act>
void OnRestartedSession(benchmark::State& state, const SessionShape& shape, long long events,
                        Act act) {
  for (auto _ : state) {
    state.PauseTiming();
    ModuleSession& session = RestartedSession(shape, true);
    const long long before = EventsDispatched();
    state.ResumeTiming();
    act(session.Core());
    session.Core().DeliverPending();
    state.PauseTiming();
    if (EventsDispatched() - before != events) state.SkipWithError("wrong number of events");
    state.ResumeTiming();
  }
}

// Logged in with N stored buddies, none present; then all of them appear.
void BirthsAfterLogin(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<KOVUnicodeString> buddies = Names(BuddyName, 0, n);
  OnRestartedSession(state, {n, 0, 0}, n, [&](KOVP2PCore& core) {
    for (const KOVUnicodeString& name : buddies) core.AddRemotePeer(name);
  });
  ReportOps(state, n);
}
void BirthsAfterLogin_Baseline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<KOVUnicodeString> buddies = Names(BuddyName, 0, n);
  BaselinePeer& baseline = BaselineOfShape({n, 0, 0});
  ExpectEvents events;
  for (auto _ : state) {
    for (const KOVUnicodeString& name : buddies) baseline.Core().AddRemotePeer(name);
    baseline.Core().DeliverPending();
    state.PauseTiming();
    for (const KOVUnicodeString& name : buddies) baseline.Core().RemoveRemotePeer(name);
    baseline.Core().DeliverPending();
    state.ResumeTiming();
  }
  events.Check(state, 2LL * n);  // births and the untimed deaths
  ReportOps(state, n);
}

// N peers each open a session with the logged-in client.
void SessionsOpened(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<KOVUnicodeString> peers = Names(PeerName, 0, n);
  OnRestartedSession(state, {0, 0, 0}, n, [&](KOVP2PCore& core) {
    for (const KOVUnicodeString& name : peers) core.OpenSessionFromRemote(name, 0, '0');
  });
  ReportOps(state, n);
}
void SessionsOpened_Baseline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<KOVUnicodeString> peers = Names(PeerName, 0, n);
  BaselinePeer& baseline = BaselineOfShape({0, 0, 0});
  ExpectEvents events;
  for (auto _ : state) {
    for (const KOVUnicodeString& name : peers) baseline.Core().OpenSessionFromRemote(name, 0, '0');
    baseline.Core().DeliverPending();
    state.PauseTiming();
    baseline.ForgetSessions();
    state.ResumeTiming();
  }
  events.Check(state, n);
  ReportOps(state, n);
}

// Rows "<Change><Whose>/<crowd>/<N>" and their "_Baseline" twins.
const bool kPresenceRegistered = [] {
  const struct {
    const char* name;
    Change change;
    bool relevant;
  } rows[] = {
      {"BuddyBirth", Change::kBirth, true},
      {"BuddyStatusChange", Change::kStatus, true},
      {"BuddyDeath", Change::kDeath, true},
      {"StrangerBirth", Change::kBirth, false},
      {"StrangerStatusChange", Change::kStatus, false},
      {"StrangerDeath", Change::kDeath, false},
  };
  for (const auto& row : rows) {
    for (Crowd crowd : {Crowd::kBuddies, Crowd::kPeers}) {
      for (Side side : {Side::kModule, Side::kBaseline}) {
        const std::string name = std::string(row.name) +
                                 (side == Side::kBaseline ? "_Baseline" : "") +
                                 (crowd == Crowd::kBuddies ? "/buddies" : "/peers");
        benchmark::RegisterBenchmark(name.c_str(), OnePresenceChange, side, crowd, row.change,
                                     row.relevant)
            ->Apply(Sizes)
            ->MinTime(0.05);
      }
    }
  }
  return true;
}();
}  // namespace

BENCHMARK(LoginStorm)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(LoginStorm_Baseline)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BirthsAfterLogin)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BirthsAfterLogin_Baseline)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(SessionsOpened)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(SessionsOpened_Baseline)->Apply(Sizes)->Unit(benchmark::kMillisecond);
