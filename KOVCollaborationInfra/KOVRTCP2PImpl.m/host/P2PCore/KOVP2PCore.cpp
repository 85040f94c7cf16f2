/*
 * Simulates a peer-to-peer network in memory, with state changes and outgoing notifications kept
 * in step under one mutex. Calls on remote peers edit the peer list and append to the queue; calls
 * from the module arrive through the local peer, are counted, pass the injected-failure check
 * where they have a result code, and then act on the same state. Nothing reaches a subscriber
 * until DeliverPending takes notifications off the queue and publishes them with the mutex
 * released. Messages to remote peers skip the queue and land in per-name inboxes that tests read
 * back.
 */
#include "KOVP2PCore.h"

#include <iterator>

#include "KOVFatalError.h"
#include "KOVP2PCoreLocalPeer.h"
#include "KOVP2PNotifications.h"

namespace {

int Index(KOVP2PPeerCall call) { return static_cast<int>(call); }

// Decides which operations can be made to fail. A new enum value counts as having a result code
// unless it is listed here with the getters.
bool HasResultCode(KOVP2PPeerCall call) {
  switch (call) {
    case KOVP2PPeerCall::GetPeerName:
    case KOVP2PPeerCall::GetMyStatus:
    case KOVP2PPeerCall::GetMyStatusDescription:
    case KOVP2PPeerCall::GetNotifier:
      return false;
    default:
      return true;
  }
}

// A new notification of class T naming `name` (none when null), with the caller's reference.
template <typename T>
T* Named(const KOVUnicodeString* name) {
  T* notification = new T;
  if (name) notification->setPeerName(*name);
  return notification;
}

}  // namespace

KOVP2PCore::KOVP2PCore(const char* localName, KOVNotifier* notifier) {
  if (notifier) {
    // The peer releases the notifier in its destructor, so it must be given a reference of its
    // own: an added one here, or the one that comes with the new object below.
    notifier->AddRef();
  } else {
    notifier = new KOVNotifier;
  }
  peer_ = new KOVP2PCoreLocalPeer(this, localName, notifier);
}

KOVP2PCore::~KOVP2PCore() {
  // Uninstalling comes first, so that the factory stops handing out this peer before it is cut off
  // from the core.
  KOVIP2PPeerFactory::ClearLocalPeerIf(peer_);
  std::deque<KOVNotification*> undelivered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    undelivered.swap(queue_);
  }
  // Released outside the lock: a notification's destructor is outside code too.
  for (KOVNotification* notification : undelivered) notification->Release();
  // Others may still hold the peer after the Release below. Detaching it first keeps their later
  // calls from reaching a destroyed core.
  peer_->DetachCore();
  peer_->Release();
}

KOVIP2PPeer* KOVP2PCore::LocalPeer() const { return peer_; }

KOVNotifier* KOVP2PCore::Notifier() const { return peer_->Notifier(); }

void KOVP2PCore::InstallAsLocalPeer() { KOVIP2PPeerFactory::SetLocalPeer(peer_); }

bool KOVP2PCore::IsInstalled() const { return KOVIP2PPeerFactory::IsLocalPeer(peer_); }

bool KOVP2PCore::IsUp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return up_;
}

// --- Simulated remote peers.

HRESULT KOVP2PCore::AddRemotePeer(const KOVUnicodeString& name, int status,
                                  const KOVUnicodeString& description) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (IsTaken(name)) return E_FAIL;
  remotes_.push_back({name, status, description});
  // The map stores a list iterator, which stays valid while other peers come and go; a vector's
  // iterators would not survive growth.
  remoteByName_.emplace(name, std::prev(remotes_.end()));
  // While the local peer is down the birth is not queued here; PeerInitialize announces the whole
  // list later.
  if (up_) QueueBirthLocked(&name);
  return S_OK;
}

HRESULT KOVP2PCore::SetRemoteStatus(const KOVUnicodeString& name, int status,
                                    const KOVUnicodeString& description) {
  std::lock_guard<std::mutex> lock(mutex_);
  RemotePeer* remote = FindRemote(name);
  if (!remote) return E_FAIL;
  remote->status = status;
  remote->description = description;
  // Unlike a birth, a status change is queued even while the local peer is down.
  QueueStatusLocked(&name, status, description);
  return S_OK;
}

