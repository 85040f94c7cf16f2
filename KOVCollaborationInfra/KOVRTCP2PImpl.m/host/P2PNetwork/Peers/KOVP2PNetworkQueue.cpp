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
}  // namespace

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
                              KOVP2PReceipt receipt) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notifications_.push_back({notification, bytes, std::move(receipt)});
    bytes_ += bytes;
  }
  Signal();
}

void KOVP2PNetworkQueue::Birth(const std::string& name) { Push(Named<KOVP2PPeerBirthNotif>(name)); }

void KOVP2PNetworkQueue::Death(const std::string& name) { Push(Named<KOVP2PPeerDeathNotif>(name)); }

void KOVP2PNetworkQueue::Closed(const std::string& name) {
  Push(Named<KOVP2PClosePeerNotif>(name));
}

void KOVP2PNetworkQueue::Status(const std::string& name, int32_t status,
                                const std::string& description) {
  auto* change = Named<KOVP2PChangeStatusNotif>(name);
  change->status = status;
  change->description = KOVStringOfUtf8(description);
  Push(change);
}

void KOVP2PNetworkQueue::Message(const std::string& name, const KOVP2PFrame& message,
                                 KOVP2PReceipt receipt) {
  auto* notification = Named<KOVP2PMessageReceivedNotif>(name);
  const KOVUnicodeString type = KOVStringOfUtf8(message.type);
  notification->setPayload(message.messageKind, &type, message.payload.data(),
                           static_cast<int>(message.payload.size()));
  Push(notification, message.payload.size(), std::move(receipt));
}

void KOVP2PNetworkQueue::Session(const std::string& name, bool open, int32_t sessionType) {
  auto* session = Named<KOVP2PSessionNotif>(name);
  session->eventCode = open ? kKOVP2PSessionOpened : kKOVP2PSessionClosed;
  session->sessionType =
      sessionType >= 0 && sessionType <= 9 ? static_cast<char>('0' + sessionType) : '?';
  Push(session);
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
  if (notifications_.empty()) return nullptr;
  Waiting front = std::move(notifications_.front());
  notifications_.pop_front();
  bytes_ -= front.bytes;
  receipt = std::move(front.receipt);
  return front.notification;
}

std::vector<KOVP2PNetworkNotice> KOVP2PNetworkQueue::TakeNotices() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<KOVP2PNetworkNotice> taken;
  taken.swap(notices_);
  return taken;
}

size_t KOVP2PNetworkQueue::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifications_.size();
}

size_t KOVP2PNetworkQueue::Bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

void KOVP2PNetworkQueue::Clear() {
  std::deque<Waiting> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(notifications_);
    bytes_ = 0;
  }
  // Released outside the lock: a notification's destructor is outside code too.
  for (const Waiting& waiting : dropped) waiting.notification->Release();
}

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
