/*
 * Blocks the given signals and reads them through a signalfd, so that they arrive as data. The
 * saved mask is restored once, by whichever comes first: a failed construction, Release or the
 * destructor.
 */
#include "EndingSignals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

KOVHostEndingSignals::KOVHostEndingSignals(const std::vector<int>& signals) {
  sigemptyset(&signals_);
  for (int signal : signals) sigaddset(&signals_, signal);
  ::pthread_sigmask(SIG_BLOCK, &signals_, &before_);
  // Non-blocking, so that Take returns empty instead of waiting.
  fd_ = ::signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ < 0) Release();
}

KOVHostEndingSignals::~KOVHostEndingSignals() {
  if (fd_ >= 0) ::close(fd_);
  Release();
}

bool KOVHostEndingSignals::Pending() const {
  if (fd_ < 0) return false;
  pollfd watched = {fd_, POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0;
}

std::string KOVHostEndingSignals::Take() {
  signalfd_siginfo info;
  ssize_t got = -1;
  do {
    got = fd_ < 0 ? -1 : ::read(fd_, &info, sizeof info);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof info)) return "";
  // Gives "TERM" without the prefix, or null for a signal without a name, which is then written by
  // number.
  const char* abbreviation = sigabbrev_np(static_cast<int>(info.ssi_signo));
  return std::string("SIG") + (abbreviation ? abbreviation : std::to_string(info.ssi_signo));
}

void KOVHostEndingSignals::Release() {
  // A second call would overwrite mask changes made since the first.
  if (released_) return;
  released_ = true;
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}
