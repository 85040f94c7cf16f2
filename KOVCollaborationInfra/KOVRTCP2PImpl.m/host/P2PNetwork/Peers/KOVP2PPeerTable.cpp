/*
 * Records the agreed connection and status of each peer name, and sends numbered messages that
 * stay in an outbox until acknowledged. The deciding side calls Welcome first; Agree then makes
 * the connection current, and status changes, acknowledgements and sends follow until Remove or a
 * replacement ends its role. Outboxes are held apart from the peers so that they outlive a removed
 * one. One mutex covers both maps, the local status and the shared byte total. ChangeStatus,
 * Acknowledged and Remove compare their connection with the agreed one, so late events of a
 * replaced connection change nothing.
 */
#include "Peers/KOVP2PPeerTable.h"

#include "Protocol/KOVP2PHandshake.h"

namespace {
std::vector<uint8_t> Encoded(const KOVP2PFrame& frame) {
  std::vector<uint8_t> bytes;
  KOVP2PEncodeFrame(frame, bytes);
  return bytes;
}

// Forget also clears lostAt, so Expire does not report the same loss again.
KOVP2PPeerTable::Undelivered Forgotten(const std::string& name, KOVP2POutbox& outbox) {
  return {name, outbox.Fingerprint(), outbox.Forget()};
}
}  // namespace

KOVP2PPeerTable::KOVP2PPeerTable(KOVP2PNetworkQueue& queue, int32_t status,
                                 std::string description, size_t maxFrames, size_t maxBytes,
                                 size_t maxBytesInAll)
    : queue_(queue),
      maxFrames_(maxFrames),
      maxBytes_(maxBytes),
      maxBytesInAll_(maxBytesInAll),
      status_(status),
      description_(std::move(description)) {}

// The caller holds mutex_, which is not recursive: a method that has the lock must use this one,
// as LocalStatusFrame would lock again.
KOVP2PFrame KOVP2PPeerTable::LocalStatusFrameLocked(KOVP2PFrameKind kind, uint16_t version) const {
  KOVP2PFrame frame;
  frame.version = static_cast<uint8_t>(version);
  frame.kind = kind;
  frame.status = status_;
  frame.description = description_;
  return frame;
}

KOVP2PFrame KOVP2PPeerTable::LocalStatusFrame(KOVP2PFrameKind kind, uint16_t version) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return LocalStatusFrameLocked(kind, version);
}

KOVP2PPeerTable::ConnectionPtr KOVP2PPeerTable::ConnectionLocked(const std::string& name) const {
  auto found = peers_.find(name);
  return found == peers_.end() ? nullptr : found->second.connection;
}

KOVP2PPeerTable::ConnectionPtr KOVP2PPeerTable::Agreed(const std::string& name,
                                                       std::optional<uint64_t>& run) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = peers_.find(name);
  // A closed connection stays in peers_ until Remove, so this can give null for a name that
  // IsAgreed still reports as agreed.
  if (found == peers_.end() || !found->second.connection || found->second.connection->IsClosed()) {
    run.reset();
    return nullptr;
  }
  run = found->second.run;
  return found->second.connection;
}

bool KOVP2PPeerTable::IsAgreed(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peers_.count(name) > 0;
}

void KOVP2PPeerTable::Welcome(const ConnectionPtr& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The connection is not in peers_ yet, so a BroadcastStatus from now until Agree does not reach
  // it. Agree compares these two values with the local status to find and send such a change.
  connection->sentStatus = status_;
  connection->sentDescription = description_;
  connection->Enqueue(
      Encoded(LocalStatusFrameLocked(KOVP2PFrameKind::Welcome, connection->version)), true);
}

