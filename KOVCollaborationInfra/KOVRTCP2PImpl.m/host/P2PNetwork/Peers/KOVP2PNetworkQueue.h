// The hand-over from the network thread to the host's thread: notifications and notices
// waiting for delivery, and the eventfd that is readable while any wait. Thread-safe.
// Internal to the library.
#pragma once
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "KOVNotification.h"
#include "Peers/KOVP2PNetworkNotice.h"

class KOVP2PNetworkQueue {
 public:
  KOVP2PNetworkQueue();
  // Releases what was never delivered and closes the eventfd.
  ~KOVP2PNetworkQueue();
  KOVP2PNetworkQueue(const KOVP2PNetworkQueue&) = delete;
  KOVP2PNetworkQueue& operator=(const KOVP2PNetworkQueue&) = delete;

  // Takes over the caller's reference on `notification`, which holds `bytes` of payload.
  void Push(KOVNotification* notification, size_t bytes = 0);
  void PushNotice(KOVP2PNetworkNotice notice);
  // The oldest notification with the caller now owning its reference, or null.
  KOVNotification* Pop();
  std::vector<KOVP2PNetworkNotice> TakeNotices();
  size_t Size() const;
  // Payload bytes of the waiting notifications.
  size_t Bytes() const;
  // Drops every waiting notification (releasing each); notices stay.
  void Clear();

  int Fd() const { return fd_; }
  // Makes the descriptor unreadable, then readable again if anything still waits.
  void Rearm();

 private:
  void Signal();
  int fd_;
  mutable std::mutex mutex_;
  struct Waiting {
    KOVNotification* notification;  // one reference
    size_t bytes;
  };
  std::deque<Waiting> notifications_;
  size_t bytes_ = 0;
  std::vector<KOVP2PNetworkNotice> notices_;
};
