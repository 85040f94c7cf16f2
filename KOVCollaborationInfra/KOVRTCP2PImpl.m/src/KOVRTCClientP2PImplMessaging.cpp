// Messaging and conversation sessions. A session is known by the peer's name only, kept in
// openSessions whatever its type; the sends open one with the core on first contact.
#include <climits>
#include <cstring>
#include <new>

#include "KOVRTCClientP2PImpl.h"
#include "KOVRTCP2PKeepAlive.h"
#include "KOVRTCP2PTraceText.h"
#include "KOVRTCTrace.h"

namespace {
const char kFindSession[] = "KOVRTCClientP2PImpl::FindSession";
const char kAddSession[] = "KOVRTCClientP2PImpl::AddSession";
const char kCloseSession[] = "KOVRTCClientP2PImpl::CloseSession";
const char kSendMessage[] = "KOVRTCClientP2PImpl::SendMessage";
const char kSendData[] = "KOVRTCClientP2PImpl::SendData";
const char kRequestArchives[] = "KOVRTCClientP2PImpl::RequestArchives";
const char kCleanArchives[] = "KOVRTCClientP2PImpl::CleanArchives";

constexpr char kTextKind = '0';
constexpr char kDataKind = '1';
constexpr char kTypedDataKind = '2';
constexpr int kTextSession = 0;
constexpr int kDataSession = 1;

bool IsListedType(int type) { return type == kTextSession || type == kDataSession; }

// Payloads up to this size reuse the client's buffer; longer ones have one of their own for
// the send, so that one long text does not stay in memory with the client.
constexpr size_t kKeptPayloadBytes = 64 * 1024;

// Makes `buffer` hold at least `bytes`; false, leaving it as it was, when memory is short.
bool Grow(std::vector<unsigned char>& buffer, size_t bytes) {
  try {
    buffer.resize(bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Ends `method` with ExitHR when `hr` is a failure; hands `hr` back.
HRESULT Finish(KOVRTCTracedMethod& method, const char* name, int line, HRESULT hr) {
  if (FAILED(hr)) method.ExitHR(1, name, line, hr);
  return hr;
}
}  // namespace

HRESULT KOVRTCClientP2PImpl::FindSession(int iType, const KOVUnicodeString& iPeerName,
                                         const KOVUnicodeString&, const KOVUnicodeString&, int) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  if (!peer) return E_FAIL;
  bool found = false;
  {
    // Types other than text and data are never looked up: each call opens a new session.
    KOVRTCTracedMethod method(1, kFindSession);
    if (IsListedType(iType)) found = openSessions.Contains(iPeerName);
  }
  if (found) return S_OK;
  openSessions.Append(iPeerName);
  peer->OpenPeerSession(iPeerName, iType);
  return S_OK;
}

HRESULT KOVRTCClientP2PImpl::AddSession(const KOVUnicodeString& name, int type) {
  KOVRTCTracedMethod method(1, kAddSession);
  if (!IsListedType(type)) return Finish(method, kAddSession, __LINE__, E_FAIL);
  if (!openSessions.Contains(name)) openSessions.Append(name);
  return S_OK;
}

HRESULT KOVRTCClientP2PImpl::CloseSession(int iType, const KOVUnicodeString& iPeerName) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTracedMethod method(1, kCloseSession);
  if (!peer) return Finish(method, kCloseSession, __LINE__, E_FAIL);
  if (!IsListedType(iType)) return S_OK;
  const int position = openSessions.Locate(iPeerName);
  if (!position) return S_OK;
  // The caller's name may be the listed element itself: keep a copy past the removal.
  const KOVUnicodeString name(iPeerName);
  openSessions.RemovePosition(position);
  peer->ClosePeerSession(name, iType);
  return S_OK;
}

HRESULT KOVRTCClientP2PImpl::SendMessage(const KOVUnicodeString& iRecipient,
                                         const KOVUnicodeString& iConversationId,
                                         const KOVUnicodeString&, const KOVUnicodeString& iText) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTracedMethod method(1, kSendMessage);
  if (!peer) return Finish(method, kSendMessage, __LINE__, E_FAIL);
  // A text session is wanted but not required: the text goes out whatever FindSession says.
  FindSession(kTextSession, iRecipient, iConversationId, KOVUnicodeString(), 1);

