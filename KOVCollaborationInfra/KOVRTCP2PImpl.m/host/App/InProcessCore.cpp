/*
 * Drives KOVP2PCore for the host and lets simulated peers act on it. A status other than Available
 * that is given while the local peer is not up waits in statusAfterBirth_ until DeliverPending
 * finds the core up. Until then a later change replaces it and Vanish drops it. everAppeared_
 * keeps the names of peers that were added, which TakeReceived uses to collect and empty their
 * inboxes.
 */
#include "InProcessCore.h"

#include <algorithm>

#include "KOVRTCUserStatus.h"

KOVHostInProcessCore::KOVHostInProcessCore(const std::string& localName)
    : localName_(localName), core_(localName.c_str()) {}

KOVHostInProcessCore::~KOVHostInProcessCore() = default;

HRESULT KOVHostInProcessCore::Appear(const KOVUnicodeString& name, int status,
                                     const KOVUnicodeString& description) {
  const HRESULT hr = core_.AddRemotePeer(name, status, description);
  if (FAILED(hr)) return hr;
  if (std::find(everAppeared_.begin(), everAppeared_.end(), name) == everAppeared_.end()) {
    everAppeared_.push_back(name);
  }
  if (status == KovRTCUserStatus_Available) return hr;
  // The peer has been added by now, so a failure returned from here concerns its status alone.
  if (core_.IsUp()) return core_.SetRemoteStatus(name, status, description);
  statusAfterBirth_.push_back({name, status, description});
  return hr;
}

HRESULT KOVHostInProcessCore::ChangeStatus(const KOVUnicodeString& name, int status,
                                           const KOVUnicodeString& description) {
  const HRESULT hr = core_.SetRemoteStatus(name, status, description);
  if (SUCCEEDED(hr) && !core_.IsUp()) {
    // Only the last status counts, so an earlier one waiting for this peer is dropped. A change
    // back to Available leaves nothing waiting, as the birth already says that.
    ForgetStatusAfterBirth(name);
    if (status != KovRTCUserStatus_Available)
      statusAfterBirth_.push_back({name, status, description});
  }
  return hr;
}

int KOVHostInProcessCore::DeliverPending() {
  if (!statusAfterBirth_.empty() && core_.IsUp()) {
    // Queued after the births that the local peer's coming up queued.
    for (const Status& waiting : statusAfterBirth_) {
      core_.SetRemoteStatus(waiting.name, waiting.status, waiting.description);
    }
    // Cleared so that each waiting status is passed on once; later changes go straight to the core
    // while it is up.
    statusAfterBirth_.clear();
  }
  return core_.DeliverPending();
}

void KOVHostInProcessCore::ForgetStatusAfterBirth(const KOVUnicodeString& name) {
  statusAfterBirth_.erase(std::remove_if(statusAfterBirth_.begin(), statusAfterBirth_.end(),
                                         [&name](const Status& s) { return s.name == name; }),
                          statusAfterBirth_.end());
}

HRESULT KOVHostInProcessCore::SendToMe(const KOVUnicodeString& name, char kind,
                                       const KOVUnicodeString& type,
                                       const std::vector<unsigned char>& bytes) {
  return core_.SendFromRemote(name, kind, type, bytes.data(), static_cast<int>(bytes.size()));
}

HRESULT KOVHostInProcessCore::OpenSessionWithMe(const KOVUnicodeString& name, int eventCode,
                                                char sessionType) {
  return core_.OpenSessionFromRemote(name, eventCode, sessionType);
}

HRESULT KOVHostInProcessCore::Vanish(const KOVUnicodeString& name) {
  // A status left waiting would otherwise be set for a peer that is gone. The name stays in
  // everAppeared_, so TakeReceived still asks for its inbox.
  ForgetStatusAfterBirth(name);
  return core_.RemoveRemotePeer(name);
}

std::vector<KOVHostPeerReceived> KOVHostInProcessCore::TakeReceived() {
  std::vector<KOVHostPeerReceived> received;
  // Records come out grouped by peer, in the order the peers first appeared, not in order of
  // arrival across peers.
  for (const KOVUnicodeString& peer : everAppeared_) {
    for (const KOVP2PInboxRecord& record : core_.Inbox(peer)) {
      KOVHostPeerReceived entry;
      entry.peer = peer;
      entry.sender = record.sender;
      entry.kind = record.kind;
      entry.type = record.type;
      entry.bytes = record.bytes;
      received.push_back(std::move(entry));
    }
    // Emptied once its records are copied, so that the next call returns only what came since.
    core_.ClearInbox(peer);
  }
  return received;
}
