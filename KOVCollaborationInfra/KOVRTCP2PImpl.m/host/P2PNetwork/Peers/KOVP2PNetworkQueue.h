// The hand-over from the network thread to the host's thread: notifications and notices
// waiting for delivery, and the eventfd that is readable while any wait. One function makes
// each notification the module can receive, from UTF-8 names and texts. Thread-safe.
// Internal to the library (exported for its tests).
//
// What waits is counted as the memory it holds: a fixed share for each notification
// (kNotificationBytes) and its texts (twice their UTF-8 bytes: the notification keeps them
// as UTF-16) and payload. A notification made of a connection's frames is counted against
// that connection too (KOVP2PHeldBytes), so that one peer can be held to its own bound. A
// message's receipt (KOVP2PReceipts.h), which Pop hands back for its acknowledgement, counts
// with it: the sender's name once more.
//
// The other bytes the core holds are the messages going out. Those the local host sent and
// its peers have not acknowledged yet (version 2) are kept, one wire form shared with the
// connection's write queue, until the acknowledgement or the end of the resend window
// (KOVP2POutbox.h): each peer's against its connection's send bounds (maxQueuedFrames and
// maxQueuedBytes, what waits to be written included), all of them against
// maxUnacknowledgedBytes (KOVP2PNetworkConfig.h). Past either, SendToPeer answers E_FAIL as
// a full send queue does, so that nothing answered S_OK is dropped for want of room.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KOVNotification.h"
#include "KOVP2PNetwork_export.h"
#include "Peers/KOVP2PNetworkNotice.h"
#include "Peers/KOVP2PReceipts.h"
#include "Protocol/KOVP2PNetworkFrames.h"

// The bytes that the notifications queued of one connection's frames hold until the host
// takes them: counted as each is queued, given back as it is handed over or dropped. Shared
// by the connection and what it queued, which may outlive it.
struct KOVP2PHeldBytes {
  std::atomic<size_t> bytes{0};
};
using KOVP2PHeldBy = std::shared_ptr<KOVP2PHeldBytes>;

class KOVP2PNETWORK_EXPORT KOVP2PNetworkQueue {
 public:
  // What a notification is counted for beside its texts and payload.
  static constexpr size_t kNotificationBytes = 256;

  KOVP2PNetworkQueue();
  // Releases what was never delivered and closes the eventfd.
  ~KOVP2PNetworkQueue();
  KOVP2PNetworkQueue(const KOVP2PNetworkQueue&) = delete;
  KOVP2PNetworkQueue& operator=(const KOVP2PNetworkQueue&) = delete;

  // The notifications the core publishes about the peer `name`.
  void Birth(const std::string& name);
  void Death(const std::string& name);
  void Closed(const std::string& name);  // the local peer stopped
  // Those made of what a connection's peer sent count against `heldBy` as well (none: only
  // against the queue's total).
  void Status(const std::string& name, int32_t status, const std::string& description,
              const KOVP2PHeldBy& heldBy = nullptr);
  // A message frame's kind, type and payload; `receipt` is the message's sequence number in
  // its sender's run (sequence 0: a version-1 message, which has none), handed back by Pop.
  void Message(const std::string& name, const KOVP2PFrame& message, const KOVP2PHeldBy& heldBy,
               KOVP2PReceipt receipt = KOVP2PReceipt());
  // Session type t travels as a 32-bit integer; the notification's character is '0' + t for
  // 0..9 and '?' for any other type.
  void Session(const std::string& name, bool open, int32_t sessionType,
               const KOVP2PHeldBy& heldBy);
  void PushNotice(KOVP2PNetworkNotice notice);
  // The oldest notification with the caller now owning its reference, or null; `receipt`
  // is the message's (sequence 0 for any other notification).
  KOVNotification* Pop(KOVP2PReceipt& receipt);
  std::vector<KOVP2PNetworkNotice> TakeNotices();
  // Notifications waiting, and the bytes they hold (counted as above). Without a lock: what
  // the network thread looks at before each frame it reads.
  size_t Size() const { return count_.load(std::memory_order_relaxed); }
  size_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }
  // Drops every waiting notification (releasing each); notices stay.
  void Clear();

  int Fd() const { return fd_; }
  // Makes the descriptor unreadable, then readable again if anything still waits.
  void Rearm();

 private:
  // Takes over the caller's reference on `notification`, which holds `bytes` (counted as
  // above), of which `heldBy` (if any) is told; `receipt` goes back with it from Pop.
  void Push(KOVNotification* notification, size_t bytes, const KOVP2PHeldBy& heldBy = nullptr,
            KOVP2PReceipt receipt = KOVP2PReceipt());
  void Signal();
  int fd_;
  mutable std::mutex mutex_;
  struct Waiting {
    KOVNotification* notification;  // one reference
    size_t bytes;
    KOVP2PHeldBy heldBy;
    KOVP2PReceipt receipt;
  };
  // Takes what `waiting` held off the counts (caller holds mutex_).
  void GiveBackLocked(const Waiting& waiting);
  std::deque<Waiting> notifications_;
  std::atomic<size_t> count_{0};  // changed under mutex_
  std::atomic<size_t> bytes_{0};  // changed under mutex_
  std::vector<KOVP2PNetworkNotice> notices_;
};
