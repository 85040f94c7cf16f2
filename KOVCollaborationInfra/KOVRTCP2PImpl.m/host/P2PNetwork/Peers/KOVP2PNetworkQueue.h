// The hand-over from the network thread to the host's thread: notifications and notices
// waiting for delivery, and the eventfd that is readable while any wait. One function makes
// each notification the module can receive, from UTF-8 names and texts. Thread-safe.
// Internal to the library.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "KOVNotification.h"
#include "Peers/KOVP2PNetworkNotice.h"
#include "Peers/KOVP2PReceipts.h"
#include "Protocol/KOVP2PNetworkFrames.h"

class KOVP2PNetworkQueue {
 public:
  KOVP2PNetworkQueue();
  // Releases what was never delivered and closes the eventfd.
  ~KOVP2PNetworkQueue();
  KOVP2PNetworkQueue(const KOVP2PNetworkQueue&) = delete;
  KOVP2PNetworkQueue& operator=(const KOVP2PNetworkQueue&) = delete;

  // The notifications the core publishes about the peer `name`.
  void Birth(const std::string& name);
  void Death(const std::string& name);
  void Closed(const std::string& name);  // the local peer stopped
  void Status(const std::string& name, int32_t status, const std::string& description);
  // A message frame's kind, type and payload (whose bytes count as undelivered); `receipt`
  // is the message's sequence number in its sender's run (sequence 0: a version-1 message,
  // which has none), handed back by Pop.
  void Message(const std::string& name, const KOVP2PFrame& message,
               KOVP2PReceipt receipt = KOVP2PReceipt());
  // Session type t travels as a 32-bit integer; the notification's character is '0' + t for
  // 0..9 and '?' for any other type.
  void Session(const std::string& name, bool open, int32_t sessionType);
  void PushNotice(KOVP2PNetworkNotice notice);
  // The oldest notification with the caller now owning its reference, or null; `receipt`
  // is the message's (sequence 0 for any other notification).
  KOVNotification* Pop(KOVP2PReceipt& receipt);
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
  // Takes over the caller's reference on `notification`, which holds `bytes` of payload.
  void Push(KOVNotification* notification, size_t bytes = 0,
            KOVP2PReceipt receipt = KOVP2PReceipt());
  void Signal();
  int fd_;
  mutable std::mutex mutex_;
  struct Waiting {
    KOVNotification* notification;  // one reference
    size_t bytes;
    KOVP2PReceipt receipt;
  };
  std::deque<Waiting> notifications_;
  size_t bytes_ = 0;
  std::vector<KOVP2PNetworkNotice> notices_;
};
