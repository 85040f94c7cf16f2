/*
 * Passes each local peer operation on to the core, turning a detached core or a thrown exception
 * into E_FAIL. An HRESULT method first tests core_, which DetachCore clears, then calls the core
 * inside Guarded. The two status getters return plain values, so they test core_ but do not go
 * through Guarded. The object lives by its reference count, and its notifier reference ends with
 * it.
 */
#include "KOVP2PNetworkLocalPeer.h"

#include <cstring>

#include "KOVMetaClass.h"
#include "KOVP2PNetworkCore.h"
#include "KOVRTCTrace.h"

namespace {
// Runs one operation for the module: no exception crosses back into it (an allocation that
// fails, a thread that cannot start); such a failure answers `failed`, traced.
template <typename Result, typename Operation>
Result Guarded(const char* name, Result failed, Operation operation) {
  try {
    return operation();
  } catch (const std::exception& e) {
    // Only exceptions derived from std::exception carry a text to trace; the handler below takes
    // the rest, so nothing thrown gets past this function.
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: %s failed: %s", name, e.what());
  } catch (...) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: %s failed", name);
  }
  return failed;
}
}  // namespace

KOVP2PNetworkLocalPeer::KOVP2PNetworkLocalPeer(KOVP2PNetworkCore* core,
                                               const KOVUnicodeString& name, KOVNotifier* notifier)
    : core_(core), name_(name), notifier_(notifier) {}

KOVP2PNetworkLocalPeer::~KOVP2PNetworkLocalPeer() { notifier_->Release(); }

HRESULT KOVP2PNetworkLocalPeer::QueryInterface(const IID& iid, void** out) {
  // A null `out` is refused before the store below, and `out` is cleared before the interface
  // test, so a refused request leaves a null pointer behind.
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (iid != IID_IUnknown) return E_FAIL;
  // The caller's reference is added before the pointer is handed out. The cast goes by way of
  // KOVIP2PPeer to name which base's IUnknown is meant, so repeated requests get the same pointer.
  AddRef();
  *out = static_cast<IUnknown*>(static_cast<KOVIP2PPeer*>(this));
  return S_OK;
}

HRESULT KOVP2PNetworkLocalPeer::QueryInterface(const char* name, void** out) {
  // Requests that do not match, null arguments included, are left to the base class to answer.
  if (out && name && std::strcmp(name, "KOVIP2PPeer") == 0) {
    AddRef();
    *out = static_cast<KOVIP2PPeer*>(this);
    return S_OK;
  }
  return KOVBaseUnknown::QueryInterface(name, out);
}

KOVMetaClass* KOVP2PNetworkLocalPeer::GetMetaObject() const {
  // The static is set on the first call only, and C++ makes that initialisation thread-safe; later
  // calls return the same meta object.
  static KOVMetaClass* meta =
      KOVSysTSFindOrCreateMetaObject("KOVP2PNetworkLocalPeer", KOVTypeOfClassImplementation,
                                     nullptr, KOVBaseUnknown::MetaObject(), nullptr);
  return meta;
}

HRESULT KOVP2PNetworkLocalPeer::Initialize() {
  if (!core_) return E_FAIL;
  // The lambda may capture by reference because Guarded runs it before this method returns.
  return Guarded("Initialize", E_FAIL, [&] { return core_->PeerInitialize(); });
}

HRESULT KOVP2PNetworkLocalPeer::ChangeStatus(int status, const KOVUnicodeString& description) {
  if (!core_) return E_FAIL;
  return Guarded("ChangeStatus", E_FAIL,
                 [&] { return core_->PeerChangeStatus(status, description); });
}

HRESULT KOVP2PNetworkLocalPeer::SendToPeer(const KOVUnicodeString& recipient, char kind,
                                           const KOVUnicodeString& type, const unsigned char* bytes,
                                           int count) {
  if (!core_) return E_FAIL;
  return Guarded("SendToPeer", E_FAIL,
                 [&] { return core_->PeerSendToPeer(recipient, kind, type, bytes, count); });
}

HRESULT KOVP2PNetworkLocalPeer::OpenPeerSession(const KOVUnicodeString& peerName, int sessionType) {
  if (!core_) return E_FAIL;
  // Opening and closing share one core call; the leading flag is true to open and false to close.
  return Guarded("OpenPeerSession", E_FAIL,
                 [&] { return core_->PeerSession(true, peerName, sessionType); });
}

HRESULT KOVP2PNetworkLocalPeer::ClosePeerSession(const KOVUnicodeString& peerName,
                                                 int sessionType) {
  if (!core_) return E_FAIL;
  return Guarded("ClosePeerSession", E_FAIL,
                 [&] { return core_->PeerSession(false, peerName, sessionType); });
}

HRESULT KOVP2PNetworkLocalPeer::GetPeerNames(KOVListValKOVUnicodeString& out) {
  if (!core_) return E_FAIL;
  return Guarded("GetPeerNames", E_FAIL, [&] { return core_->PeerGetPeerNames(out); });
}

HRESULT KOVP2PNetworkLocalPeer::GetPeerStatus(const KOVUnicodeString& name, int& status,
                                              KOVUnicodeString& description) {
  if (!core_) return E_FAIL;
  return Guarded("GetPeerStatus", E_FAIL,
                 [&] { return core_->PeerGetPeerStatus(name, status, description); });
}

// With no HRESULT to carry a failure, a detached peer answers status 0 here and an empty text
// below.
int KOVP2PNetworkLocalPeer::GetMyStatus() { return core_ ? core_->PeerGetMyStatus() : 0; }

KOVUnicodeString KOVP2PNetworkLocalPeer::GetMyStatusDescription() {
  return core_ ? core_->PeerGetMyStatusDescription() : KOVUnicodeString();
}

HRESULT KOVP2PNetworkLocalPeer::Stop() {
  if (!core_) return E_FAIL;
  return Guarded("Stop", E_FAIL, [&] { return core_->PeerStop(); });
}
