// The buddy list: edits (each saves the whole list), saving and loading, and user lookup.
//  - adding one user to, or removing one from, a stored list of N: beside the atomic save of
//    the same bytes (temporary file, sync, rename, directory sync);
//  - saving a list of N: beside the same atomic save;
//  - loading a list of N: beside reading the file and checking its checksum;
//  - looking users up among N peers ("*" and a part of a name): beside the core's list of
//    names, one pass over it and one event.
// Rows of edits and saves report the bytes of the file written ("bytes").
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "BenchChecks.h"
#include "Environments.h"
#include "KOVPreferenceFileFormat.h"
#include "KOVPreferenceFileSystem.h"
#include "KOVRTCClientP2PImpl.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PEvents.h"
#include "KOVRTCP2PPersistence.h"
#include "KOVSysPreferenceRepository.h"

namespace {

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

// A group object of the caller's own naming the stored group "friends", and a user object
// naming the newcomer, buddy N, so that the list written is the baseline's list of N + 1; both
// released by the destructor.
struct EditArguments {
  KOVIRTCGroup* group = nullptr;
  KOVIRTCUser* newcomer = nullptr;
  KOVListValKOVUnicodeString names;
  KOVListPtrKOVIRTCUser users;
  explicit EditArguments(int n) {
    KOVRTCP2PDirectory::MakeGroup(Unicode(kFriendsGroup), group);
    KOVRTCP2PDirectory::MakeUser(Unicode(BuddyName(n)), newcomer);
    names.Append(Unicode(BuddyName(n)));
    users.Append(newcomer);
  }
  ~EditArguments() {
    newcomer->Release();
    group->Release();
  }
};

void ReportFileBytes(benchmark::State& state, const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  state.counters["bytes"] = benchmark::Counter(error ? -1.0 : static_cast<double>(size));
}

// Adds the newcomer to, or removes it from, a logged-in list of N; the opposite edit untimed.
void Edit(benchmark::State& state, bool add) {
  const int n = static_cast<int>(state.range(0));
  ModuleSession& session = SessionOfShape({n, 0, 0});
  KOVIRTCClientEx& host = session.Host();
  EditArguments arguments(n);
  const KOVListValKOVUnicodeString noDisplayNames;
  ExpectEvents events;
  for (auto _ : state) {
    if (add) {
      host.AddUsersInBuddyListGroup(arguments.names, noDisplayNames, arguments.group);
      state.PauseTiming();
      ReportFileBytes(state, session.Storage().BuddyListFile());
      host.RemoveUsersFromBuddyList(arguments.users, arguments.group);
      state.ResumeTiming();
    } else {
      state.PauseTiming();
      host.AddUsersInBuddyListGroup(arguments.names, noDisplayNames, arguments.group);
      state.ResumeTiming();
      host.RemoveUsersFromBuddyList(arguments.users, arguments.group);
      state.PauseTiming();
      ReportFileBytes(state, session.Storage().BuddyListFile());
      state.ResumeTiming();
    }
  }
  events.Check(state, 2);  // one "BuddyListUser" per edit, timed or not
  ReportOps(state, 1);
}
void AddUser(benchmark::State& state) { Edit(state, true); }
void RemoveUser(benchmark::State& state) { Edit(state, false); }

// What a save cannot avoid: the bytes to a temporary file, synced, renamed over the old one,
// the directory synced.
void AtomicSave(benchmark::State& state, int users) {
  ScratchFile file;
  const std::string bytes = BuddyListFileBytes(users);
  const std::string temporary = file.Path() + ".tmp";
  KOVPreferenceFileSystem* fs = KOVPreferenceFileSystem::Default();
  for (auto _ : state) {
    int handle = -1;
    if (FAILED(fs->CreateNew(temporary, &handle)) ||
        FAILED(fs->Write(handle, bytes.data(), bytes.size())) || FAILED(fs->Flush(handle)) ||
        FAILED(fs->Close(handle)) || FAILED(fs->Rename(temporary, file.Path())) ||
        FAILED(fs->FlushDirectory(file.Directory()))) {
      state.SkipWithError("the atomic save failed");
      break;
    }
  }
  ReportFileBytes(state, file.Path());
  ReportOps(state, 1);
}
void AddUser_Baseline(benchmark::State& state) {
  AtomicSave(state, static_cast<int>(state.range(0)) + 1);
}
void RemoveUser_Baseline(benchmark::State& state) {
  AtomicSave(state, static_cast<int>(state.range(0)));
}

void SaveList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ModuleSession& session = SessionOfShape({n, 0, 0});
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  for (auto _ : state) SaveBuddyList(store);
  ReportFileBytes(state, session.Storage().BuddyListFile());
  ReportOps(state, 1);
}
void SaveList_Baseline(benchmark::State& state) {
  AtomicSave(state, static_cast<int>(state.range(0)));
}

