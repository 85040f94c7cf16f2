/*
 * Keeps a reference-counted group whose member list owns one reference per entry: AddUser takes
 * it, RemoveUser and the destructor give it back, and GetUsers adds separate ones for its caller.
 * AddUser and RemoveUser finish a change by drawing a fresh stamp from a process-wide counter,
 * while the name and flag setters leave the stamp alone. List positions run from 1 to Size().
 */
#include "KOVRTCGroupImpl.h"

#include <typeinfo>

#include "KOVIRTCUser.h"
#include "KOVRTCUserImpl.h"
#include "KOVRTCUtilities.h"

namespace {
std::atomic<int> gLiveGroups{0};
std::atomic<uint64_t> gLastStamp{0};
}  // namespace

KOVRTCGroupImpl::KOVRTCGroupImpl(const KOVSysTSUnicodeString& id, const KOVSysTSUnicodeString& name,
                                 const KOVListPtrKOVIRTCUser& users, unsigned char isPublic,
                                 unsigned char expanded)
    : id_(id), name_(name), public_(isPublic), expanded_(expanded) {
  users_.Reserve(users.Size());
  // AddUser refuses a null entry and its result is ignored here, so nulls in `users` are skipped.
  for (int i = 1; i <= users.Size(); ++i) AddUser(users[i]);
  // Needed for an empty list, where no AddUser ran and the stamp would still be 0.
  Restamp();
  ++gLiveGroups;
}

KOVRTCGroupImpl::~KOVRTCGroupImpl() {
  KOVRTCUtilities::Release(users_);
  --gLiveGroups;
}

int KOVRTCGroupImpl::LiveCount() { return gLiveGroups.load(); }

const KOVRTCGroupImpl* KOVRTCGroupImpl::Of(const KOVIRTCGroup* group) {
  return group && typeid(*group) == typeid(KOVRTCGroupImpl)
             ? static_cast<const KOVRTCGroupImpl*>(group)
             : nullptr;
}

uint64_t KOVRTCGroupImpl::LastStamp() { return gLastStamp.load(std::memory_order_relaxed); }

// fetch_add returns the old value, so the 1 is added again: a counter at 7 becomes 8 and the stamp
// is 8. Uniqueness needs only the atomic step, hence the relaxed order.
void KOVRTCGroupImpl::Restamp() { stamp_ = gLastStamp.fetch_add(1, std::memory_order_relaxed) + 1; }

HRESULT KOVRTCGroupImpl::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (iid != IID_KOVIRTCGroup && iid != IID_IUnknown) return E_FAIL;
  AddRef();
  *out = static_cast<KOVIRTCGroup*>(this);
  return S_OK;
}

unsigned long KOVRTCGroupImpl::AddRef() { return ++refs_; }

unsigned long KOVRTCGroupImpl::Release() {
  unsigned long left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT KOVRTCGroupImpl::SetName(const KOVUnicodeString& name) {
  name_ = name;
  return S_OK;
}

HRESULT KOVRTCGroupImpl::GetUsers(KOVListPtrKOVIRTCUser& out) const {
  if (out.Size() == 0) out.Reserve(users_.Size());  // a list being filled keeps its own growth
  for (int i = 1; i <= users_.Size(); ++i) {
    users_[i]->AddRef();
    out.Append(users_[i]);
  }
  return S_OK;
}

HRESULT KOVRTCGroupImpl::AddUser(KOVIRTCUser* user) {
  if (!user) return E_INVALIDARG;
  user->AddRef();
  users_.Append(user);
  Restamp();
  return S_OK;
}

HRESULT KOVRTCGroupImpl::RemoveUser(KOVIRTCUser* user) {
  if (!user) return E_INVALIDARG;
  // Members are matched by identifier, so `user` may be a different object from the one removed;
  // only the first match goes.
  const KOVUnicodeString id = user->GetId();
  for (int i = 1; i <= users_.Size(); ++i) {
    if (KOVRTCUserImpl::HasId(users_[i], id)) {
      KOVIRTCUser* member = users_[i];
      users_.RemovePosition(i);
      Restamp();
      // Last, because this may destroy the member; the list no longer points to it by then.
      member->Release();
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT KOVRTCGroupImpl::SetExpanded(unsigned char expanded) {
  expanded_ = expanded;
  return S_OK;
}

HRESULT KOVRTCGroupImpl::SetIsReadOnly(unsigned char readOnly) {
  readOnly_ = readOnly;
  return S_OK;
}

HRESULT KOVRTCGroupImpl::IsReadOnly(unsigned char& readOnly) const {
  readOnly = readOnly_;
  return S_OK;
}

HRESULT KOVRTCGroupImpl::SetReadOnly(unsigned char readOnly) { return SetIsReadOnly(readOnly); }