HRESULT KOVP2PCore::RemoveRemotePeer(const KOVUnicodeString& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = remoteByName_.find(name);
  if (found == remoteByName_.end()) return E_FAIL;
  // `name` may be the stored name itself: the death is queued before the entry goes.
  QueueLocked(Named<KOVP2PPeerDeathNotif>(&name));
  remotes_.erase(found->second);
  // Erased by iterator rather than by key, because `name` may have been destroyed with the list
  // node just above.
  remoteByName_.erase(found);
  return S_OK;
}

HRESULT KOVP2PCore::SendFromRemote(const KOVUnicodeString& name, char kind,
                                   const KOVUnicodeString& type, const unsigned char* bytes,
                                   int count) {
  return QueueMessage(name, kind, &type, bytes, count);
}

HRESULT KOVP2PCore::SendFromRemoteWithoutType(const KOVUnicodeString& name, char kind,
                                              const unsigned char* bytes, int count) {
  return QueueMessage(name, kind, nullptr, bytes, count);
}

HRESULT KOVP2PCore::QueueMessage(const KOVUnicodeString& name, char kind,
                                 const KOVUnicodeString* type, const unsigned char* bytes,
                                 int count) {
  auto* message = Named<KOVP2PMessageReceivedNotif>(&name);
  // The payload is filled in before the lock is taken, so copying a large message does not hold up
  // other threads.
  message->setPayload(kind, type, bytes, count);
  std::lock_guard<std::mutex> lock(mutex_);
  QueueLocked(message);
  return S_OK;
}

HRESULT KOVP2PCore::OpenSessionFromRemote(const KOVUnicodeString& name, int eventCode,
                                          char sessionType) {
  auto* session = Named<KOVP2PSessionNotif>(&name);
  session->eventCode = eventCode;
  session->sessionType = sessionType;
  std::lock_guard<std::mutex> lock(mutex_);
  QueueLocked(session);
  return S_OK;
}

HRESULT KOVP2PCore::Queue(KOVNotification* notification) {
  if (!notification) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  QueueLocked(notification);
  return S_OK;
}

std::vector<KOVUnicodeString> KOVP2PCore::RemotePeerNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<KOVUnicodeString> names;
  names.reserve(remotes_.size());
  for (const RemotePeer& remote : remotes_) names.push_back(remote.name);
  return names;
}

std::vector<KOVP2PInboxRecord> KOVP2PCore::Inbox(const KOVUnicodeString& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inboxes_.find(name);
  return found == inboxes_.end() ? std::vector<KOVP2PInboxRecord>() : found->second;
}

void KOVP2PCore::ClearInbox(const KOVUnicodeString& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Uses find rather than operator[], so clearing an unknown name does not create an empty inbox.
  auto found = inboxes_.find(name);
  if (found != inboxes_.end()) found->second.clear();
}

std::vector<KOVP2PSessionCall> KOVP2PCore::OpenedSessions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

std::vector<KOVP2PSessionCall> KOVP2PCore::ClosedSessions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

// --- Delivery.

int KOVP2PCore::DeliverPending() {
#ifndef NDEBUG
  // A delivery on another thread would run the module's callbacks beside the host's own
  // calls into the module, which takes no locks: report it and deliver nothing.
  if (std::this_thread::get_id() != hostThread_) {
    KOVFatalErrorSimple("KOVP2PCore::DeliverPending called outside the host's thread", __FILE__,
                        __LINE__);
    return 0;
  }
#endif
  size_t limit;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A subscriber that calls back in here gets 0, and the outer loop goes on delivering in queue
    // order.
    if (delivering_) return 0;
    delivering_ = true;
    // Fixes the bound at the start: with 3 notifications waiting, this call publishes at most 3 +
    // 1000 = 1003, however many subscribers add.
    limit = queue_.size() + kMaxQueuedDuringDelivery;
  }
  KOVNotifier* notifier = peer_->Notifier();
  size_t delivered = 0;
  while (delivered < limit) {
    KOVNotification* notification;
    {
      // The lock covers only the removal from the queue. Subscribers may call operations that lock
      // mutex_ themselves, and std::mutex is not recursive, so holding it across Publish would
      // deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) break;
      notification = queue_.front();
      queue_.pop_front();
    }
    notifier->Publish(notification);
    // Drops the reference that the queue held.
    notification->Release();
    ++delivered;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  delivering_ = false;
  return static_cast<int>(delivered);
}

