// Incoming traffic: messages and sessions from other peers become events. Payloads are outside
// bytes: they are read only within their count and never reach a trace unescaped.
#include <string>

#include "KOVCollections.h"
#include "KOVP2PNotifications.h"
#include "KOVRTCClientP2PImpl.h"
#include "KOVRTCP2PEventListener.h"
#include "KOVRTCP2PEvents.h"
#include "KOVRTCP2PKeepAlive.h"
#include "KOVRTCP2PTraceText.h"
#include "KOVRTCTrace.h"

namespace {
const char kMessageReceived[] = "KOVRTCP2PEventListener::peerMessageReceivedCB";
const char kSessionEvent[] = "KOVRTCP2PEventListener::peerSessionEventCB";

// Enough of a payload to recognise it; a data payload of any size must not become a trace
// line of that size.
constexpr size_t kTracedContentBytes = 512;

// Text payloads are padded with zero bytes by the sender: the text ends before them.
int TextLength(const unsigned char* bytes, int count) {
  while (count > 0 && bytes[count - 1] == 0) --count;
  return count;
}
}  // namespace

void KOVRTCP2PEventListener::peerMessageReceivedCB(const char*, void*,
                                                   KOVNotification* notification, void*, int) {
  KOVRTCP2PKeepAlive<KOVRTCP2PEventListener> self(this);
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> owner(client);
  KOVRTCTracedMethod method(1, kMessageReceived);
  if (!client || !notification) return;
  auto* message = static_cast<KOVP2PMessageReceivedNotif*>(notification);
  const KOVUnicodeString* senderName = message->getPeerName();
  if (!senderName) return;

  const unsigned char* content = message->content;
  const int count = message->count;
  const char kind = message->kind;
  KOVRTCTrace::Trace(1, 1, "Message size is %d", count);
  if (count < 0 || (count > 0 && !content)) {
    KOVRTCTrace::Trace(1, 3, "Message dropped: %d bytes announced, %s", count,
                       count < 0 ? "negative size" : "no content");
    return;
  }
  KOVRTCTrace::Trace(
      1, 1, "Message content is %s",
      KOVRTCP2PEscapeForTrace(content, static_cast<size_t>(count), kTracedContentBytes).c_str());

  const KOVSysTSUnicodeString sender(senderName->ConvertToChar());
  // A message without a type string counts as one with an empty type.
  const KOVSysTSUnicodeString type(message->type ? message->type->ConvertToChar() : "");
  KOVRTCTrace::Trace(1, 1, "Message type is %s", KOVRTCP2PTraceText(type).c_str());

  switch (kind) {
    case '0': {
      KOVUnicodeString decoded;
      decoded.BuildFromUTF8(reinterpret_cast<const char*>(content), TextLength(content, count));
      RaiseInstantMessageReceivedEvent(client->sessionId, sender,
                                       KOVSysTSUnicodeString(decoded.ConvertToChar()));
      break;
    }
    case '1':
    case '2': {
      const bool typed = kind == '2';
      RaiseSplittedDataReceivedEvent(client->sessionId, sender, type, KOVBinary(count, content),
                                     count, typed);
      break;
    }
    default:
      break;  // an unknown kind is dropped after its traces
  }
}

void KOVRTCP2PEventListener::peerSessionEventCB(const char*, void*, KOVNotification* notification,
                                                void*, int) {
  KOVRTCP2PKeepAlive<KOVRTCP2PEventListener> self(this);
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> owner(client);
  KOVRTCTracedMethod method(1, kSessionEvent);
  if (!client || !notification) return;
  auto* session = static_cast<KOVP2PSessionNotif*>(notification);
  const KOVUnicodeString* name = session->getPeerName();
  if (!name) return;

  const int eventCode = session->eventCode;
  const int sessionType = session->sessionType == '1' ? 2 : 0;
  // Recorded as a text session whatever the character: one list serves every type.
  const HRESULT recorded = client->AddSession(*name, 0);
  const KOVSysTSUnicodeString peerName(name->GetUnicode(), name->GetLengthInChar());
  const KOVSysTSUnicodeString peerCopy(peerName);
  RaiseSessionEvent(client->sessionId, eventCode, sessionType, peerName, peerCopy, recorded);
}
