// Feeds arbitrary bytes to the listener's message callback as a peer's message: the first
// byte picks the kind character, the rest is the payload, with its true count. The callback
// must trace, decode and report without reading outside the payload.
#include <cstdint>
#include <cstring>

#include "KOVP2PNotifications.h"
#include "KOVRTCClientP2PImpl.h"
#include "KOVRTCP2PEventListener.h"
#include "KOVRTCP2PExports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char kKinds[] = {'0', '1', '2', 'x'};
  const char kind = kKinds[data[0] % sizeof(kKinds)];
  const bool withType = (data[0] & 0x80) != 0;
  int sessionId = 1;
  auto* client =
      static_cast<KOVRTCClientP2PImpl*>(fctKOVSysTSCreateKOVRTCClientP2PImpl(&sessionId));
  auto* listener = new KOVRTCP2PEventListener(client);
  auto* message = new KOVP2PMessageReceivedNotif;
  message->setPeerName(KOVUnicodeString("peer"));
  // A heap copy of exactly the payload, so that any read past it is caught.
  const size_t count = size - 1;
  auto* payload = new unsigned char[count ? count : 1];
  if (count) std::memcpy(payload, data + 1, count);
  KOVUnicodeString type("service");
  message->setPayload(kind, withType ? &type : nullptr, payload, static_cast<int>(count));
  listener->peerMessageReceivedCB(nullptr, nullptr, message, nullptr, 0);
  delete[] payload;
  message->Release();
  listener->Release();
  client->Release();
  return 0;
}