int KOVP2PCore::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(queue_.size());
}

// --- Test hooks.

int KOVP2PCore::CallCount(KOVP2PPeerCall call) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_[Index(call)];
}

int KOVP2PCore::TotalCallCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int total = 0;
  for (int count : counts_) total += count;
  return total;
}

int KOVP2PCore::LastStatusArgument() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastStatusArgument_;
}

KOVUnicodeString KOVP2PCore::LastDescriptionArgument() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastDescriptionArgument_;
}

// Failures armed with FailNext or FailAlways stay in force; only the counts and the recorded
// arguments are reset.
void KOVP2PCore::ResetCallCounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int& count : counts_) count = 0;
  lastStatusArgument_ = 0;
  lastDescriptionArgument_ = KOVUnicodeString();
}

HRESULT KOVP2PCore::FailNext(KOVP2PPeerCall call, HRESULT hr) {
  // A success code is refused because S_OK in the failure table means that no failure is armed.
  if (SUCCEEDED(hr) || !HasResultCode(call)) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  // Each operation has one slot, so a later FailNext or FailAlways replaces the earlier one.
  failures_[Index(call)] = {hr, false};
  return S_OK;
}

HRESULT KOVP2PCore::FailAlways(KOVP2PPeerCall call, HRESULT hr) {
  if (SUCCEEDED(hr) || !HasResultCode(call)) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  failures_[Index(call)] = {hr, true};
  return S_OK;
}

void KOVP2PCore::ClearFailure(KOVP2PPeerCall call) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_[Index(call)] = Failure();
}

// --- The local peer's operations.

void KOVP2PCore::Count(KOVP2PPeerCall call) {
  // Takes and releases the lock by itself, before the operation locks again. The count therefore
  // includes calls that go on to fail.
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_[Index(call)];
}

// Returns the armed failure, or S_OK when there is none, and uses up a one-time failure. After
// FailNext(Stop, E_FAIL) the first Stop gets E_FAIL and the second gets S_OK. The code is copied
// out first because resetting the slot overwrites it.
HRESULT KOVP2PCore::TakeFailure(KOVP2PPeerCall call) {
  Failure& failure = failures_[Index(call)];
  HRESULT hr = failure.hr;
  if (!failure.always) failure = Failure();
  return hr;
}

HRESULT KOVP2PCore::PeerInitialize() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before up_, so an injected failure also hits a peer that is already up.
  HRESULT failed = TakeFailure(KOVP2PPeerCall::Initialize);
  if (FAILED(failed)) return failed;
  // Already up: nothing new to announce.
  if (up_) return S_OK;
  // Setting up_ and queuing the births happen under one lock. A peer added from another thread is
  // thus announced once: by the loop below if it came earlier, by AddRemotePeer if later.
  up_ = true;
  // Name() is used because GetPeerName() would call Count, which locks the mutex already held
  // here.
  QueueBirthLocked(peer_->Name());
  for (const RemotePeer& remote : remotes_) QueueBirthLocked(&remote.name);
  return S_OK;
}

HRESULT KOVP2PCore::PeerChangeStatus(int status, const KOVUnicodeString& description) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the failure check, so that tests can see the arguments of a failed call too.
  lastStatusArgument_ = status;
  lastDescriptionArgument_ = description;
  HRESULT failed = TakeFailure(KOVP2PPeerCall::ChangeStatus);
  if (FAILED(failed)) return failed;
  myStatus_ = status;
  myDescription_ = description;
  QueueStatusLocked(peer_->Name(), status, description);
  return S_OK;
}

