#include "KOVRTCTrace.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "KOVRTCTraceTarget.h"

namespace {
void WriteToEnvironmentTarget(int level, int severity, const std::string& line) {
  KOVRTCTraceTarget::FromEnvironment().Write(level, severity, line);
}

// One installed sink and the calls of it in progress. A caller keeps its sink alive by a
// shared reference for the length of its call; SetSink waits for `running` to drop.
struct Installed {
  explicit Installed(KOVRTCTrace::Sink s) : sink(std::move(s)) {}
  const KOVRTCTrace::Sink sink;
  int running = 0;  // guarded by SinkState::mutex
};

struct SinkState {
  std::mutex mutex;
  std::condition_variable callEnded;
  std::shared_ptr<Installed> current = std::make_shared<Installed>(WriteToEnvironmentTarget);
};

// Never destroyed: static destructors of other libraries may still trace.
SinkState& State() {
  static SinkState* state = new SinkState;
  return *state;
}

// The sinks this thread is inside of, innermost last (a sink may trace, or replace itself).
thread_local std::vector<const Installed*> tCalling;

// The severities the installed sink wants; read without the lock by every Trace.
std::atomic<KOVRTCTrace::Severities>& WantedSeverities() {
  static std::atomic<KOVRTCTrace::Severities> wanted{KOVRTCTrace::DefaultSinkWants()};
  return wanted;
}

bool IsDefaultSink(const KOVRTCTrace::Sink& sink) {
  using Function = void (*)(int, int, const std::string&);
  const Function* function = sink.target<Function>();
  return function && *function == &WriteToEnvironmentTarget;
}

void Emit(int level, int severity, const std::string& line) {
  SinkState& state = State();
  std::shared_ptr<Installed> installed;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    installed = state.current;
    ++installed->running;
  }
  // Ends the call's count however the sink returns.
  struct CallScope {
    SinkState& state;
    Installed& installed;
    ~CallScope() {
      tCalling.pop_back();
      std::lock_guard<std::mutex> lock(state.mutex);
      --installed.running;
      state.callEnded.notify_all();
    }
  } scope{state, *installed};
  tCalling.push_back(installed.get());
  installed->sink(level, severity, line);
}

// Puts `sink` in place with what it wants, both under the lock so that two replacements
// racing each other never leave one sink with the other's wishes. Returns only once no other
// thread is still inside a call of the previous sink.
KOVRTCTrace::Sink Install(KOVRTCTrace::Sink sink, KOVRTCTrace::Severities wanted) {
  SinkState& state = State();
  auto replacement = std::make_shared<Installed>(
      sink ? std::move(sink) : KOVRTCTrace::Sink(WriteToEnvironmentTarget));
  std::unique_lock<std::mutex> lock(state.mutex);
  std::shared_ptr<Installed> previous = state.current;
  state.current = std::move(replacement);
  WantedSeverities().store(wanted);
  // Calls of the previous sink that this very thread is inside of end only after we return.
  const int ours = static_cast<int>(std::count(tCalling.begin(), tCalling.end(), previous.get()));
  state.callEnded.wait(lock, [&] { return previous->running <= ours; });
  return previous->sink;
}
}  // namespace

void KOVRTCTrace::Trace(int level, int severity, const char* format, ...) {
  if (!format || !Wants(level, severity)) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line;
  if (needed > 0) {
    std::vector<char> buf(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    line.assign(buf.data(), static_cast<size_t>(needed));
  }
  va_end(args);
  Emit(level, severity, line);
}

KOVRTCTrace::Sink KOVRTCTrace::SetSink(Sink sink) {
  const Severities wanted = !sink || IsDefaultSink(sink) ? DefaultSinkWants() : kEverySeverity;
  return Install(std::move(sink), wanted);
}

KOVRTCTrace::Sink KOVRTCTrace::SetSink(Sink sink, Severities wanted) {
  return Install(std::move(sink), wanted);
}

bool KOVRTCTrace::Wants(int, int severity) {
  const Severities wanted = WantedSeverities().load(std::memory_order_relaxed);
  // A severity outside the mask's range counts as wanted by a sink that wants everything.
  return severity >= 0 && severity < 32 ? (wanted >> severity) & 1 : wanted == kEverySeverity;
}

KOVRTCTrace::Severities KOVRTCTrace::DefaultSinkWants() {
  return KOVRTCTraceTarget::FromEnvironment().GetKind() == KOVRTCTraceTarget::Kind::None
             ? 0
             : kEverySeverity;
}

KOVRTCTrace::Sink KOVRTCTrace::DefaultSink() { return Sink(WriteToEnvironmentTarget); }

KOVRTCTracedMethod::KOVRTCTracedMethod(int level, const char* name)
    : level_(level), name_(name ? name : "") {
  KOVRTCTrace::Trace(level_, 1, "Enter %s", name_);
}

KOVRTCTracedMethod::~KOVRTCTracedMethod() {
  if (!exited_) KOVRTCTrace::Trace(level_, 1, "Exit %s", name_);
}

void KOVRTCTracedMethod::Exit(int level, const char* name) {
  exited_ = true;
  KOVRTCTrace::Trace(level, 1, "Exit %s", name ? name : "");
}

void KOVRTCTracedMethod::ExitHR(int level, const char* name, int line, HRESULT result) {
  exited_ = true;
  KOVRTCTrace::Trace(level, result < 0 ? 3 : 1, "ExitHR %s line %d hr 0x%08X", name ? name : "",
                     line, static_cast<unsigned>(result));
}
