#include "KOVP2PNetworkLocalPeer.h"

#include <cstring>

#include "KOVMetaClass.h"
#include "KOVP2PNetworkCore.h"

KOVP2PNetworkLocalPeer::KOVP2PNetworkLocalPeer(KOVP2PNetworkCore* core,
                                               const KOVUnicodeString& name, KOVNotifier* notifier)
    : core_(core), name_(name), notifier_(notifier) {}

KOVP2PNetworkLocalPeer::~KOVP2PNetworkLocalPeer() { notifier_->Release(); }

HRESULT KOVP2PNetworkLocalPeer::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (iid != IID_IUnknown) return E_FAIL;
  AddRef();
  *out = static_cast<IUnknown*>(static_cast<KOVIP2PPeer*>(this));
  return S_OK;
}

HRESULT KOVP2PNetworkLocalPeer::QueryInterface(const char* name, void** out) {
  if (out && name && std::strcmp(name, "KOVIP2PPeer") == 0) {
    AddRef();
    *out = static_cast<KOVIP2PPeer*>(this);
    return S_OK;
  }
  return KOVBaseUnknown::QueryInterface(name, out);
}

KOVMetaClass* KOVP2PNetworkLocalPeer::GetMetaObject() const {
  static KOVMetaClass* meta =
      KOVSysTSFindOrCreateMetaObject("KOVP2PNetworkLocalPeer", KOVTypeOfClassImplementation,
                                     nullptr, KOVBaseUnknown::MetaObject(), nullptr);
  return meta;
}

HRESULT KOVP2PNetworkLocalPeer::Initialize() { return core_ ? core_->PeerInitialize() : E_FAIL; }

HRESULT KOVP2PNetworkLocalPeer::ChangeStatus(int status, const KOVUnicodeString& description) {
  return core_ ? core_->PeerChangeStatus(status, description) : E_FAIL;
}

HRESULT KOVP2PNetworkLocalPeer::SendToPeer(const KOVUnicodeString& recipient, char kind,
                                           const KOVUnicodeString& type, const unsigned char* bytes,
                                           int count) {
  return core_ ? core_->PeerSendToPeer(recipient, kind, type, bytes, count) : E_FAIL;
}

HRESULT KOVP2PNetworkLocalPeer::OpenPeerSession(const KOVUnicodeString& peerName, int sessionType) {
  return core_ ? core_->PeerSession(true, peerName, sessionType) : E_FAIL;
}

HRESULT KOVP2PNetworkLocalPeer::ClosePeerSession(const KOVUnicodeString& peerName,
                                                 int sessionType) {
  return core_ ? core_->PeerSession(false, peerName, sessionType) : E_FAIL;
}

HRESULT KOVP2PNetworkLocalPeer::GetPeerNames(KOVListValKOVUnicodeString& out) {
  return core_ ? core_->PeerGetPeerNames(out) : E_FAIL;
}

HRESULT KOVP2PNetworkLocalPeer::GetPeerStatus(const KOVUnicodeString& name, int& status,
                                              KOVUnicodeString& description) {
  return core_ ? core_->PeerGetPeerStatus(name, status, description) : E_FAIL;
}

int KOVP2PNetworkLocalPeer::GetMyStatus() { return core_ ? core_->PeerGetMyStatus() : 0; }

KOVUnicodeString KOVP2PNetworkLocalPeer::GetMyStatusDescription() {
  return core_ ? core_->PeerGetMyStatusDescription() : KOVUnicodeString();
}

HRESULT KOVP2PNetworkLocalPeer::Stop() { return core_ ? core_->PeerStop() : E_FAIL; }
