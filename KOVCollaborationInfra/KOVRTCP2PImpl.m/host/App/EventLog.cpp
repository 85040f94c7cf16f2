/*
 * Appends numbered JSON records to one file from any thread. A single mutex covers the counter,
 * the line number and the failure state, and is held through the write, so the order of seq is the
 * order in the file. The first failure stops all later writes, and its reason waits for
 * TakeFailure.
 */
#include "EventLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {
long long MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}
}  // namespace

KOVHostEventLog::~KOVHostEventLog() {
  if (file_) std::fclose(file_);
}

bool KOVHostEventLog::Open(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  file_ = ::fdopen(fd, "w");
  if (!file_) {
    // Read before the close, which may change errno.
    error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  path_ = path;
  return true;
}

void KOVHostEventLog::SetLine(int line) {
  std::lock_guard<std::mutex> lock(mutex_);
  line_ = line;
}

void KOVHostEventLog::Write(const char* type, const nlohmann::ordered_json& fields) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_ || failed_) return;
  nlohmann::ordered_json record = {
      {"seq", ++seq_}, {"monotonic_ns", MonotonicNanoseconds()}, {"type", type}};
  if (line_ > 0) record["line"] = line_;
  // A field named like one already set, such as "type", replaces its value.
  for (const auto& field : fields.items()) record[field.key()] = field.value();
  // The default handler would throw on invalid UTF-8.
  const std::string text =
      record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  // Cleared so that an old error is not reported as the cause of this one.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
    failed_ = true;
    failure_ = errno ? std::strerror(errno) : "write error";
  }
}

std::string KOVHostEventLog::TakeFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string failure;
  failure.swap(failure_);
  return failure;
}
