// The local peer of a KOVP2PCore: a ref-counted KOVIP2PPeer that owns its name and notifier
// and forwards every operation to its core. Internal to the core's library; others see it as
// KOVIP2PPeer through KOVP2PCore::LocalPeer().
#pragma once
#include <memory>

#include "KOVIP2PPeer.h"
#include "KOVNotification.h"

class KOVP2PCore;

class KOVP2PCoreLocalPeer : public KOVBaseUnknown, public KOVIP2PPeer {
 public:
  // `name` null: a nameless peer. Takes over one reference on `notifier` (non-null).
  KOVP2PCoreLocalPeer(KOVP2PCore* core, const char* name, KOVNotifier* notifier);

  // Both IUnknown bases answer through KOVBaseUnknown's single count.
  HRESULT QueryInterface(const IID& iid, void** out) override;
  unsigned long AddRef() override { return KOVBaseUnknown::AddRef(); }
  unsigned long Release() override { return KOVBaseUnknown::Release(); }
  // By name: "KOVIP2PPeer" stores the KOVIP2PPeer pointer with an added reference; other
  // names as KOVBaseUnknown answers them.
  HRESULT QueryInterface(const char* name, void** out) override;
  KOVMetaClass* GetMetaObject() const override;

  const KOVUnicodeString* GetPeerName() override;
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
  KOVBaseUnknown* GetNotifier() override;
  HRESULT Stop() override;

  // Called by the core's destructor: later operations answer E_FAIL and count nothing.
  void DetachCore() { core_ = nullptr; }
  KOVNotifier* Notifier() const { return notifier_; }
  // The name without counting a call; null for a nameless peer.
  const KOVUnicodeString* Name() const { return name_.get(); }

 private:
  ~KOVP2PCoreLocalPeer() override;

  KOVP2PCore* core_;
  std::unique_ptr<KOVUnicodeString> name_;  // null for a nameless peer
  KOVNotifier* notifier_;                   // one reference, released by the destructor
};
