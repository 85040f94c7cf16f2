// The peers a running core has agreed with, one connection each, and the local status they
// were told. What changes here reaches the module: a peer's birth, death and status changes
// are queued for delivery on the host's thread (KOVP2PNetworkQueue) as the table changes, so
// the two never disagree. Every local status frame leaves from here too, under the table's
// lock, so that a status sent after a welcome can never overtake it.
//
// Messages to a peer on a connection of version 2 are numbered and kept until it
// acknowledges them (KOVP2POutbox.h): a peer that goes keeps them waiting for its return
// (the same identity within the engine's window), when they go out again first, in order;
// SendMessage refuses a message that would take them over the connection's bounds, or
// those of all peers over the bound in all.
//
// Threading: every method locks; the network thread welcomes, agrees, updates and removes,
// the host's thread reads, sends and broadcasts. Connections are only ever enqueued to (any
// thread may) and marked agreed (on the network thread) from here.
// Ownership: the table holds a reference on each agreed connection until its peer goes, it
// is replaced, or Clear; the queue belongs to the core and outlives the table.
#pragma once
#include <chrono>
#include <condition_variable>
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
#include "Peers/KOVP2POutbox.h"

class KOVP2PPeerTable {
 public:
  using ConnectionPtr = std::shared_ptr<KOVP2PNetworkConnection>;
  using Clock = KOVP2POutbox::Clock;

  // Messages a peer has not acknowledged, which `maxFrames` and `maxBytes` (the
  // connection's bounds) bound together with what waits to be written, and those of every
  // peer, which `maxBytesInAll` bounds.
  KOVP2PPeerTable(KOVP2PNetworkQueue& queue, int32_t status, std::string description,
                  size_t maxFrames, size_t maxBytes, size_t maxBytesInAll);

  // Messages that will not reach a peer: how many, to whom.
  struct Undelivered {
    std::string name;
    std::string fingerprint;
    size_t count = 0;
  };

  // --- Network thread.

  // A frame of `kind` (hello, welcome, status) carrying the local status, in `version`.
  KOVP2PFrame LocalStatusFrame(KOVP2PFrameKind kind, uint16_t version) const;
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
  // decided, else the local status if it changed since the welcome went out; then the
  // messages it has not acknowledged, whose count goes to `resent`. Messages kept for
  // another identity of that name, or that a version-1 connection cannot carry, go to
  // `undelivered`. Returns the connection it replaces (marked to end without a death), which
  // the caller closes.
  ConnectionPtr Agree(const ConnectionPtr& connection, const KOVP2PFrame& welcome, bool deciding,
                      size_t& resent, std::optional<Undelivered>& undelivered);
  // A status frame on `connection`: kept and told when it is its peer's agreed connection.
  void ChangeStatus(const ConnectionPtr& connection, int32_t status,
                    const std::string& description);
  // An acknowledgement of `sequence` on `connection`: the messages it covers are forgotten.
  // False when it acknowledges a message never sent.
  bool Acknowledged(const ConnectionPtr& connection, uint64_t sequence);
  // `connection` ended: when it was its peer's agreed connection, the peer is gone and its
  // death is queued; true then, with `waiting` the messages it had not acknowledged, kept
  // for its return from now on.
  bool Remove(const ConnectionPtr& connection, size_t& waiting);
  // Forgets the messages of peers gone for `window` or longer by `now` (appended to
  // `undelivered`); when the next such peer is due, if any waits.
  std::optional<Clock::time_point> Expire(Clock::time_point now, Clock::duration window,
                                          std::vector<Undelivered>& undelivered);
  // Forgets every peer, telling nobody (the core stops: its close says it all), and every
  // message not acknowledged, returned.
  std::vector<Undelivered> Clear();

  // --- Host thread.

  // Queues a message (a Message frame's kind, type and payload, which the caller checked: a
  // well-formed UTF-8 type, lengths that fit the frame) for the agreed peer `name`, in its
  // connection's version and with its next sequence number: S_OK, or E_FAIL when that peer
  // is not agreed or its queue, with what it has not acknowledged, is full.
  HRESULT SendMessage(const std::string& name, char kind, const std::string& type,
                      const uint8_t* bytes, size_t count);
  // Queues another frame (a session's) for the agreed peer `name`, in its version: S_OK, or
  // E_FAIL when that peer is not agreed or its send queue is full.
  HRESULT Send(const std::string& name, KOVP2PFrame frame);
  // Tells the agreed peer `name`, while it is the same run, that its messages up to
  // `sequence` are acknowledged.
  void SendAcknowledgement(const std::string& name, uint64_t run, uint64_t sequence);
  // Waits until every agreed peer has acknowledged every message or gone (Remove), or
  // `deadline`.
  void AwaitAcknowledgements(Clock::time_point deadline);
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
  KOVP2PFrame LocalStatusFrameLocked(KOVP2PFrameKind kind, uint16_t version) const;
  // The agreed connection of `name`, or null.
  ConnectionPtr ConnectionLocked(const std::string& name) const;

  KOVP2PNetworkQueue& queue_;
  const size_t maxFrames_;
  const size_t maxBytes_;
  const size_t maxBytesInAll_;
  mutable std::mutex mutex_;  // guards the members below
  size_t unacknowledgedBytes_ = 0;  // of every outbox (declared before them: they count it)
  std::condition_variable acknowledged_;  // a peer acknowledged, or went
  std::map<std::string, Peer> peers_;
  // Of every peer agreed on a connection of version 2 in this run, by name.
  std::map<std::string, KOVP2POutbox> outboxes_;
  int32_t status_;
  std::string description_;
};
