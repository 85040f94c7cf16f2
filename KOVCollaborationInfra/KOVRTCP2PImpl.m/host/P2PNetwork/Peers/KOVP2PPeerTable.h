// The peers a running core has agreed with, one connection each, and the local status they
// were told. What changes here reaches the module: a peer's birth, death and status changes
// are queued for delivery on the host's thread (KOVP2PNetworkQueue) as the table changes, so
// the two never disagree. Every local status frame leaves from here too, under the table's
// lock, so that a status sent after a welcome can never overtake it.
//
// Threading: every method locks; the network thread welcomes, agrees, updates and removes,
// the host's thread reads, sends and broadcasts. Connections are only ever enqueued to (any
// thread may) and marked agreed (on the network thread) from here.
// Ownership: the table holds a reference on each agreed connection until its peer goes, it
// is replaced, or Clear; the queue belongs to the core and outlives the table.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KOVResult.h"
#include "Peers/KOVP2PNetworkConnection.h"
#include "Peers/KOVP2PNetworkQueue.h"

class KOVP2PPeerTable {
 public:
  using ConnectionPtr = std::shared_ptr<KOVP2PNetworkConnection>;

  KOVP2PPeerTable(KOVP2PNetworkQueue& queue, int32_t status, std::string description);

  // --- Network thread.

  // A frame of `kind` (hello, welcome, status) carrying the local status.
  KOVP2PFrame LocalStatusFrame(KOVP2PFrameKind kind) const;
  // The agreed connection of `name` while it is open (null otherwise), and its peer's run.
  ConnectionPtr Agreed(const std::string& name, std::optional<uint64_t>& run) const;
  // True while `name` has an agreed connection.
  bool IsAgreed(const std::string& name) const;
  // The deciding side offers `connection` a welcome with the local status, and remembers what
  // it told.
  void Welcome(const ConnectionPtr& connection);
  // `welcome` arrived on `connection` (its sender's status as it is now): the connection
  // becomes the agreed one of its peer and the module is told what that changes
  // (KOVP2PAgree). The peer then hears from this side: its own welcome when the other side
  // decided, else the local status if it changed since the welcome went out. Returns the
  // connection it replaces (marked to end without a death), which the caller closes.
  ConnectionPtr Agree(const ConnectionPtr& connection, const KOVP2PFrame& welcome, bool deciding);
  // A status frame on `connection`: kept and told when it is its peer's agreed connection.
  void ChangeStatus(const ConnectionPtr& connection, int32_t status,
                    const std::string& description);
  // `connection` ended: when it was its peer's agreed connection, the peer is gone and its
  // death is queued. True then.
  bool Remove(const ConnectionPtr& connection);
  // Forgets every peer, telling nobody (the core stops: its close says it all).
  void Clear();

  // --- Host thread.

  // Queues an encoded frame for the agreed peer `name`: S_OK, or E_FAIL when that peer is
  // not agreed or its send queue is full.
  HRESULT Send(const std::string& name, std::vector<uint8_t> frame);
  // Records a changed local status and sends it to every agreed peer.
  void BroadcastStatus(int32_t status, const std::string& description);
  std::vector<std::string> Names() const;
  bool Status(const std::string& name, int& status, std::string& description) const;
  size_t Size() const;

 private:
  struct Peer {
    uint64_t run = 0;
    int32_t status = 0;
    std::string description;
    ConnectionPtr connection;
  };
  KOVP2PFrame LocalStatusFrameLocked(KOVP2PFrameKind kind) const;

  KOVP2PNetworkQueue& queue_;
  mutable std::mutex mutex_;  // guards the members below
  std::map<std::string, Peer> peers_;
  int32_t status_;
  std::string description_;
};