HRESULT KOVP2PCore::PeerSendToPeer(const KOVUnicodeString& recipient, char kind,
                                   const KOVUnicodeString& type, const unsigned char* bytes,
                                   int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  HRESULT failed = TakeFailure(KOVP2PPeerCall::SendToPeer);
  if (FAILED(failed)) return failed;
  // Null bytes are accepted with a count of 0 and give an empty record.
  if (count < 0 || (count > 0 && !bytes)) return E_INVALIDARG;
  // Only present peers can receive, and a refused send leaves no record.
  if (!FindRemote(recipient)) return E_FAIL;
  KOVP2PInboxRecord record;
  const KOVUnicodeString* sender = peer_->Name();
  if (sender) record.sender = *sender;
  record.kind = kind;
  record.type = type;
  record.bytes.assign(bytes, bytes + count);
  record.count = count;
  // Inboxes are keyed by name apart from the peer list, so a peer removed and added again under
  // the same name continues its old inbox.
  inboxes_[recipient].push_back(std::move(record));
  return S_OK;
}

HRESULT KOVP2PCore::PeerSession(KOVP2PPeerCall call, const KOVUnicodeString& peerName,
                                int sessionType) {
  std::lock_guard<std::mutex> lock(mutex_);
  HRESULT failed = TakeFailure(call);
  if (FAILED(failed)) return failed;
  // Any call other than OpenPeerSession is recorded as a close. The name is not checked against
  // the present peers.
  auto& calls = call == KOVP2PPeerCall::OpenPeerSession ? opened_ : closed_;
  calls.push_back({peerName, sessionType});
  return S_OK;
}

HRESULT KOVP2PCore::PeerGetPeerNames(KOVListValKOVUnicodeString& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  HRESULT failed = TakeFailure(KOVP2PPeerCall::GetPeerNames);
  if (FAILED(failed)) return failed;
  out.Reserve(out.Size() + static_cast<int>(remotes_.size()));
  for (const RemotePeer& remote : remotes_) out.Append(remote.name);
  return S_OK;
}

HRESULT KOVP2PCore::PeerGetPeerStatus(const KOVUnicodeString& name, int& status,
                                      KOVUnicodeString& description) {
  std::lock_guard<std::mutex> lock(mutex_);
  HRESULT failed = TakeFailure(KOVP2PPeerCall::GetPeerStatus);
  if (FAILED(failed)) return failed;
  // The outputs are written only once the peer is found, so they keep their values on failure.
  RemotePeer* remote = FindRemote(name);
  if (!remote) return E_FAIL;
  status = remote->status;
  description = remote->description;
  return S_OK;
}

int KOVP2PCore::PeerGetMyStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  return myStatus_;
}

KOVUnicodeString KOVP2PCore::PeerGetMyStatusDescription() {
  std::lock_guard<std::mutex> lock(mutex_);
  return myDescription_;
}

HRESULT KOVP2PCore::PeerStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  HRESULT failed = TakeFailure(KOVP2PPeerCall::Stop);
  if (FAILED(failed)) return failed;
  // Remote peers and the local status are kept, so a later Initialize announces all present peers
  // again.
  up_ = false;
  // Queued even when the peer was already down.
  QueueLocked(Named<KOVP2PClosePeerNotif>(peer_->Name()));
  return S_OK;
}

// --- Helpers; callers hold mutex_.

KOVP2PCore::RemotePeer* KOVP2PCore::FindRemote(const KOVUnicodeString& name) {
  auto found = remoteByName_.find(name);
  // Turns the stored list iterator into a plain pointer. It is valid only until that peer is
  // removed, so use it while still holding mutex_.
  return found == remoteByName_.end() ? nullptr : &*found->second;
}

bool KOVP2PCore::IsTaken(const KOVUnicodeString& name) const {
  const KOVUnicodeString* local = peer_->Name();
  // A nameless local peer reserves no name.
  return (local && *local == name) || remoteByName_.count(name) > 0;
}

// Takes over the caller's reference, which DeliverPending or the destructor later releases.
void KOVP2PCore::QueueLocked(KOVNotification* notification) { queue_.push_back(notification); }

void KOVP2PCore::QueueBirthLocked(const KOVUnicodeString* name) {
  QueueLocked(Named<KOVP2PPeerBirthNotif>(name));
}

void KOVP2PCore::QueueStatusLocked(const KOVUnicodeString* name, int status,
                                   const KOVUnicodeString& description) {
  auto* change = Named<KOVP2PChangeStatusNotif>(name);
  change->status = status;
  change->description = description;
  QueueLocked(change);
}