KOVP2PPeerTable::ConnectionPtr KOVP2PPeerTable::Agree(const ConnectionPtr& connection,
                                                      const KOVP2PFrame& welcome, bool deciding,
                                                      size_t& resent,
                                                      std::optional<Undelivered>& undelivered) {
  // Held until the last kept frame is queued: otherwise SendMessage could put a new message ahead
  // of older ones that are still to be sent again.
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string& name = connection->peerName;
  auto found = peers_.find(name);
  std::optional<KOVP2PAgreedPeer> before;
  ConnectionPtr replaced;
  if (found == peers_.end()) {
    found = peers_.emplace(name, Peer()).first;
  } else {
    // Copied before the entry is overwritten below, because KOVP2PAgree needs the old run and
    // status to tell what changed. It stays empty for a name not in the table.
    before = KOVP2PAgreedPeer{found->second.run, found->second.status, found->second.description};
    if (found->second.connection != connection) {
      replaced = found->second.connection;
      if (replaced) replaced->silentEnd = true;
    }
  }
  const KOVP2PAgreement agreement =
      KOVP2PAgree(before, connection->peerInstance, welcome.status, welcome.description);
  // From here on, Remove for the replaced connection finds another one in the entry and returns
  // false, so no death is queued for a peer that is still present.
  found->second = Peer{connection->peerInstance, welcome.status, welcome.description, connection};
  connection->MarkAgreed();
  // When both are due, the death goes first: the module sees the old peer leave and the new one
  // arrive, and does not end with a death for a peer that is here.
  if (agreement.death) queue_.Death(name);
  if (agreement.birth) queue_.Birth(name);
  if (agreement.status) {
    queue_.Status(name, welcome.status, welcome.description, connection->Held());
  }
  const uint16_t version = connection->version;
  if (!deciding) {
    // This side accepted the deciding peer's hello before: it says so, with its status as it
    // is now.
    connection->Enqueue(Encoded(LocalStatusFrameLocked(KOVP2PFrameKind::Welcome, version)), true);
  } else if (status_ != connection->sentStatus || description_ != connection->sentDescription) {
    // What changed here since our welcome went out, the peer learns now.
    connection->Enqueue(Encoded(LocalStatusFrameLocked(KOVP2PFrameKind::Status, version)), true);
  }
  resent = 0;
  auto kept = outboxes_.find(name);
  const bool sameIdentity = kept != outboxes_.end() &&
                            kept->second.Fingerprint() == connection->fingerprint;
  if (kept != outboxes_.end() && (!sameIdentity || version < 2) && kept->second.Count() > 0) {
    undelivered = Forgotten(name, kept->second);
  }
  // An existing outbox stays in the map, emptied, so its numbering goes on if the same identity
  // returns on version 2.
  if (version < 2) return replaced;
  if (!sameIdentity) {
    // try_emplace leaves an existing entry as it is, so without this erase the new identity would
    // inherit the old one's fingerprint and sequence numbers.
    if (kept != outboxes_.end()) outboxes_.erase(kept);
    outboxes_.try_emplace(name, connection->fingerprint, unacknowledgedBytes_);
    return replaced;
  }
  // The same identity is back: first what it has not acknowledged, as it was sent.
  kept->second.lostAt.reset();
  // The frames keep their numbers and stay in the outbox until acknowledged. With 5, 6 and 7 kept,
  // these three go out, `resent` becomes 3 and the next new message is number 8.
  for (const KOVP2POutbox::Entry& entry : kept->second.Unacknowledged()) {
    connection->EnqueueKept(entry.frame);
  }
  resent = kept->second.Count();
  return replaced;
}

void KOVP2PPeerTable::ChangeStatus(const ConnectionPtr& connection, int32_t status,
                                   const std::string& description) {
  const std::string& name = connection->peerName;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = peers_.find(name);
    if (found == peers_.end() || found->second.connection != connection) return;
    found->second.status = status;
    found->second.description = description;
  }
  // Queued after the lock is released. It still keeps its order with the notifications of Agree
  // and Remove, since all three run on the network thread.
  queue_.Status(name, status, description, connection->Held());
}

