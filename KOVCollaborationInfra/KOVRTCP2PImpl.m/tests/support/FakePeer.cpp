/*
 * Plays the local peer for the client under test. Most operations append a line of text to `calls`
 * and then answer from fields the test sets beforehand, so a test can both steer the client and
 * see what it asked for. In the other direction, the test publishes notifications through the
 * peer's notifier to whoever has subscribed. The object is reference counted and deletes itself at
 * zero.
 */
#include "FakePeer.h"

#include "KOVP2PNotifications.h"
#include "KOVRTCClientP2PImpl.h"

FakePeer::FakePeer(const char* peerName)
    : hasName(peerName != nullptr), name(peerName), notifier(new KOVNotifier) {}

FakePeer::~FakePeer() { notifier->Release(); }

HRESULT FakePeer::QueryInterface(const IID& iid, void** out) {
  *out = nullptr;
  if (iid != IID_IUnknown) return E_FAIL;
  AddRef();
  *out = this;
  return S_OK;
}

unsigned long FakePeer::Release() {
  // Kept in a local because the member is gone once the object has deleted itself.
  unsigned long left = --refs;
  if (left == 0) delete this;
  return left;
}

// Null stands for a peer without a name, which is different from one whose name is empty.
const KOVUnicodeString* FakePeer::GetPeerName() { return hasName ? &name : nullptr; }

HRESULT FakePeer::Initialize() {
  calls.push_back("Initialize");
  return initializeResult;
}

HRESULT FakePeer::ChangeStatus(int status, const KOVUnicodeString& description) {
  // Status 2 with "away" is recorded as "ChangeStatus(2,away)". The entry is made even when the
  // configured result is a failure.
  calls.push_back("ChangeStatus(" + std::to_string(status) + "," + description.ConvertToChar() +
                  ")");
  return changeStatusResult;
}

HRESULT FakePeer::SendToPeer(const KOVUnicodeString& recipient, char kind,
                             const KOVUnicodeString& type, const unsigned char* bytes, int count) {
  calls.push_back(std::string("SendToPeer(") + recipient.ConvertToChar() + ")");
  // Whether a pointer came and which count came with it are kept as passed, apart from the copied
  // bytes: null with count 5 is recorded as no pointer, count 5 and empty bytes.
  SentMessage m{recipient.ConvertToChar(), kind, type.ConvertToChar(), {}, bytes != nullptr, count};
  if (bytes && count > 0) m.bytes.assign(bytes, bytes + count);
  sent.push_back(m);
  return sendResult;
}

HRESULT FakePeer::OpenPeerSession(const KOVUnicodeString& peerName, int sessionType) {
  calls.push_back(std::string("OpenPeerSession(") + peerName.ConvertToChar() + "," +
                  std::to_string(sessionType) + ")");
  return S_OK;
}

HRESULT FakePeer::ClosePeerSession(const KOVUnicodeString& peerName, int sessionType) {
  calls.push_back(std::string("ClosePeerSession(") + peerName.ConvertToChar() + "," +
                  std::to_string(sessionType) + ")");
  return S_OK;
}

HRESULT FakePeer::GetPeerNames(KOVListValKOVUnicodeString& out) {
  calls.push_back("GetPeerNames");
  // A failure leaves `out` untouched; a success appends to whatever it already holds.
  if (peerNamesResult < 0) return peerNamesResult;
  for (const auto& n : peerNames) out.Append(KOVUnicodeString(n.c_str()));
  return S_OK;
}

HRESULT FakePeer::GetPeerStatus(const KOVUnicodeString& peerName, int& status,
                                KOVUnicodeString& description) {
  calls.push_back(std::string("GetPeerStatus(") + peerName.ConvertToChar() + ")");
  auto it = peerStates.find(peerName.ConvertToChar());
  // A peer the test has not described fails without changing either output.
  if (it == peerStates.end()) return E_FAIL;
  status = it->second.status;
  description = KOVUnicodeString(it->second.description.c_str());
  return S_OK;
}

int FakePeer::GetMyStatus() {
  calls.push_back("GetMyStatus");
  return myStatus;
}

KOVUnicodeString FakePeer::GetMyStatusDescription() {
  calls.push_back("GetMyStatusDescription");
  return KOVUnicodeString(myDescription.c_str());
}

KOVBaseUnknown* FakePeer::GetNotifier() {
  calls.push_back("GetNotifier");
  // Handed out without an added reference, so the caller only borrows it.
  return notifier;
}

HRESULT FakePeer::Stop() {
  calls.push_back("Stop");
  return S_OK;
}

// Uses up the caller's reference, so a notification made with new can be passed straight in but
// not touched afterwards.
void FakePeer::Publish(KOVNotification* notification) {
  notifier->Publish(notification);
  notification->Release();
}

void FakePeer::PublishBirth(const char* peerName) {
  auto* birth = new KOVP2PPeerBirthNotif;
  birth->setPeerName(KOVUnicodeString(peerName));
  Publish(birth);
}

int FakePeer::CallCount(const std::string& operation) const {
  int n = 0;
  for (const auto& c : calls) {
    // The opening bracket keeps longer names apart: "GetPeerStatus" counts "GetPeerStatus(bob)",
    // while "GetMyStatus" does not count "GetMyStatusDescription".
    if (c == operation || c.rfind(operation + "(", 0) == 0) ++n;
  }
  return n;
}

// The peer is installed only for the length of the Login, so later clients do not find it by
// accident. Clearing `calls` afterwards, whether or not the login succeeded, lets a test count
// from zero.
HRESULT LogInOn(KOVRTCClientP2PImpl* client, FakePeer* peer) {
  KOVIP2PPeerFactory::SetLocalPeer(peer);
  const HRESULT result =
      client->Login(KOVUnicodeString(), KOVUnicodeString(), KOVUnicodeString());
  KOVIP2PPeerFactory::SetLocalPeer(nullptr);
  peer->calls.clear();
  return result;
}
