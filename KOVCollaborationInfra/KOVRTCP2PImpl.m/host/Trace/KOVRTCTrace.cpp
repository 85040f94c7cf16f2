#include "KOVRTCTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "KOVRTCTraceTarget.h"

namespace {
std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

void WriteToEnvironmentTarget(int level, int severity, const std::string& line) {
  KOVRTCTraceTarget::FromEnvironment().Write(level, severity, line);
}

KOVRTCTrace::Sink& CurrentSink() {
  static KOVRTCTrace::Sink sink = WriteToEnvironmentTarget;
  return sink;
}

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
  KOVRTCTrace::Sink sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = CurrentSink();
  }
  sink(level, severity, line);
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
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink previous = CurrentSink();
  WantedSeverities().store(!sink || IsDefaultSink(sink) ? DefaultSinkWants() : kEverySeverity);
  CurrentSink() = sink ? std::move(sink) : Sink(WriteToEnvironmentTarget);
  return previous;
}

// Until `wanted` is stored the new sink wants every line: it may see a line it did not ask
// for, never miss one it did.
KOVRTCTrace::Sink KOVRTCTrace::SetSink(Sink sink, Severities wanted) {
  Sink previous = SetSink(std::move(sink));
  WantedSeverities().store(wanted);
  return previous;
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
