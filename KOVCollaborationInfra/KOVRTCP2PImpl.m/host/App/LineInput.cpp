/*
 * Hands out lines from a descriptor while poll also watches a stop descriptor and the wake-up
 * descriptors. Next returns a whole line from buffer_ if there is one; otherwise it waits in
 * WaitForInput, reads a chunk and tries again. A stop request wins over lines still in the buffer.
 */
#include "LineInput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool KOVHostLineInput::WaitForInput(int fd) {
  if (stopped_) return false;
  // Slot 0 is the input, slot 1 the stop descriptor and the rest are wake-ups; the checks below
  // rely on that order. poll ignores a negative descriptor, so a stopFd_ of -1 never fires.
  std::vector<pollfd> watched = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (int wake : wakeFds_) {
    if (wake >= 0) watched.push_back({wake, POLLIN, 0});
  }
  for (;;) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      error_ = std::string("cannot wait for input: ") + std::strerror(errno);
      return false;
    }
    if (watched[1].revents & POLLIN) {
      stopped_ = true;
      return false;
    }
    bool woken = false;
    for (size_t i = 2; i < watched.size(); ++i) woken |= (watched[i].revents & POLLIN) != 0;
    if (woken) OnWake();
    if (watched[0].revents != 0) return true;  // data, end of input or an error to read
  }
}

bool KOVHostLineInput::StopRequested() {
  if (!stopped_ && stopFd_ >= 0) {
    pollfd watched = {stopFd_, POLLIN, 0};
    stopped_ = ::poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0;
  }
  return stopped_;
}

bool KOVHostStreamInput::Next(std::string& line) {
  for (;;) {
    if (StopRequested()) return false;  // before each line: a script may be read ahead
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      line.assign(buffer_, 0, end);
      buffer_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (ended_) {
      if (buffer_.empty()) return false;
      // The swap puts the caller's old text into buffer_, which must be cleared or it would come
      // back as another line.
      line.swap(buffer_);
      buffer_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (!WaitForInput(fd_)) {
      if (stopped_) return false;
      // After a poll error, text already read is still returned as a last line; error_ keeps the
      // reason.
      ended_ = true;
      continue;
    }
    char chunk[65536];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) error_ = std::string("cannot read the input: ") + std::strerror(errno);
    if (got <= 0) {
      ended_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}
