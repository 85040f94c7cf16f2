// Audio and video calls: not carried by this backend. Each operation traces itself and
// answers E_NOTIMPL; SetVolumeInfos is accepted and ignored.
#include "KOVRTCClientP2PImpl.h"
#include "KOVRTCTrace.h"

namespace {
// Name and line come from the calling operation, because __LINE__ written in here would give the
// same number for all of them.
HRESULT NotCarried(const char* name, int line) {
  KOVRTCTracedMethod method(1, name);
  // ExitHR only records the failure in the trace; the caller gets its result from the separate
  // return below.
  method.ExitHR(1, name, line, E_NOTIMPL);
  return E_NOTIMPL;
}
}  // namespace

// The parameters are unnamed because none is read: the answer is the same with or without a login
// or a peer.
HRESULT KOVRTCClientP2PImpl::StartCall(int, KOVUnicodeString, KOVUnicodeString) {
  return NotCarried("KOVRTCClientP2PImpl::StartCall", __LINE__);
}

HRESULT KOVRTCClientP2PImpl::EndCall(int, KOVUnicodeString) {
  return NotCarried("KOVRTCClientP2PImpl::EndCall", __LINE__);
}

HRESULT KOVRTCClientP2PImpl::AcceptCall(int, int, KOVUnicodeString) {
  return NotCarried("KOVRTCClientP2PImpl::AcceptCall", __LINE__);
}

HRESULT KOVRTCClientP2PImpl::SendSDP(const KOVUnicodeString&, const KOVUnicodeString&) {
  return NotCarried("KOVRTCClientP2PImpl::SendSDP", __LINE__);
}

HRESULT KOVRTCClientP2PImpl::SendWebRTCIceCandidate(const KOVUnicodeString&,
                                                    const KOVUnicodeString&, int) {
  return NotCarried("KOVRTCClientP2PImpl::SendWebRTCIceCandidate", __LINE__);
}

// Does not go through NotCarried, which can only answer E_NOTIMPL: a host testing the result with
// FAILED sees success here, whatever the two values.
HRESULT KOVRTCClientP2PImpl::SetVolumeInfos(int, int) {
  KOVRTCTracedMethod method(1, "KOVRTCClientP2PImpl::SetVolumeInfos");
  return S_OK;
}
