/*
 * Binds a listener to the local peer and routes six notification classes to its callbacks, which
 * other sources define. Init takes the peer, fills the directory, then subscribes, and records
 * each subscription as a (notifier, handle) pair. Unsubscribe undoes those pairs and serves both
 * the destructor and a repeated Init. The meta-object functions all go through one lazily created
 * class description.
 */
#include "KOVRTCP2PEventListener.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "KOVMetaClass.h"
#include "KOVP2PNotifications.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PPersistence.h"

namespace {
// Atomic so that MetaObject can test it without taking the lock once it is set.
std::atomic<KOVMetaClass*> gMetaClass{nullptr};
}

KOVRTCP2PEventListener::KOVRTCP2PEventListener(KOVRTCClientP2PImpl* iClient) : client(iClient) {}

KOVRTCP2PEventListener::~KOVRTCP2PEventListener() {
  Unsubscribe();
  client = nullptr;
  // Points into the directory's store, so it is dropped, not deleted.
  buddyGroups = nullptr;
  if (peer) {
    peer->Release();
    peer = nullptr;
  }
}

KOVMetaClass* KOVRTCP2PEventListener::MetaObject() {
  if (KOVMetaClass* meta = gMetaClass.load()) return meta;
  std::lock_guard<std::recursive_mutex> guard(om_guard());
  // Tested again under the lock: two threads may both have read null above, and the second must
  // find the first one's object instead of creating another.
  if (!gMetaClass.load()) {
    gMetaClass = fct_RetrieveMetaObject("KOVRTCP2PEventListener", KOVTypeOfClassImplementation,
                                        KOVBaseUnknown::MetaObject(), "KOVNull",
                                        "KOVCollaborationInfra", sizeof(KOVRTCP2PEventListener));
  }
  return gMetaClass.load();
}

KOVMetaClass* KOVRTCP2PEventListener::GetMetaObject() const { return MetaObject(); }

const char* KOVRTCP2PEventListener::IsA() const { return MetaObject()->GetClassName(); }

int KOVRTCP2PEventListener::IsAKindOf(const char* name) const {
  return MetaObject()->IsAKindOf(name);
}

HRESULT KOVRTCP2PEventListener::Init() {
  // A retried initialisation starts from scratch.
  Unsubscribe();
  if (peer) {
    peer->Release();
    peer = nullptr;
  }
  peer = KOVIP2PPeerFactory::GetLocalPeer();
  if (!peer) {
    std::printf("Cannot get local peer \n");
    return E_FAIL;
  }
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  if (!store) return E_FAIL;
  const KOVUnicodeString* name = peer->GetPeerName();
  if (!name) return E_FAIL;
  store->myName = *name;
  // An alias of the store's list, not a copy. IsRelevantPeer only tests it for null, then asks the
  // store.
  buddyGroups = &store->buddyGroups;
  LoadBuddyList(store);
  LoadStatusTexts(store);

  using Callback =
      void (KOVRTCP2PEventListener::*)(const char*, void*, KOVNotification*, void*, int);
  const std::pair<const char* (*)(), Callback> table[] = {
      {&KOVP2PPeerBirthNotif::ClassName, &KOVRTCP2PEventListener::peerBirthCB},
      {&KOVP2PPeerDeathNotif::ClassName, &KOVRTCP2PEventListener::peerDeathCB},
      {&KOVP2PClosePeerNotif::ClassName, &KOVRTCP2PEventListener::peerCloseCB},
      {&KOVP2PChangeStatusNotif::ClassName, &KOVRTCP2PEventListener::peerStatusChangeCB},
      {&KOVP2PMessageReceivedNotif::ClassName, &KOVRTCP2PEventListener::peerMessageReceivedCB},
      {&KOVP2PSessionNotif::ClassName, &KOVRTCP2PEventListener::peerSessionEventCB},
  };
  for (const auto& row : table) {
    const char* className = row.first();
    KOVBaseUnknown* notifier = peer->GetNotifier();
    int handle = AddCallback(this, notifier, className, KOVCallbackCast(row.second), nullptr);
    // Only a positive handle is recorded, so Unsubscribe removes and releases exactly what was
    // added here.
    if (handle > 0) {
      // Kept alive until the subscription is removed, whatever the peer does meanwhile.
      notifier->AddRef();
      subscriptions_.emplace_back(notifier, handle);
    }
  }
  initResult = S_OK;
  return S_OK;
}

void KOVRTCP2PEventListener::Unsubscribe() {
  for (const auto& s : subscriptions_) {
    // The reference taken in Init keeps the notifier alive for this call, so the release must come
    // second.
    RemoveCallback(s.first, s.second);
    s.first->Release();
  }
  // Emptying the list makes a second call do nothing, so no notifier is released twice.
  subscriptions_.clear();
}
