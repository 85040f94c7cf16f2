// Presence: births, deaths, closes and status changes of peers become events. Reported users
// are fresh objects; nothing in the directory store changes here.
#include "KOVP2PNotifications.h"
#include "KOVRTCClientP2PImpl.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PEventListener.h"
#include "KOVRTCP2PEvents.h"
#include "KOVRTCP2PKeepAlive.h"
#include "KOVRTCP2PTraceText.h"
#include "KOVRTCTrace.h"

namespace {
const char kBirth[] = "KOVRTCP2PEventListener::peerBirthCB";
const char kDeath[] = "KOVRTCP2PEventListener::peerDeathCB";
const char kClose[] = "KOVRTCP2PEventListener::peerCloseCB";
const char kStatus[] = "KOVRTCP2PEventListener::peerStatusChangeCB";

const KOVUnicodeString* NameIn(KOVNotification* notification) {
  return static_cast<KOVP2PNotif*>(notification)->getPeerName();
}
}  // namespace

bool KOVRTCP2PEventListener::IsRelevantPeer(const KOVUnicodeString& name) {
  if (client && client->IsWatched(name)) return true;
  // buddyGroups, set by Init, is the store's own list: the store answers from its index.
  if (!buddyGroups) return false;
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  return store && store->HoldsMember(name);
}

void KOVRTCP2PEventListener::RaiseLoginEvent(int code, KOVRTCClientP2PImpl* iClient) {
  KOVIP2PPeer* localPeer = KOVIP2PPeerFactory::GetLocalPeer();
  if (!localPeer || !iClient) {
    if (localPeer) localPeer->Release();
    return;
  }
  // A close notification can come while the peer has no name: the user is then null.
  KOVIRTCUser* user = nullptr;
  if (const KOVUnicodeString* name = localPeer->GetPeerName()) {
    KOVRTCP2PDirectory::MakeUser(*name, user);
  }
  ::RaiseLoginEvent(iClient->sessionId, code, user);
  if (user) user->Release();
  localPeer->Release();
}

void KOVRTCP2PEventListener::peerBirthCB(const char*, void*, KOVNotification* notification, void*,
                                         int) {
  KOVRTCP2PKeepAlive<KOVRTCP2PEventListener> self(this);
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> owner(client);
  KOVRTCTracedMethod method(1, kBirth);
  if (initResult < 0 || !peer) return method.ExitHR(1, kBirth, __LINE__, E_FAIL);
  if (!notification) return method.ExitHR(1, kBirth, __LINE__, E_INVALIDARG);
  const KOVUnicodeString* name = NameIn(notification);
  const KOVUnicodeString* myName = name ? peer->GetPeerName() : nullptr;
  if (!name || !myName) return method.ExitHR(1, kBirth, __LINE__, E_FAIL);

  KOVRTCTrace::Trace(1, 1, "Peer Birth for  : %s", KOVRTCP2PTraceArg(1, 1, *name).c_str());
  if (*name == *myName) {
    if (client) client->loggedIn = 1;
    RaiseLoginEvent(0, client);
    return method.Exit(1, kBirth);
  }
  // A peer nobody follows needs no user object: the factory cannot fail for a name, so the
  // trace and the ending are those of the user made and dropped.
  if (!client || !IsRelevantPeer(*name)) return method.Exit(1, kBirth);
  KOVIRTCUser* user = nullptr;
  if (KOVRTCP2PDirectory::MakeUser(*name, user) < 0 || !user) {
    return method.ExitHR(1, kBirth, __LINE__, E_FAIL);
  }
  user->SetStatus(KovRTCUserStatus_Available);
  RaiseUserStatusChangedEvent(client->sessionId, user);
  user->Release();
  method.Exit(1, kBirth);
}

void KOVRTCP2PEventListener::peerDeathCB(const char*, void*, KOVNotification* notification, void*,
                                         int) {
  KOVRTCP2PKeepAlive<KOVRTCP2PEventListener> self(this);
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> owner(client);
  if (initResult < 0 || !notification) return;
  KOVRTCTracedMethod method(1, kDeath);
  const KOVUnicodeString* name = NameIn(notification);
  const KOVUnicodeString* myName = (name && peer) ? peer->GetPeerName() : nullptr;
  if (!name || !myName) return;
  if (*name == *myName) {
    KOVRTCTrace::Trace(1, 1, "Peer Death for myself : %s",
                       KOVRTCP2PTraceArg(1, 1, *myName).c_str());
    return;
  }
  if (!client || !IsRelevantPeer(*name)) return;  // no user object for nobody's peer
  KOVIRTCUser* user = nullptr;
  KOVRTCP2PDirectory::MakeUser(*name, user);
  if (!user) return;
  user->SetStatus(KovRTCUserStatus_Absent);
  RaiseUserStatusChangedEvent(client->sessionId, user);
  user->Release();
}

void KOVRTCP2PEventListener::peerCloseCB(const char*, void*, KOVNotification* notification, void*,
                                         int) {
  KOVRTCP2PKeepAlive<KOVRTCP2PEventListener> self(this);
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> owner(client);
  KOVRTCTracedMethod method(1, kClose);
  const KOVUnicodeString* name = notification ? NameIn(notification) : nullptr;
  if (!name) return;
  KOVRTCTrace::Trace(1, 1, "ClosePeer for myself : %s", KOVRTCP2PTraceArg(1, 1, *name).c_str());
  RaiseLoginEvent(1, client);
}

void KOVRTCP2PEventListener::peerStatusChangeCB(const char*, void*, KOVNotification* notification,
                                                void*, int) {
  KOVRTCP2PKeepAlive<KOVRTCP2PEventListener> self(this);
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> owner(client);
  KOVRTCTracedMethod method(1, kStatus);
  const KOVUnicodeString* name = (notification && peer) ? NameIn(notification) : nullptr;
  if (!name) return method.ExitHR(1, kStatus, __LINE__, E_FAIL);
  auto* change = static_cast<KOVP2PChangeStatusNotif*>(notification);
  const int status = change->status;
  KOVUnicodeString description;
  change->getDescription(description);

  const KOVUnicodeString* myName = peer->GetPeerName();
  if (!myName) return method.ExitHR(1, kStatus, __LINE__, E_FAIL);
  const bool myself = *name == *myName;
  // Nobody's peer is dropped before a user object is made for it: the factory cannot fail
  // for a name, and nothing is traced or raised for such a peer either way.
  if (!myself && (!client || !IsRelevantPeer(*name))) return;
  KOVIRTCUser* user = nullptr;
  KOVRTCP2PDirectory::MakeUser(*name, user);
  if (!user) return method.ExitHR(1, kStatus, __LINE__, E_FAIL);

  if (myself) {
    KOVRTCTrace::Trace(1, 1, "Peer status change for myself : %s",
                       KOVRTCP2PTraceArg(1, 1, *myName).c_str());
    if (description.IsEmpty()) {
      if (KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory()) {
        store->GetStatusText(status, description);
      }
      if (description.IsEmpty()) KOVRTCP2PDirectory::StatusName(status, description);
    }
  }
  user->SetStatusDescription(description);
  if (client) {
    user->SetStatus(status);
    RaiseUserStatusChangedEvent(client->sessionId, user);
    if (myself) {
      RaiseMyStatusChangedEvent(client->sessionId, user->GetStatus(), user->GetStatusDescription());
    }
  }
  user->Release();
}
