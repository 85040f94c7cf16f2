// The peer-to-peer core's local peer, as modules see it.
#pragma once
#include "KOVBaseUnknown.h"
#include "KOVCollections.h"
#include "KOVP2PCore_export.h"
#include "KOVUnicodeString.h"

class KOVP2PCORE_EXPORT KOVIP2PPeer : public IUnknown {
 public:
  // The local user's name, owned by the peer; null when it has none.
  virtual const KOVUnicodeString* GetPeerName() = 0;
  // Brings the peer up. Negative: the peer cannot work.
  virtual HRESULT Initialize() = 0;
  // Announces the local status and description.
  virtual HRESULT ChangeStatus(int status, const KOVUnicodeString& description) = 0;
  // Sends `count` bytes to `recipient` with a kind character ('0' text, '1' data, '2' typed
  // data) and a type string. Negative when the recipient is unknown or the send failed.
  virtual HRESULT SendToPeer(const KOVUnicodeString& recipient, char kind,
                             const KOVUnicodeString& type, const unsigned char* bytes,
                             int count) = 0;
  virtual HRESULT OpenPeerSession(const KOVUnicodeString& peerName, int sessionType) = 0;
  virtual HRESULT ClosePeerSession(const KOVUnicodeString& peerName, int sessionType) = 0;
  // Appends the names of all known peers to `out`. Negative: failure, `out` unchanged.
  virtual HRESULT GetPeerNames(KOVListValKOVUnicodeString& out) = 0;
  // Fills status and description of a known peer. Negative: nothing known of that peer.
  virtual HRESULT GetPeerStatus(const KOVUnicodeString& name, int& status,
                                KOVUnicodeString& description) = 0;
  virtual int GetMyStatus() = 0;
  virtual KOVUnicodeString GetMyStatusDescription() = 0;
  // The publisher to subscribe to (a KOVNotifier); owned by the peer, not to be released.
  virtual KOVBaseUnknown* GetNotifier() = 0;
  // Ends local participation.
  virtual HRESULT Stop() = 0;
};

class KOVP2PCORE_EXPORT KOVIP2PPeerFactory {
 public:
  // The local peer with a new reference for the caller, or null when none is installed.
  static KOVIP2PPeer* GetLocalPeer();
  // Installs the peer that GetLocalPeer hands out (the factory keeps its own reference);
  // null restores "no local peer".
  static void SetLocalPeer(KOVIP2PPeer* peer);
  // True when `peer` is the one installed now.
  static bool IsLocalPeer(const KOVIP2PPeer* peer);
  // Restores "no local peer" when `peer` is the one installed, in one step: a core going
  // away leaves a peer that another installed alone.
  static void ClearLocalPeerIf(const KOVIP2PPeer* peer);
};
