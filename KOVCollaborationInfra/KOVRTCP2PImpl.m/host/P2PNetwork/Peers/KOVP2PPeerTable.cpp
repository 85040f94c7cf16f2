#include "Peers/KOVP2PPeerTable.h"

#include "Protocol/KOVP2PHandshake.h"

namespace {
std::vector<uint8_t> Encoded(const KOVP2PFrame& frame) {
  std::vector<uint8_t> bytes;
  KOVP2PEncodeFrame(frame, bytes);
  return bytes;
}
}  // namespace

KOVP2PPeerTable::KOVP2PPeerTable(KOVP2PNetworkQueue& queue, int32_t status, std::string description)
    : queue_(queue), status_(status), description_(std::move(description)) {}

KOVP2PFrame KOVP2PPeerTable::LocalStatusFrameLocked(KOVP2PFrameKind kind) const {
  KOVP2PFrame frame;
  frame.kind = kind;
  frame.status = status_;
  frame.description = description_;
  return frame;
}

KOVP2PFrame KOVP2PPeerTable::LocalStatusFrame(KOVP2PFrameKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return LocalStatusFrameLocked(kind);
}

KOVP2PPeerTable::ConnectionPtr KOVP2PPeerTable::Agreed(const std::string& name,
                                                       std::optional<uint64_t>& run) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = peers_.find(name);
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
  connection->sentStatus = status_;
  connection->sentDescription = description_;
  connection->Enqueue(Encoded(LocalStatusFrameLocked(KOVP2PFrameKind::Welcome)), true);
}

KOVP2PPeerTable::ConnectionPtr KOVP2PPeerTable::Agree(const ConnectionPtr& connection,
                                                      const KOVP2PFrame& welcome, bool deciding) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string& name = connection->peerName;
  auto found = peers_.find(name);
  std::optional<KOVP2PAgreedPeer> before;
  ConnectionPtr replaced;
  if (found == peers_.end()) {
    found = peers_.emplace(name, Peer()).first;
  } else {
    before = KOVP2PAgreedPeer{found->second.run, found->second.status, found->second.description};
    if (found->second.connection != connection) {
      replaced = found->second.connection;
      if (replaced) replaced->silentEnd = true;
    }
  }
  const KOVP2PAgreement agreement =
      KOVP2PAgree(before, connection->peerInstance, welcome.status, welcome.description);
  found->second = Peer{connection->peerInstance, welcome.status, welcome.description, connection};
  connection->MarkAgreed();
  if (agreement.death) queue_.Death(name);
  if (agreement.birth) queue_.Birth(name);
  if (agreement.status) {
    queue_.Status(name, welcome.status, welcome.description, connection->Held());
  }
  if (!deciding) {
    // This side accepted the deciding peer's hello before: it says so, with its status as it
    // is now.
    connection->Enqueue(Encoded(LocalStatusFrameLocked(KOVP2PFrameKind::Welcome)), true);
  } else if (status_ != connection->sentStatus || description_ != connection->sentDescription) {
    // What changed here since our welcome went out, the peer learns now.
    connection->Enqueue(Encoded(LocalStatusFrameLocked(KOVP2PFrameKind::Status)), true);
  }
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
  queue_.Status(name, status, description, connection->Held());
}

bool KOVP2PPeerTable::Remove(const ConnectionPtr& connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = peers_.find(connection->peerName);
    if (found == peers_.end() || found->second.connection != connection) return false;
    peers_.erase(found);
  }
  queue_.Death(connection->peerName);
  return true;
}

void KOVP2PPeerTable::Clear() {
  std::map<std::string, Peer> agreed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    agreed.swap(peers_);
  }
  // Released outside the lock: a connection that goes now may call back.
}

HRESULT KOVP2PPeerTable::Send(const std::string& name, std::vector<uint8_t> frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = peers_.find(name);
  if (found == peers_.end() || !found->second.connection) return E_FAIL;
  return found->second.connection->Enqueue(std::move(frame), false) ? S_OK : E_FAIL;
}

void KOVP2PPeerTable::BroadcastStatus(int32_t status, const std::string& description) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = status;
  description_ = description;
  const std::vector<uint8_t> bytes = Encoded(LocalStatusFrameLocked(KOVP2PFrameKind::Status));
  for (auto& entry : peers_) {
    if (entry.second.connection) entry.second.connection->Enqueue(bytes, true);
  }
}

std::vector<std::string> KOVP2PPeerTable::Names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const auto& entry : peers_) names.push_back(entry.first);
  return names;
}

bool KOVP2PPeerTable::Status(const std::string& name, int& status, std::string& description) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = peers_.find(name);
  if (found == peers_.end()) return false;
  status = found->second.status;
  description = found->second.description;
  return true;
}

size_t KOVP2PPeerTable::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peers_.size();
}
