/*
 * Appends each event record to a file as one JSON line. Open creates the file and gives a batch a
 * writer bound to its descriptor; Write, Flush, WriteThrough and TakeFailure all go through that
 * batch and do nothing while it does not exist. The sequence number and time are taken inside the
 * batch's append callback.
 */
#include "EventLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "EventJson.h"

namespace {
long long MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Writes all of `bytes` to `fd`; false with the reason when it cannot.
bool WriteAll(int fd, std::string_view bytes, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // A signal that arrives before anything was written is no failure: the same bytes are tried
    // again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? std::strerror(errno) : "nothing written";
      return false;
    }
    // A write may take only a part: after 60 of 100 bytes, the loop goes on with the last 40.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}
}  // namespace

KOVHostEventLog::~KOVHostEventLog() {
  // The batch's writer holds a copy of the descriptor number, so the batch has to go before the
  // close.
  batch_.reset();  // writes what waits
  if (fd_ >= 0) ::close(fd_);
}

bool KOVHostEventLog::Open(const std::string& path, std::string& error) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  path_ = path;
  batch_ = std::make_unique<KOVHostOutputBatch>(
      [fd = fd_](std::string_view bytes, std::string& why) { return WriteAll(fd, bytes, why); });
  return true;
}

void KOVHostEventLog::Write(const char* type, std::string_view fields) {
  if (!batch_) return;
  // Read once, so the test and the number written below agree even if SetLine runs in between.
  const int line = line_;
  batch_->Append([&](std::string& out) {
    // Numbered and stamped under the batch's lock: records from several threads come out in
    // the order of their numbers and times.
    KOVHostJsonWriter record(out);
    record.BeginObject().Key("seq").Number(++seq_);
    record.Key("monotonic_ns").Number(MonotonicNanoseconds()).Key("type").Text(type);
    if (line > 0) record.Key("line").Number(line);
    record.Members(fields).EndObject();
    out += '\n';
  });
}

void KOVHostEventLog::Flush() {
  if (batch_) batch_->Flush();
}

void KOVHostEventLog::WriteThrough() {
  if (batch_) batch_->WriteThrough();
}

std::string KOVHostEventLog::TakeFailure() { return batch_ ? batch_->TakeFailure() : ""; }
