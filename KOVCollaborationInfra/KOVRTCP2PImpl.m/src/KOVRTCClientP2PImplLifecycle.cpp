// Session lifecycle: Login, Logout, ChangeMyStatus. None raises an event: the listener
// reports the local peer's birth ("Login") and status changes.
#include "KOVRTCClientP2PImpl.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PEventListener.h"
#include "KOVRTCP2PKeepAlive.h"
#include "KOVRTCP2PPersistence.h"
#include "KOVRTCP2PTraceText.h"
#include "KOVRTCTrace.h"

namespace {
const char kInitMethod[] = "KOVRTCClientP2PImpl::_InitP2PClient";
const char kLogoutMethod[] = "KOVRTCClientP2PImpl::Logout";
}  // namespace

// The three strings mean something to the host only; this backend traces them. Hosts pass a
// password as the second: the trace shows only whether there was one.
HRESULT KOVRTCClientP2PImpl::Login(const KOVUnicodeString& iFirst, const KOVUnicodeString& iSecond,
                                   const KOVUnicodeString& iThird) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTrace::Trace(1, 1, "KOVRTCClientP2PImpl::Login(%s, %s, %s)",
                     KOVRTCP2PTraceArg(1, 1, iFirst).c_str(), iSecond.IsEmpty() ? "" : "***",
                     KOVRTCP2PTraceArg(1, 1, iThird).c_str());
  if (loggedIn) return S_OK;

  KOVRTCTracedMethod method(1, kInitMethod);
  if (!peer) peer = KOVIP2PPeerFactory::GetLocalPeer();
  if (!peer) {
    KOVRTCTrace::Trace(1, 3, "Cannot get local peer ");
    method.ExitHR(1, kInitMethod, __LINE__, E_FAIL);
    return E_FAIL;
  }
  if (peer->Initialize() < 0) {
    KOVRTCTrace::Trace(1, 3, "Cannot initialize local peer ");
    method.ExitHR(1, kInitMethod, __LINE__, E_FAIL);
    return E_FAIL;
  }
  if (!listener) listener = new KOVRTCP2PEventListener(this);
  // A listener whose initialisation failed is initialised again: answering 0 with nothing
  // subscribed would leave the client unable to ever log in.
  if (listener->initResult < 0 && listener->Init() < 0) {
    KOVRTCTrace::Trace(1, 3, "Cannot initialize KOVRTCP2PEventListener ");
    method.ExitHR(1, kInitMethod, __LINE__, E_FAIL);
    return E_FAIL;
  }
  ChangeMyStatus(KovRTCUserStatus_Available, KOVUnicodeString());
  return S_OK;
}

HRESULT KOVRTCClientP2PImpl::Logout() {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTracedMethod method(1, kLogoutMethod);
  if (!loggedIn) return S_OK;
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  if (!store) {
    method.ExitHR(1, kLogoutMethod, __LINE__, E_FAIL);
    return E_FAIL;
  }
  SaveBuddyList(store);
  SaveStatusTexts(store);
  if (!peer) {
    KOVRTCTrace::Trace(1, 3, "Cannot get local peer ");
    method.ExitHR(1, kLogoutMethod, __LINE__, E_FAIL);
    return E_FAIL;
  }
  peer->Stop();
  loggedIn = 0;
  return S_OK;
}

HRESULT KOVRTCClientP2PImpl::ChangeMyStatus(KovRTCUserStatus iStatus,
                                            const KOVUnicodeString& iDescription) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTrace::Trace(1, 1, "KOVRTCClientP2PImpl::ChangeMyStatus(%d, %s)", iStatus,
                     KOVRTCP2PTraceArg(1, 1, iDescription).c_str());
  if (!peer) return E_FAIL;
  KOVUnicodeString description(iDescription);
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  if (!store) return E_FAIL;
  if (iDescription.IsEmpty()) {
    store->GetStatusText(iStatus, description);
  } else {
    store->SetStatusText(iStatus, iDescription);
    SaveStatusTexts(store);
  }
  return peer->ChangeStatus(iStatus, description);
}
