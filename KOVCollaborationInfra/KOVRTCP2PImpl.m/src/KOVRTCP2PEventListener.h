// The listener: subscribes to the local peer's notifications for one client and turns them
// into directory-free events. Lifecycle and subscription in KOVRTCP2PEventListener.cpp,
// presence callbacks in KOVRTCP2PEventListenerPresence.cpp, message and session callbacks in
// KOVRTCP2PEventListenerTraffic.cpp.
#pragma once
#include <utility>
#include <vector>

#include "KOVBaseUnknown.h"
#include "KOVCollections.h"
#include "KOVIP2PPeer.h"
#include "KOVNotification.h"

class KOVRTCClientP2PImpl;

class KOVRTCP2PEventListener : public KOVBaseUnknown {
 public:
  // Not yet bound: `initResult` is E_FAIL until Init succeeds. No reference on `client`.
  explicit KOVRTCP2PEventListener(KOVRTCClientP2PImpl* client);
  // Ends every subscription (no notification reaches a destroyed listener) and releases
  // the peer.
  ~KOVRTCP2PEventListener() override;
  KOVMetaClass* GetMetaObject() const override;
  const char* IsA() const override;
  int IsAKindOf(const char* name) const override;

  // Binds to the local peer, names the directory's user, loads the stored buddy list and
  // descriptions and subscribes the six callbacks. 0, or E_FAIL (nothing subscribed).
  HRESULT Init();
  // Called by the client's destructor: later notifications find no client.
  void DetachClient() { client = nullptr; }

  // True when `name` is watched by the client or a member of some buddy-list group.
  bool IsRelevantPeer(const KOVUnicodeString& name);
  // Raises "Login" with `code` and a user made from the local name (null without one).
  void RaiseLoginEvent(int code, KOVRTCClientP2PImpl* client);

  // Callbacks, of the shape AddCallback takes; each uses the notification only. Each holds a
  // reference on the listener and on its client while it runs: a subscriber of the events it
  // raises may release the client, which then goes (with this listener and its
  // subscriptions) when the callback returns.
  void peerBirthCB(const char* event, void* publisher, KOVNotification* notification, void* data,
                   int handle);
  void peerDeathCB(const char* event, void* publisher, KOVNotification* notification, void* data,
                   int handle);
  void peerCloseCB(const char* event, void* publisher, KOVNotification* notification, void* data,
                   int handle);
  void peerStatusChangeCB(const char* event, void* publisher, KOVNotification* notification,
                          void* data, int handle);
  void peerMessageReceivedCB(const char* event, void* publisher, KOVNotification* notification,
                             void* data, int handle);
  void peerSessionEventCB(const char* event, void* publisher, KOVNotification* notification,
                          void* data, int handle);

  static KOVMetaClass* MetaObject();

  KOVIP2PPeer* peer = nullptr;                    // own reference, set by Init
  KOVRTCClientP2PImpl* client;                    // the owner; no reference held
  KOVListPtrKOVIRTCGroup* buddyGroups = nullptr;  // the directory's group list
  HRESULT initResult = E_FAIL;

 private:
  void Unsubscribe();
  std::vector<std::pair<KOVBaseUnknown*, int>> subscriptions_;  // (notifier, handle)
};
