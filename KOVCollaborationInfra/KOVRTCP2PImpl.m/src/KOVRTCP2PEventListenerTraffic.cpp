// Incoming traffic: messages and sessions from other peers become events. Payloads are outside
// bytes: they are read only within their count and never reach a trace unescaped.
#include <cstring>
#include <string>

#include "KOVCollections.h"
#include "KOVP2PNotifications.h"
#include "KOVRTCClientP2PImpl.h"
#include "KOVRTCP2PEventListener.h"
#include "KOVRTCP2PEvents.h"
#include "KOVRTCP2PKeepAlive.h"
#include "KOVRTCP2PNarrowForm.h"
#include "KOVRTCP2PTraceText.h"
#include "KOVRTCTrace.h"

namespace {
const char kMessageReceived[] = "KOVRTCP2PEventListener::peerMessageReceivedCB";
const char kSessionEvent[] = "KOVRTCP2PEventListener::peerSessionEventCB";

// Enough of a payload to recognise it; a data payload of any size must not become a trace
// line of that size.
constexpr size_t kTracedContentBytes = 512;

// The bytes of a text payload that make its text: those before the first zero byte. The
// sender pads the text with zeros; and the text reported is the decoded text as it comes back
// from its narrow form, which ends at its first U+0000. Decoding turns a zero byte, and only
// a zero byte, into U+0000, and a sequence cut short before it decodes alike whether the zero
// or the end comes next, so decoding only these bytes gives that text at once.
int TextLength(const unsigned char* bytes, int count) {
  if (count <= 0) return 0;
  const void* zero = std::memchr(bytes, 0, static_cast<size_t>(count));
  return zero ? static_cast<int>(static_cast<const unsigned char*>(zero) - bytes) : count;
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
  // The content is escaped only for a sink that wants the line.
  if (KOVRTCTrace::Wants(1, 1)) {
    KOVRTCTrace::Trace(
        1, 1, "Message content is %s",
        KOVRTCP2PEscapeForTrace(content, static_cast<size_t>(count), kTracedContentBytes).c_str());
  }

  // Sender and type as they come back from their narrow forms.
  const KOVSysTSUnicodeString sender = KOVRTCP2PThroughNarrowForm(*senderName);
  // A message without a type string counts as one with an empty type.
  const KOVSysTSUnicodeString type =
      message->type ? KOVRTCP2PThroughNarrowForm(*message->type) : KOVSysTSUnicodeString();
  KOVRTCTrace::Trace(1, 1, "Message type is %s", KOVRTCP2PTraceArg(1, 1, type).c_str());

  switch (kind) {
    case '0': {
      // Decoded once, straight into the event's text.
      KOVSysTSUnicodeString text;
      text.BuildFromUTF8(reinterpret_cast<const char*>(content), TextLength(content, count));
      RaiseInstantMessageReceivedEvent(client->sessionId, sender, text);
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
  // Made from the name's characters (not its narrow form): the same text, shared.
  const KOVSysTSUnicodeString peerName(*name);
  const KOVSysTSUnicodeString peerCopy(peerName);
  RaiseSessionEvent(client->sessionId, eventCode, sessionType, peerName, peerCopy, recorded);
}