// Loads the stored list of N into an empty store, as a new process's first login does.
void LoadList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  RestartedSession({n, 0, 0}, false);
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  for (auto _ : state) {
    state.PauseTiming();
    KOVRTCP2PDirectory::ResetForTesting();
    KOVSysPreferenceRepository::ResetForTesting();
    store->myName = Unicode(kLocalName);
    state.ResumeTiming();
    LoadBuddyList(store);
  }
  KOVListPtrKOVIRTCUser friends;
  if (store->buddyGroups.Size() == 2) store->buddyGroups[2]->GetUsers(friends);
  if (friends.Size() != n) state.SkipWithError("the list did not load whole");
  for (int i = 1; i <= friends.Size(); ++i) friends[i]->Release();
  EndSession();
  ReportOps(state, 1);
}
void LoadList_Baseline(benchmark::State& state) {
  ScratchFile file;
  file.Write(BuddyListFileBytes(static_cast<int>(state.range(0))));
  KOVPreferenceFileSystem* fs = KOVPreferenceFileSystem::Default();
  for (auto _ : state) {
    std::string bytes;
    fs->ReadFile(file.Path(), &bytes, KOVSysPreferenceRepository::kDefaultMaximumFileSize);
    benchmark::DoNotOptimize(KOVPreferenceFileFormat::Checksum(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 4));
  }
  ReportOps(state, 1);
}

// A query that is a part of some names, in other letters' case: "ER001" is in peer00100 to
// peer00199 (none below 101 peers).
const char kPartOfNames[] = "ER001";

void Lookup(benchmark::State& state, const char* query) {
  KOVIRTCClientEx& host = SessionOfShape({0, 0, static_cast<int>(state.range(0))}).Host();
  const KOVUnicodeString q(query);
  ExpectEvents events;
  for (auto _ : state) host.ResolveAllMatchedUsers(q);
  events.Check(state, 1);
  ReportOps(state, 1);
}
void LookupAll(benchmark::State& state) { Lookup(state, "*"); }
void LookupPart(benchmark::State& state) { Lookup(state, kPartOfNames); }

// Lower-cases as the host's strings do: ASCII and the Latin-1 capitals but the multiplication
// sign.
void Fold(std::u16string& s) {
  for (char16_t& c : s) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c += 0x20;
  }
}

void Lookup_Baseline(benchmark::State& state, const char* query) {
  KOVIP2PPeer& peer = BaselineOfShape({0, 0, static_cast<int>(state.range(0))}).Peer();
  const KOVUnicodeString q(query);
  const bool all = std::string(query) == "*";
  std::u16string folded(q.GetUnicode(), static_cast<size_t>(q.GetLengthInChar()));
  Fold(folded);
  std::u16string name;
  ExpectEvents events;
  for (auto _ : state) {
    KOVListValKOVUnicodeString known, matches, sameMatches;
    peer.GetPeerNames(known);
    for (int i = 1; i <= known.Size(); ++i) {
      if (!all) {
        name.assign(known[i].GetUnicode(), static_cast<size_t>(known[i].GetLengthInChar()));
        Fold(name);
        if (name.find(folded) == std::u16string::npos) continue;
      }
      matches.Append(known[i]);
      sameMatches.Append(known[i]);
    }
    RaiseUsersResolvedEvent(kBenchSession, q, matches, sameMatches);
  }
  events.Check(state, 1);
  ReportOps(state, 1);
}
void LookupAll_Baseline(benchmark::State& state) { Lookup_Baseline(state, "*"); }
void LookupPart_Baseline(benchmark::State& state) { Lookup_Baseline(state, kPartOfNames); }
}  // namespace

BENCHMARK(AddUser)->Apply(Sizes);
BENCHMARK(AddUser_Baseline)->Apply(Sizes);
BENCHMARK(RemoveUser)->Apply(Sizes);
BENCHMARK(RemoveUser_Baseline)->Apply(Sizes);
BENCHMARK(SaveList)->Apply(Sizes);
BENCHMARK(SaveList_Baseline)->Apply(Sizes);
BENCHMARK(LoadList)->Apply(Sizes);
BENCHMARK(LoadList_Baseline)->Apply(Sizes);
BENCHMARK(LookupAll)->Apply(Sizes)->MinTime(0.1);
BENCHMARK(LookupAll_Baseline)->Apply(Sizes)->MinTime(0.1);
BENCHMARK(LookupPart)->Apply(Sizes)->MinTime(0.1);
BENCHMARK(LookupPart_Baseline)->Apply(Sizes)->MinTime(0.1);
