/*
 * Resolves a name once, at construction, to standard output, standard error, an append-mode file
 * or nothing, and sends each later line to the result. A failed open stays in the object as text,
 * and only the process-wide target prints it. Write depends on file_ being null unless a file was
 * opened.
 */
#include "KOVRTCTraceTarget.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

KOVRTCTraceTarget::KOVRTCTraceTarget(const char* name) : name_(name ? name : "") {
  if (name_.empty()) return;
  if (name_ == "stdout") {
    kind_ = Kind::Stdout;
    return;
  }
  if (name_ == "stderr") {
    kind_ = Kind::Stderr;
    return;
  }
  // open(2) rather than fopen: fopen would create the file with the process's umask.
  const int fd = ::open(name_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    openError_ = std::strerror(errno);
    return;
  }
  // On success the stream owns the descriptor, so the destructor's fclose closes both.
  file_ = ::fdopen(fd, "a");
  if (!file_) {
    // Read errno before close, which may overwrite it.
    openError_ = std::strerror(errno);
    ::close(fd);
    return;
  }
  kind_ = Kind::File;
}

KOVRTCTraceTarget::~KOVRTCTraceTarget() {
  if (file_) std::fclose(file_);
}

void KOVRTCTraceTarget::Write(int level, int severity, const std::string& line) {
  // Kind None falls through to file_, which is null then.
  FILE* out = kind_ == Kind::Stdout ? stdout : kind_ == Kind::Stderr ? stderr : file_;
  if (!out) return;
  // One call per line: stdio locks the stream for it, so lines of two threads never mix.
  const std::string text =
      "[" + std::to_string(level) + ":" + std::to_string(severity) + "] " + line + "\n";
  std::fputs(text.c_str(), out);
  std::fflush(out);
}

KOVRTCTraceTarget& KOVRTCTraceTarget::FromEnvironment() {
  // A function-local static is initialised once even when threads race here.
  static KOVRTCTraceTarget* target = [] {
    auto* made = new KOVRTCTraceTarget(std::getenv("KOVRTC_TRACE"));
    if (!made->OpenError().empty()) {
      std::fprintf(stderr,
                   "KOVRTC_TRACE: cannot open the trace file '%s': %s; no trace is written\n",
                   made->Name().c_str(), made->OpenError().c_str());
    }
    return made;
  }();
  return *target;
}
