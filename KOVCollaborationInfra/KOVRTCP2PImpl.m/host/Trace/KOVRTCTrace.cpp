#include "KOVRTCTrace.h"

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
  if (!format) return;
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
  CurrentSink() = sink ? std::move(sink) : Sink(WriteToEnvironmentTarget);
  return previous;
}

KOVRTCTrace::Sink KOVRTCTrace::DefaultSink() { return Sink(WriteToEnvironmentTarget); }

KOVRTCTracedMethod::KOVRTCTracedMethod(int level, const char* name)
    : level_(level), name_(name ? name : "") {
  KOVRTCTrace::Trace(level_, 1, "Enter %s", name_.c_str());
}

KOVRTCTracedMethod::~KOVRTCTracedMethod() {
  if (!exited_) KOVRTCTrace::Trace(level_, 1, "Exit %s", name_.c_str());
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
