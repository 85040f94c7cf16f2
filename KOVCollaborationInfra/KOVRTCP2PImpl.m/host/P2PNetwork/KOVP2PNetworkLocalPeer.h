// The local peer of a KOVP2PNetworkCore: a reference-counted KOVIP2PPeer that owns its name
// and notifier and forwards every operation to its core. Internal to the library; others
// see it as KOVIP2PPeer through KOVP2PNetworkCore::LocalPeer().
#pragma once
#include "KOVIP2PPeer.h"
#include "KOVNotification.h"

class KOVP2PNetworkCore;

class KOVP2PNetworkLocalPeer : public KOVBaseUnknown, public KOVIP2PPeer {
 public:
  // Takes over one reference on `notifier` (non-null).
  KOVP2PNetworkLocalPeer(KOVP2PNetworkCore* core, const KOVUnicodeString& name,
                         KOVNotifier* notifier);

  HRESULT QueryInterface(const IID& iid, void** out) override;
  unsigned long AddRef() override { return KOVBaseUnknown::AddRef(); }
  unsigned long Release() override { return KOVBaseUnknown::Release(); }
  // By name: "KOVIP2PPeer" stores the KOVIP2PPeer pointer with an added reference.
  HRESULT QueryInterface(const char* name, void** out) override;
  KOVMetaClass* GetMetaObject() const override;

  const KOVUnicodeString* GetPeerName() override { return &name_; }
  HRESULT Initialize() override;
  HRESULT ChangeStatus(int status, const KOVUnicodeString& description) override;
  HRESULT SendToPeer(const KOVUnicodeString& recipient, char kind, const KOVUnicodeString& type,
                     const unsigned char* bytes, int count) override;
  HRESULT OpenPeerSession(const KOVUnicodeString& peerName, int sessionType) override;
  HRESULT ClosePeerSession(const KOVUnicodeString& peerName, int sessionType) override;
  HRESULT GetPeerNames(KOVListValKOVUnicodeString& out) override;
  HRESULT GetPeerStatus(const KOVUnicodeString& name, int& status,
                        KOVUnicodeString& description) override;
  int GetMyStatus() override;
  KOVUnicodeString GetMyStatusDescription() override;
  KOVBaseUnknown* GetNotifier() override { return notifier_; }
  HRESULT Stop() override;

  // Called by the core's destructor: later operations answer E_FAIL.
  void DetachCore() { core_ = nullptr; }
  KOVNotifier* Notifier() const { return notifier_; }

 private:
  ~KOVP2PNetworkLocalPeer() override;

  KOVP2PNetworkCore* core_;
  const KOVUnicodeString name_;
  KOVNotifier* notifier_;  // one reference, released by the destructor
};
