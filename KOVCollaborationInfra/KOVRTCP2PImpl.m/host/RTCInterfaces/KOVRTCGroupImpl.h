// The host's group object. Created with one reference, the creator's.
#pragma once
#include <atomic>

#include "KOVIRTCGroup.h"

class KOVRTCINTERFACES_EXPORT KOVRTCGroupImpl : public KOVIRTCGroup {
 public:
  // Identifier, name, first members (a reference is added on each), public flag, expanded flag.
  KOVRTCGroupImpl(const KOVSysTSUnicodeString& id, const KOVSysTSUnicodeString& name,
                  const KOVListPtrKOVIRTCUser& users, unsigned char isPublic,
                  unsigned char expanded);
  // Answers IID_KOVIRTCGroup and IID_IUnknown with an added reference.
  HRESULT QueryInterface(const IID& iid, void** out) override;
  unsigned long AddRef() override;
  unsigned long Release() override;
  KOVUnicodeString GetId() const override { return id_; }
  KOVUnicodeString GetName() const override { return name_; }
  HRESULT SetName(const KOVUnicodeString& name) override;
  HRESULT GetUsers(KOVListPtrKOVIRTCUser& out) const override;
  HRESULT AddUser(KOVIRTCUser* user) override;
  HRESULT RemoveUser(KOVIRTCUser* user) override;
  unsigned char IsPublic() const override { return public_; }
  unsigned char IsExpanded() const override { return expanded_; }
  HRESULT SetExpanded(unsigned char expanded) override;
  unsigned char IsReadOnly() const override { return readOnly_; }
  HRESULT SetIsReadOnly(unsigned char readOnly) override;
  HRESULT IsReadOnly(unsigned char& readOnly) const override;
  HRESULT SetReadOnly(unsigned char readOnly) override;
  // Live group objects in the process; tests use it to find leaked references.
  static int LiveCount();

 protected:
  ~KOVRTCGroupImpl() override;

 private:
  // The group-list streamer reads and restores groups of this class in place (see there).
  friend struct KOVRTCStreamerAccess;
  std::atomic<unsigned long> refs_{1};
  KOVUnicodeString id_, name_;
  KOVListPtrKOVIRTCUser users_;
  unsigned char public_, expanded_, readOnly_ = 0;
};
