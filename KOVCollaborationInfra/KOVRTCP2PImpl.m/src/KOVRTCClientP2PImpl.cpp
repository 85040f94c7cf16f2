/*
 * Sets up and tears down the client, tells whether a name is on a watch list, and answers the
 * operations that have no behaviour here. The listener, the peer and the watch lists may each be
 * absent, so teardown and lookup test for null first. The watch-list table holds untyped pointers
 * to sets that the client itself deletes.
 */
#include "KOVRTCClientP2PImpl.h"

#include "KOVRTCP2PEventListener.h"
#include "KOVRTCP2PExports.h"
#include "KOVRTCTrace.h"

KOVRTCClientP2PImpl::KOVRTCClientP2PImpl(int iSessionId)
    : KOVSysTSBaseUnknown(0), sessionId(iSessionId) {}

KOVMetaClass* KOVRTCClientP2PImpl::GetMetaObject() const { return KOVRTCClientP2PImplMetaClass(); }

KOVRTCClientP2PImpl::~KOVRTCClientP2PImpl() {
  // Declared first, so its exit line follows the releases below.
  KOVRTCTracedMethod method(1, "KOVRTCClientP2PImpl::~KOVRTCClientP2PImpl");
  if (listener) {
    // The listener may outlive this release (a callback in progress holds it while its
    // notification is delivered): it must not reach back into a destroyed client.
    listener->DetachClient();
    listener->Release();
    listener = nullptr;
  }
  if (peer) {
    peer->Release();
    peer = nullptr;
  }
  if (watchLists) {
    // Next advances both cursors from zero and returns null at the end.
    int bucket = 0, index = 0;
    while (void* value = watchLists->Next(bucket, index)) {
      // The cast is needed for the set's destructor to run. The sets go before the table, which
      // holds the pointers to them.
      delete static_cast<KOVSetValKOVUnicodeString*>(value);
    }
    delete watchLists;
    watchLists = nullptr;
  }
}

// With no table, no name is watched. Otherwise the search stops at the first set holding the name.
bool KOVRTCClientP2PImpl::IsWatched(const KOVUnicodeString& name) const {
  if (!watchLists) return false;
  int bucket = 0, index = 0;
  while (void* value = watchLists->Next(bucket, index)) {
    if (static_cast<const KOVSetValKOVUnicodeString*>(value)->Contains(name)) return true;
  }
  return false;
}

// Positions without behaviour in this backend answer a fixed result in every state.
HRESULT KOVRTCClientP2PImpl::Reserved1(const KOVUnicodeString&) { return S_OK; }
HRESULT KOVRTCClientP2PImpl::Reserved3() { return S_OK; }
// E_NOTIMPL is negative, so a caller testing for failure sees one here, unlike with the S_OK
// positions.
HRESULT KOVRTCClientP2PImpl::Reserved23(const KOVUnicodeString&, const KOVUnicodeString&) {
  return E_NOTIMPL;
}
HRESULT KOVRTCClientP2PImpl::Reserved25(const KOVUnicodeString&) { return E_NOTIMPL; }
HRESULT KOVRTCClientP2PImpl::Reserved26(const KOVUnicodeString&) { return E_NOTIMPL; }
HRESULT KOVRTCClientP2PImpl::Reserved27(const KOVUnicodeString&, int) { return E_NOTIMPL; }
HRESULT KOVRTCClientP2PImpl::Reserved28(const KOVUnicodeString&, int) { return E_NOTIMPL; }
HRESULT KOVRTCClientP2PImpl::Reserved30(const KOVUnicodeString&, const KOVUnicodeString&,
                                        const KOVUnicodeString&, int, int, unsigned char) {
  return S_OK;
}
HRESULT KOVRTCClientP2PImpl::Reserved31(const KOVUnicodeString&) { return S_OK; }
HRESULT KOVRTCClientP2PImpl::Reserved32(const KOVUnicodeString&) { return S_OK; }
HRESULT KOVRTCClientP2PImpl::Reserved33(const KOVUnicodeString&) { return E_NOTIMPL; }
HRESULT KOVRTCClientP2PImpl::Reserved34(const KOVUnicodeString&) { return E_NOTIMPL; }
HRESULT KOVRTCClientP2PImpl::Reserved42(int) { return S_OK; }
HRESULT KOVRTCClientP2PImpl::Reserved43(int) { return S_OK; }
