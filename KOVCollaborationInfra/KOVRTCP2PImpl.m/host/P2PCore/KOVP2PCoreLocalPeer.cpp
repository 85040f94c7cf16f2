/*
 * Puts the local peer's interface in front of the core. Operations that need the core count the
 * call there and then forward to its matching function, which does the work under the core's
 * mutex. The name and the notifier belong to this object, so they can still be answered when the
 * core pointer is null; other operations then return E_FAIL, 0 or an empty string.
 */
#include "KOVP2PCoreLocalPeer.h"

#include <cstring>

#include "KOVMetaClass.h"
#include "KOVP2PCore.h"

// Takes over the caller's reference to the notifier without adding one; the destructor releases
// it. A null name stays a null pointer, distinct from an empty name.
KOVP2PCoreLocalPeer::KOVP2PCoreLocalPeer(KOVP2PCore* core, const char* name, KOVNotifier* notifier)
    : core_(core),
      name_(name ? std::make_unique<KOVUnicodeString>(name) : nullptr),
      notifier_(notifier) {}

KOVP2PCoreLocalPeer::~KOVP2PCoreLocalPeer() { notifier_->Release(); }

HRESULT KOVP2PCoreLocalPeer::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // By IID only IUnknown is answered; the peer interface is found by name in the overload below.
  if (iid != IID_IUnknown) return E_FAIL;
  AddRef();
  // Always the same one of the two IUnknown bases, so identity comparisons hold.
  *out = static_cast<IUnknown*>(static_cast<KOVIP2PPeer*>(this));
  return S_OK;
}

HRESULT KOVP2PCoreLocalPeer::QueryInterface(const char* name, void** out) {
  // The interface is matched here by its exact name; other names, and a null `out` or `name`, go
  // to the base class.
  if (out && name && std::strcmp(name, "KOVIP2PPeer") == 0) {
    AddRef();
    *out = static_cast<KOVIP2PPeer*>(this);
    return S_OK;
  }
  return KOVBaseUnknown::QueryInterface(name, out);
}

KOVMetaClass* KOVP2PCoreLocalPeer::GetMetaObject() const {
  // Looked up or created on the first call, then kept for later ones.
  static KOVMetaClass* meta =
      KOVSysTSFindOrCreateMetaObject("KOVP2PCoreLocalPeer", KOVTypeOfClassImplementation, nullptr,
                                     KOVBaseUnknown::MetaObject(), nullptr);
  return meta;
}

const KOVUnicodeString* KOVP2PCoreLocalPeer::GetPeerName() {
  if (core_) core_->Count(KOVP2PPeerCall::GetPeerName);
  return name_.get();
}

HRESULT KOVP2PCoreLocalPeer::Initialize() {
  // Calls made after detaching fail before Count, so they appear in no call count.
  if (!core_) return E_FAIL;
  core_->Count(KOVP2PPeerCall::Initialize);
  return core_->PeerInitialize();
}

HRESULT KOVP2PCoreLocalPeer::ChangeStatus(int status, const KOVUnicodeString& description) {
  if (!core_) return E_FAIL;
  core_->Count(KOVP2PPeerCall::ChangeStatus);
  return core_->PeerChangeStatus(status, description);
}

HRESULT KOVP2PCoreLocalPeer::SendToPeer(const KOVUnicodeString& recipient, char kind,
                                        const KOVUnicodeString& type, const unsigned char* bytes,
                                        int count) {
  if (!core_) return E_FAIL;
  core_->Count(KOVP2PPeerCall::SendToPeer);
  return core_->PeerSendToPeer(recipient, kind, type, bytes, count);
}

HRESULT KOVP2PCoreLocalPeer::OpenPeerSession(const KOVUnicodeString& peerName, int sessionType) {
  if (!core_) return E_FAIL;
  core_->Count(KOVP2PPeerCall::OpenPeerSession);
  // The call value selects both the failure slot to check and the list that records the session.
  return core_->PeerSession(KOVP2PPeerCall::OpenPeerSession, peerName, sessionType);
}

HRESULT KOVP2PCoreLocalPeer::ClosePeerSession(const KOVUnicodeString& peerName, int sessionType) {
  if (!core_) return E_FAIL;
  core_->Count(KOVP2PPeerCall::ClosePeerSession);
  return core_->PeerSession(KOVP2PPeerCall::ClosePeerSession, peerName, sessionType);
}

HRESULT KOVP2PCoreLocalPeer::GetPeerNames(KOVListValKOVUnicodeString& out) {
  if (!core_) return E_FAIL;
  core_->Count(KOVP2PPeerCall::GetPeerNames);
  return core_->PeerGetPeerNames(out);
}

HRESULT KOVP2PCoreLocalPeer::GetPeerStatus(const KOVUnicodeString& name, int& status,
                                           KOVUnicodeString& description) {
  if (!core_) return E_FAIL;
  core_->Count(KOVP2PPeerCall::GetPeerStatus);
  return core_->PeerGetPeerStatus(name, status, description);
}

int KOVP2PCoreLocalPeer::GetMyStatus() {
  if (!core_) return 0;
  core_->Count(KOVP2PPeerCall::GetMyStatus);
  return core_->PeerGetMyStatus();
}

KOVUnicodeString KOVP2PCoreLocalPeer::GetMyStatusDescription() {
  if (!core_) return KOVUnicodeString();
  core_->Count(KOVP2PPeerCall::GetMyStatusDescription);
  return core_->PeerGetMyStatusDescription();
}

KOVBaseUnknown* KOVP2PCoreLocalPeer::GetNotifier() {
  // Only the counting depends on the core. The notifier is returned without an added reference, so
  // the caller must not release it.
  if (core_) core_->Count(KOVP2PPeerCall::GetNotifier);
  return notifier_;
}

HRESULT KOVP2PCoreLocalPeer::Stop() {
  if (!core_) return E_FAIL;
  core_->Count(KOVP2PPeerCall::Stop);
  return core_->PeerStop();
}
