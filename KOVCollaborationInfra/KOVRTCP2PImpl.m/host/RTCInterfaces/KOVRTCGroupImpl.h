// The host's group object. Created with one reference, the creator's.
#pragma once
#include <atomic>
#include <cstdint>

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

  // For callers that rely on how this class keeps its members: `group` itself when it is of
  // exactly this class, else null (a subclass may keep them otherwise).
  static const KOVRTCGroupImpl* Of(const KOVIRTCGroup* group);
  // The members themselves, borrowed: no reference added, valid until the members change or
  // the group goes. A walk that calls out (raises an event, calls into a host) takes its own
  // references with GetUsers instead.
  const KOVListPtrKOVIRTCUser& Members() const { return users_; }
  // A stamp of the members, renewed by every change of them (construction, a successful
  // AddUser or RemoveUser). Stamps come from one counter of the process: two states of the
  // members of any groups never share one, so whoever recorded a group's stamp knows its
  // members are the ones it saw exactly while the stamp stays the same.
  uint64_t MembersStamp() const { return stamp_; }
  // The last stamp given to any group of the process.
  static uint64_t LastStamp();

 protected:
  ~KOVRTCGroupImpl() override;

 private:
  // The group-list streamer reads and restores groups of this class in place (see there).
  friend struct KOVRTCStreamerAccess;
  void Restamp();
  std::atomic<unsigned long> refs_{1};
  KOVUnicodeString id_, name_;
  KOVListPtrKOVIRTCUser users_;
  uint64_t stamp_ = 0;
  unsigned char public_, expanded_, readOnly_ = 0;
};
