// Messages in and out, each beside what cannot be avoided:
//  - incoming text and data: the core delivering the message, the text decoded once (or the
//    bytes copied once) and one event;
//  - outgoing text: the text encoded once into a zero-padded payload and the core's send;
//  - outgoing data: the core's send of the caller's bytes;
//  - a short text to one of N peers that opened sessions: beside one hash lookup among the N,
//    the text encoded once and the core's send.
// Sizes are characters of text (the payload is four bytes per character) or bytes of data.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchChecks.h"
#include "Environments.h"

namespace {
// The correspondent: a present peer that is nobody's buddy.
const SessionShape kShape{0, 0, 1};
// What the core records for the correspondent is dropped this often, in both columns.
constexpr int kInboxKept = 64;

void MessageSizes(benchmark::internal::Benchmark* b) {
  b->Arg(16)->Arg(1024)->Arg(65536)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(0.1);
}

// `units` characters of text: ASCII with an é (two UTF-8 bytes, one unit) every 32nd.
std::string SampleText(int units) {
  std::string text;
  for (int i = 0; i < units; ++i) {
    if (i % 32 == 31) {
      text += "\xC3\xA9";
    } else {
      text += static_cast<char>('a' + i % 26);
    }
  }
  return text;
}

// The payload a sender puts on the wire for that text: UTF-8, zeros up to four bytes a unit.
std::vector<unsigned char> TextPayload(int units) {
  const std::string text = SampleText(units);
  std::vector<unsigned char> payload(static_cast<size_t>(units) * 4, 0);
  std::memcpy(payload.data(), text.data(), text.size());
  return payload;
}

std::vector<unsigned char> DataPayload(int count) {
  std::vector<unsigned char> data(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) data[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 7);
  return data;
}

const KOVUnicodeString& Correspondent() {
  static const KOVUnicodeString name = Unicode(PeerName(0));
  return name;
}
const KOVUnicodeString& DataType() {
  static const KOVUnicodeString type("application/octet-stream");
  return type;
}

// One message from the correspondent per iteration, delivered to whoever subscribes to `core`.
void Receive(benchmark::State& state, KOVP2PCore& core, char kind,
             const std::vector<unsigned char>& payload) {
  const KOVUnicodeString type = kind == '0' ? KOVUnicodeString() : DataType();
  ExpectEvents events;
  for (auto _ : state) {
    core.SendFromRemote(Correspondent(), kind, type, payload.data(),
                        static_cast<int>(payload.size()));
    core.DeliverPending();
  }
  events.Check(state, 1);
  ReportOps(state, 1);
}

void IncomingText(benchmark::State& state) {
  Receive(state, SessionOfShape(kShape).Core(), '0', TextPayload(static_cast<int>(state.range(0))));
}
void IncomingText_Baseline(benchmark::State& state) {
  Receive(state, BaselineOfShape(kShape).Core(), '0',
          TextPayload(static_cast<int>(state.range(0))));
}
void IncomingData(benchmark::State& state) {
  Receive(state, SessionOfShape(kShape).Core(), '1', DataPayload(static_cast<int>(state.range(0))));
}
void IncomingData_Baseline(benchmark::State& state) {
  Receive(state, BaselineOfShape(kShape).Core(), '1',
          DataPayload(static_cast<int>(state.range(0))));
}

// Runs `send` once per iteration, dropping the core's record of what was sent to `to` now and
// then.
template <typename Send>
void SendEach(benchmark::State& state, KOVP2PCore& core, Send send,
              const KOVUnicodeString& to = Correspondent()) {
  ExpectEvents events;
  int sinceCleared = 0;
  for (auto _ : state) {
    if (send() < 0) {
      state.SkipWithError("the send failed");
      break;
    }
    if (++sinceCleared == kInboxKept) {
      core.ClearInbox(to);
      sinceCleared = 0;
    }
  }
  core.ClearInbox(to);
  events.Check(state, 0);
  ReportOps(state, 1);
}

void OutgoingText(benchmark::State& state) {
  ModuleSession& session = SessionOfShape(kShape);
  const KOVUnicodeString text = Unicode(SampleText(static_cast<int>(state.range(0))));
  const KOVUnicodeString none;
  SendEach(state, session.Core(),
           [&] { return session.Host().SendMessage(Correspondent(), none, none, text); });
}
void OutgoingText_Baseline(benchmark::State& state) {
  BaselinePeer& baseline = BaselineOfShape(kShape);
  const KOVUnicodeString text = Unicode(SampleText(static_cast<int>(state.range(0))));
  const KOVUnicodeString noType;
  std::vector<unsigned char> payload(static_cast<size_t>(text.GetLengthInChar()) * 4);
  const int count = static_cast<int>(payload.size());
  SendEach(state, baseline.Core(), [&] {
    const int written = text.ConvertToUTF8(reinterpret_cast<char*>(payload.data()), count);
    std::memset(payload.data() + written, 0, static_cast<size_t>(count - written));
    return baseline.Peer().SendToPeer(Correspondent(), '0', noType, payload.data(), count);
  });
}

void OutgoingData(benchmark::State& state) {
  ModuleSession& session = SessionOfShape(kShape);
  const std::vector<unsigned char> data = DataPayload(static_cast<int>(state.range(0)));
  const KOVUnicodeString none;
  SendEach(state, session.Core(), [&] {
    return session.Host().SendData(Correspondent(), none, none, DataType(), data.data(),
                                   static_cast<int>(data.size()));
  });
}
void OutgoingData_Baseline(benchmark::State& state) {
  BaselinePeer& baseline = BaselineOfShape(kShape);
  const std::vector<unsigned char> data = DataPayload(static_cast<int>(state.range(0)));
  SendEach(state, baseline.Core(), [&] {
    return baseline.Peer().SendToPeer(Correspondent(), '1', DataType(), data.data(),
                                      static_cast<int>(data.size()));
  });
}
// N present peers that have each opened a session; the text goes to one in the middle.
const int kTextAmongSessionsUnits = 16;
void OpenSessions(KOVP2PCore& core, int n) {
  for (int i = 0; i < n; ++i) core.OpenSessionFromRemote(Unicode(PeerName(i)), 0, '0');
  core.DeliverPending();
}

void TextAmongSessions(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ModuleSession& session = SessionOfShape({0, 0, n});
  const long long before = EventsDispatched();
  OpenSessions(session.Core(), n);
  if (EventsDispatched() - before != n) state.SkipWithError("the sessions were not opened");
  const KOVUnicodeString to = Unicode(PeerName(n / 2));
  const KOVUnicodeString text = Unicode(SampleText(kTextAmongSessionsUnits));
  const KOVUnicodeString none;
  SendEach(
      state, session.Core(), [&] { return session.Host().SendMessage(to, none, none, text); }, to);
}
void TextAmongSessions_Baseline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  BaselinePeer& baseline = BaselineOfShape({0, 0, n});
  baseline.ForgetSessions();
  OpenSessions(baseline.Core(), n);
  const KOVUnicodeString to = Unicode(PeerName(n / 2));
  const KOVUnicodeString text = Unicode(SampleText(kTextAmongSessionsUnits));
  const KOVUnicodeString noType;
  std::vector<unsigned char> payload(static_cast<size_t>(text.GetLengthInChar()) * 4);
  const int count = static_cast<int>(payload.size());
  SendEach(
      state, baseline.Core(),
      [&] {
        if (!baseline.HasSession(to)) return E_FAIL;
        const int written = text.ConvertToUTF8(reinterpret_cast<char*>(payload.data()), count);
        std::memset(payload.data() + written, 0, static_cast<size_t>(count - written));
        return baseline.Peer().SendToPeer(to, '0', noType, payload.data(), count);
      },
      to);
}
}  // namespace

BENCHMARK(IncomingText)->Apply(MessageSizes);
BENCHMARK(IncomingText_Baseline)->Apply(MessageSizes);
BENCHMARK(IncomingData)->Apply(MessageSizes);
BENCHMARK(IncomingData_Baseline)->Apply(MessageSizes);
BENCHMARK(OutgoingText)->Apply(MessageSizes);
BENCHMARK(OutgoingText_Baseline)->Apply(MessageSizes);
BENCHMARK(OutgoingData)->Apply(MessageSizes);
BENCHMARK(OutgoingData_Baseline)->Apply(MessageSizes);
BENCHMARK(TextAmongSessions)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.1);
BENCHMARK(TextAmongSessions_Baseline)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.1);