bool KOVP2PPeerTable::Acknowledged(const ConnectionPtr& connection, uint64_t sequence) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ConnectionLocked(connection->peerName) != connection) return true;  // a replaced one
  auto kept = outboxes_.find(connection->peerName);
  // Without an outbox no numbered message went to this peer, so the acknowledgement is refused
  // like one for a number not given out. After two messages the next number is 3, and
  // acknowledging 3 gives false.
  if (kept == outboxes_.end() || !kept->second.Acknowledge(sequence)) return false;
  acknowledged_.notify_all();
  return true;
}

bool KOVP2PPeerTable::Remove(const ConnectionPtr& connection, size_t& waiting) {
  waiting = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = peers_.find(connection->peerName);
    // A second call for the same connection also ends here, so its death is queued once.
    if (found == peers_.end() || found->second.connection != connection) return false;
    peers_.erase(found);
    auto kept = outboxes_.find(connection->peerName);
    if (kept != outboxes_.end() && kept->second.Count() > 0) {
      // Starts the resend window. An outbox with nothing in it gets no time, and Expire passes
      // over it.
      kept->second.lostAt = Clock::now();
      waiting = kept->second.Count();
    }
    // The peer has left peers_, so AwaitAcknowledgements no longer has to wait for it and must
    // look again.
    acknowledged_.notify_all();
  }
  queue_.Death(connection->peerName);
  return true;
}

std::optional<KOVP2PPeerTable::Clock::time_point> KOVP2PPeerTable::Expire(
    Clock::time_point now, Clock::duration window, std::vector<Undelivered>& undelivered) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<Clock::time_point> next;
  for (auto& [name, outbox] : outboxes_) {
    if (!outbox.lostAt) continue;
    // With a window of 30 s, a peer lost at 100 s is due at 130 s: a call at 120 s returns 130 s
    // as the next time, and a call at 130 s forgets its messages. The outbox itself stays, and
    // with it the numbering.
    const Clock::time_point due = *outbox.lostAt + window;
    if (due <= now) {
      undelivered.push_back(Forgotten(name, outbox));
    } else if (!next || due < *next) {
      next = due;
    }
  }
  return next;
}

std::vector<KOVP2PPeerTable::Undelivered> KOVP2PPeerTable::Clear() {
  std::map<std::string, Peer> agreed;
  std::vector<Undelivered> undelivered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    agreed.swap(peers_);
    for (auto& [name, outbox] : outboxes_) {
      // This takes each outbox's bytes off the shared total and sets its own count to 0, so the
      // destructors that clear() runs below subtract nothing more.
      if (outbox.Count() > 0) undelivered.push_back(Forgotten(name, outbox));
    }
    outboxes_.clear();
  }
  // Released outside the lock: a connection that goes now may call back.
  return undelivered;
}

HRESULT KOVP2PPeerTable::SendMessage(const std::string& name, char kind, const std::string& type,
                                     const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  const ConnectionPtr connection = ConnectionLocked(name);
  if (!connection) return E_FAIL;
  const uint8_t version = static_cast<uint8_t>(connection->version);
  std::vector<uint8_t> frame;
  if (version < 2) {
    // Version 1 has no acknowledgements: the sequence is 0, nothing is kept, and the table does
    // not send the message again if the connection ends.
    KOVP2PEncodeMessage(version, 0, kind, type, bytes, count, frame);
    return connection->Enqueue(std::move(frame), false) ? S_OK : E_FAIL;
  }
  // Made by the agreement of this connection.
  KOVP2POutbox& outbox =
      outboxes_.try_emplace(name, connection->fingerprint, unacknowledgedBytes_).first->second;
  // The size is worked out before encoding, so a refused message uses up no sequence number and
  // leaves no gap.
  const size_t size = kKOVP2PFrameHeaderBytes + KOVP2PMessageBodySize(version, type.size(), count);
  // `size` is compared with the bound first, so that the subtraction cannot wrap below zero. With
  // a bound of 1000 in all, a frame of 300 bytes is taken only while at most 700 are
  // unacknowledged.
  if (!outbox.HasRoom(size, maxFrames_, maxBytes_) || size > maxBytesInAll_ ||
      unacknowledgedBytes_ > maxBytesInAll_ - size) {
    return E_FAIL;
  }
  // NextSequence moves on only in Add; with both under one lock, the number written in the frame
  // is the one its outbox entry gets.
  KOVP2PEncodeMessage(version, outbox.NextSequence(), kind, type, bytes, count, frame);
  auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(frame));
  outbox.Add(shared);
  // Kept until acknowledged: should the connection be ending already, it goes again on the
  // next one, or is reported.
  connection->EnqueueKept(std::move(shared));
  return S_OK;
}

