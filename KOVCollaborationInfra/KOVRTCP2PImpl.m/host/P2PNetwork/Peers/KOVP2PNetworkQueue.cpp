/*
 * Turns events about peers into notification objects and holds them in arrival order until the
 * host's thread pops them. The named makers build a notification, work out its byte share and hand
 * both to Push, which queues, counts and then signals the eventfd; Pop and Clear give the same
 * share back through GiveBackLocked. Notices go through a second list that is not counted. Popping
 * leaves the descriptor readable, so a reader that has taken what it wants calls Rearm.
 */
#include "Peers/KOVP2PNetworkQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "KOVP2PNotifications.h"
#include "KOVText.h"
#include "Peers/KOVP2PNetworkNotifications.h"

namespace {
// A new notification of class T naming `name`, with the caller's reference.
template <typename T>
T* Named(const std::string& name) {
  T* notification = new T;
  notification->setPeerName(KOVStringOfUtf8(name));
  return notification;
}

// What a notification naming `name`, with texts of `textBytes` UTF-8 bytes beside and
// `payloadBytes`, is counted for.
size_t Held(const std::string& name, size_t textBytes = 0, size_t payloadBytes = 0) {
  // A 5-byte name with a 10-byte text and 100 payload bytes counts 256 + 2 * 15 + 100 = 386. Twice
  // the UTF-8 size is an upper bound for well-formed text: no character needs more than two UTF-16
  // bytes for each of its UTF-8 bytes.
  return KOVP2PNetworkQueue::kNotificationBytes + 2 * (name.size() + textBytes) + payloadBytes;
}
}  // namespace

// Non-blocking, so that the read in Rearm returns at once when nothing was signalled. If eventfd
// fails, fd_ is negative: Signal and Rearm then do nothing, while queueing and popping still work.
KOVP2PNetworkQueue::KOVP2PNetworkQueue() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

KOVP2PNetworkQueue::~KOVP2PNetworkQueue() {
  Clear();
  if (fd_ >= 0) ::close(fd_);
}

void KOVP2PNetworkQueue::Signal() {
  if (fd_ < 0) return;
  uint64_t one = 1;
  // EAGAIN only when the counter is near overflow: it is readable then anyway.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void KOVP2PNetworkQueue::Push(KOVNotification* notification, size_t bytes,
                              const KOVP2PHeldBy& heldBy, KOVP2PReceipt receipt) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notifications_.push_back({notification, bytes, heldBy, std::move(receipt)});
    count_.store(notifications_.size(), std::memory_order_relaxed);
    // A separate load and store is enough because each writer holds mutex_; the atomics are there
    // for the readers that take no lock.
    bytes_.store(bytes_.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
    if (heldBy) heldBy->bytes += bytes;
  }
  // Signalled once the entry is in place, so a reader woken by it can find the entry.
  Signal();
}

// Call it after the entry has left notifications_, since the count is taken from the deque's size.
// In Clear the swap has emptied the deque already, so each call stores 0 while the bytes go down
// entry by entry.
void KOVP2PNetworkQueue::GiveBackLocked(const Waiting& waiting) {
  count_.store(notifications_.size(), std::memory_order_relaxed);
  bytes_.store(bytes_.load(std::memory_order_relaxed) - waiting.bytes, std::memory_order_relaxed);
  if (waiting.heldBy) waiting.heldBy->bytes -= waiting.bytes;
}

void KOVP2PNetworkQueue::Birth(const std::string& name) {
  Push(Named<KOVP2PPeerBirthNotif>(name), Held(name));
}

void KOVP2PNetworkQueue::Death(const std::string& name) {
  Push(Named<KOVP2PPeerDeathNotif>(name), Held(name));
}

void KOVP2PNetworkQueue::Closed(const std::string& name) {
  Push(Named<KOVP2PClosePeerNotif>(name), Held(name));
}

void KOVP2PNetworkQueue::Status(const std::string& name, int32_t status,
                                const std::string& description, const KOVP2PHeldBy& heldBy) {
  auto* change = Named<KOVP2PChangeStatusNotif>(name);
  change->status = status;
  change->description = KOVStringOfUtf8(description);
  Push(change, Held(name, description.size()), heldBy);
}

void KOVP2PNetworkQueue::Message(const std::string& name, const KOVP2PFrame& message,
                                 const KOVP2PHeldBy& heldBy, KOVP2PReceipt receipt) {
  auto* notification = Named<KOVP2PMessageReceivedNotif>(name);
  const KOVUnicodeString type = KOVStringOfUtf8(message.type);
  notification->setPayload(message.messageKind, &type, message.payload.data(),
                           static_cast<int>(message.payload.size()));
  // The receipt names the sender once more.
  const size_t held =
      Held(name, message.type.size(), message.payload.size()) + receipt.name.size();
  // `held` is worked out before this call because moving the receipt may empty its name.
  Push(notification, held, heldBy, std::move(receipt));
}

void KOVP2PNetworkQueue::Session(const std::string& name, bool open, int32_t sessionType,
                                 const KOVP2PHeldBy& heldBy) {
  auto* session = Named<KOVP2PSessionNotif>(name);
  session->eventCode = open ? kKOVP2PSessionOpened : kKOVP2PSessionClosed;
  session->sessionType =
      sessionType >= 0 && sessionType <= 9 ? static_cast<char>('0' + sessionType) : '?';
  Push(session, Held(name), heldBy);
}

void KOVP2PNetworkQueue::PushNotice(KOVP2PNetworkNotice notice) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(std::move(notice));
  }
  Signal();
}

KOVNotification* KOVP2PNetworkQueue::Pop(KOVP2PReceipt& receipt) {
  std::lock_guard<std::mutex> lock(mutex_);
  // `receipt` is left as the caller had it when nothing waits.
  if (notifications_.empty()) return nullptr;
  Waiting front = std::move(notifications_.front());
  notifications_.pop_front();
  GiveBackLocked(front);
  receipt = std::move(front.receipt);
  return front.notification;
}

std::vector<KOVP2PNetworkNotice> KOVP2PNetworkQueue::TakeNotices() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<KOVP2PNetworkNotice> taken;
  taken.swap(notices_);
  return taken;
}

void KOVP2PNetworkQueue::Clear() {
  std::deque<Waiting> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(notifications_);
    for (const Waiting& waiting : dropped) GiveBackLocked(waiting);
  }
  // Released outside the lock: a notification's destructor is outside code too.
  for (const Waiting& waiting : dropped) waiting.notification->Release();
}

// One read resets the eventfd's counter to 0, however many signals it gathered. The read must come
// before the look at the queues: an entry pushed in between is then found by the look, and one
// pushed later signals for itself. The other way round, the read could swallow the signal of an
// entry the look had missed.
void KOVP2PNetworkQueue::Rearm() {
  if (fd_ < 0) return;
  uint64_t count;
  while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  bool waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting = !notifications_.empty() || !notices_.empty();
  }
  if (waiting) Signal();
}