  // The payload is four bytes per UTF-16 unit, zero-filled, the UTF-8 form at its start: four
  // bytes always hold a unit's UTF-8 form, and the receiver strips the padding.
  const int units = iText.GetLengthInChar();
  if (units > INT_MAX / 4) {
    KOVRTCTrace::Trace(1, 3, "Message of %d characters is too long to send", units);
    return Finish(method, kSendMessage, __LINE__, E_INVALIDARG);
  }
  const int count = 4 * units;
  const size_t bytes = static_cast<size_t>(count);
  // The client's buffer is taken out of it while the core sends: a send from inside the
  // core's SendToPeer finds no buffer and makes its own.
  const bool keep = bytes <= kKeptPayloadBytes;
  std::vector<unsigned char> payload;
  unsigned char* buffer = nullptr;
  if (count > 0) {
    if (keep) payload = std::move(textPayload_);
    if (payload.size() < bytes && !Grow(payload, bytes)) {
      return Finish(method, kSendMessage, __LINE__, E_FAIL);
    }
    buffer = payload.data();
    // The text's UTF-8 form from the start, zeros after it: only the rest is cleared.
    const int written = iText.ConvertToUTF8(reinterpret_cast<char*>(buffer), count);
    std::memset(buffer + written, 0, bytes - static_cast<size_t>(written));
  }
  const HRESULT hr = peer->SendToPeer(iRecipient, kTextKind, KOVUnicodeString(), buffer, count);
  if (keep && !payload.empty()) textPayload_ = std::move(payload);
  return Finish(method, kSendMessage, __LINE__, hr);
}

HRESULT KOVRTCClientP2PImpl::SendData(const KOVUnicodeString& iRecipient,
                                      const KOVUnicodeString& iConversationId,
                                      const KOVUnicodeString&, const KOVUnicodeString& iType,
                                      const unsigned char* iBytes, int iCount) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTracedMethod method(1, kSendData);
  if (!peer) return Finish(method, kSendData, __LINE__, E_FAIL);
  const HRESULT found =
      FindSession(kDataSession, iRecipient, iConversationId, KOVUnicodeString(), 1);
  if (FAILED(found)) return Finish(method, kSendData, __LINE__, found);
  // Bytes and count go to the core as given, whole: the core checks them.
  const HRESULT hr = peer->SendToPeer(iRecipient, kDataKind, iType, iBytes, iCount);
  return Finish(method, kSendData, __LINE__, hr);
}

HRESULT KOVRTCClientP2PImpl::SendTypedData(const KOVUnicodeString& iRecipient,
                                           const KOVUnicodeString& iConversationId,
                                           const KOVUnicodeString& iService,
                                           const KOVUnicodeString&, const unsigned char* iBytes,
                                           int iCount) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTrace::Trace(1, 1, "KOVRTCClientP2PImpl::SendTypedData() for service %s",
                     KOVRTCP2PTraceArg(1, 1, iService).c_str());
  if (!peer) return E_FAIL;
  const HRESULT found =
      FindSession(kDataSession, iRecipient, iConversationId, KOVUnicodeString(), 1);
  if (FAILED(found)) return found;
  return peer->SendToPeer(iRecipient, kTypedDataKind, iService, iBytes, iCount);
}

// Archives do not exist in this backend.
HRESULT KOVRTCClientP2PImpl::RequestArchives(const KOVUnicodeString&) {
  KOVRTCTracedMethod method(1, kRequestArchives);
  method.ExitHR(1, kRequestArchives, __LINE__, E_NOTIMPL);
  return E_NOTIMPL;
}

HRESULT KOVRTCClientP2PImpl::CleanArchives(const KOVUnicodeString&) {
  KOVRTCTracedMethod method(1, kCleanArchives);
  method.ExitHR(1, kCleanArchives, __LINE__, E_NOTIMPL);
  return E_NOTIMPL;
}
