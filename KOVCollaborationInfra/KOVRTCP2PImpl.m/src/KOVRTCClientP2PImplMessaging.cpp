// Messaging and conversation sessions.
#include "KOVRTCClientP2PImpl.h"

// Will open a session with the peer on first contact.
HRESULT KOVRTCClientP2PImpl::FindSession(int, const KOVUnicodeString&, const KOVUnicodeString&,
                                         const KOVUnicodeString&, int) {
  return E_NOTIMPL;
}
// Will record a session another peer opened.
HRESULT KOVRTCClientP2PImpl::AddSession(const KOVUnicodeString&, int) { return E_NOTIMPL; }
// Will forget a session and close it with the core.
HRESULT KOVRTCClientP2PImpl::CloseSession(int, const KOVUnicodeString&) { return E_NOTIMPL; }
// Will send a text as kind "0".
HRESULT KOVRTCClientP2PImpl::SendMessage(const KOVUnicodeString&, const KOVUnicodeString&,
                                         const KOVUnicodeString&, const KOVUnicodeString&) {
  return E_NOTIMPL;
}
// Will send bytes as kind "1".
HRESULT KOVRTCClientP2PImpl::SendData(const KOVUnicodeString&, const KOVUnicodeString&,
                                      const KOVUnicodeString&, const KOVUnicodeString&,
                                      const unsigned char*, int) {
  return E_NOTIMPL;
}
// Will send bytes for a service as kind "2".
HRESULT KOVRTCClientP2PImpl::SendTypedData(const KOVUnicodeString&, const KOVUnicodeString&,
                                           const KOVUnicodeString&, const KOVUnicodeString&,
                                           const unsigned char*, int) {
  return E_NOTIMPL;
}
// Archives do not exist in this backend.
HRESULT KOVRTCClientP2PImpl::RequestArchives(const KOVUnicodeString&) { return E_NOTIMPL; }
HRESULT KOVRTCClientP2PImpl::CleanArchives(const KOVUnicodeString&) { return E_NOTIMPL; }