// For frames without a sequence number. They are not kept in an outbox, so the table does not
// repeat one that was still queued when the connection ended.
HRESULT KOVP2PPeerTable::Send(const std::string& name, KOVP2PFrame frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  const ConnectionPtr connection = ConnectionLocked(name);
  if (!connection) return E_FAIL;
  frame.version = static_cast<uint8_t>(connection->version);
  return connection->Enqueue(Encoded(frame), false) ? S_OK : E_FAIL;
}

void KOVP2PPeerTable::SendAcknowledgement(const std::string& name, uint64_t run,
                                          uint64_t sequence) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = peers_.find(name);
  // Sequence numbers count within one run of the sender. Without this check, a receipt from before
  // a restart could acknowledge messages of the new run that the host has not taken yet.
  if (found == peers_.end() || found->second.run != run ||
      found->second.connection->version < 2) {
    return;  // said again when that run comes back (KOVP2PReceipts::Acknowledged)
  }
  KOVP2PFrame acknowledgement;
  acknowledgement.version = static_cast<uint8_t>(found->second.connection->version);
  acknowledgement.kind = KOVP2PFrameKind::Acknowledge;
  acknowledgement.sequence = sequence;
  found->second.connection->Acknowledge(
      std::make_shared<const std::vector<uint8_t>>(Encoded(acknowledgement)));
}

void KOVP2PPeerTable::AwaitAcknowledgements(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A peer whose connection ends meanwhile is removed, which wakes this: nothing here asks a
  // connection whether it is closed, which only the network thread may.
  acknowledged_.wait_until(lock, deadline, [this] {
    for (const auto& entry : peers_) {
      auto kept = outboxes_.find(entry.first);
      if (kept != outboxes_.end() && kept->second.Count() > 0) return false;
    }
    return true;
  });
}

void KOVP2PPeerTable::BroadcastStatus(int32_t status, const std::string& description) {
  // The new status is stored and queued to the peers under one lock, so two broadcasts cannot
  // reach a peer in different orders.
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = status;
  description_ = description;
  // One wire form per version, made when a peer of that version needs it.
  std::map<uint16_t, KOVP2PWireFrame> encoded;
  for (auto& entry : peers_) {
    const ConnectionPtr& connection = entry.second.connection;
    if (!connection) continue;
    // operator[] gives a null frame for a version not met before. Five peers on version 2 and one
    // on version 1 take two encodings, and the five share one buffer.
    KOVP2PWireFrame& bytes = encoded[connection->version];
    if (!bytes) {
      bytes = std::make_shared<const std::vector<uint8_t>>(
          Encoded(LocalStatusFrameLocked(KOVP2PFrameKind::Status, connection->version)));
    }
    connection->Enqueue(bytes, true);
  }
}

std::vector<std::string> KOVP2PPeerTable::Names() const {
  // The names are a copy in map order; a peer may go as soon as the lock is released, so a later
  // call for one of them can still fail.
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const auto& entry : peers_) names.push_back(entry.first);
  return names;
}

bool KOVP2PPeerTable::Status(const std::string& name, int& status, std::string& description) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = peers_.find(name);
  // For an unknown name both outputs keep the caller's values.
  if (found == peers_.end()) return false;
  status = found->second.status;
  description = found->second.description;
  return true;
}

size_t KOVP2PPeerTable::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peers_.size();
}
