/*
 * Keeps one user's texts and presence behind a reference count, and counts the live objects of the
 * process. The constructor and SetDisplayName store texts through SetText, which compares them
 * with id_, and the getters later resolve the bits it leaves. The Uncounted constructor does not
 * touch gLiveUsers although the destructor lowers it, so whoever uses that constructor must add
 * the number made through CountLive.
 */
#include "KOVRTCUserImpl.h"

#include <typeinfo>

namespace {
std::atomic<int> gLiveUsers{0};
}

KOVRTCUserImpl::KOVRTCUserImpl(const KOVSysTSUnicodeString& id, const KOVSysTSUnicodeString& userId,
                               const KOVSysTSUnicodeString& name, KovRTCUserStatus status,
                               const KOVSysTSUnicodeString& description)
    : status_(status), id_(id), description_(description) {
  // SetText needs id_, which the initializer list has set by now. With id "ann", userId "ann" and
  // name "Ann", sameAsId_ ends as 1 and only name_ and displayName_ hold text.
  SetText(kUserId, userId_, userId);
  SetText(kName, name_, name);
  SetText(kDisplayName, displayName_, name);
  ++gLiveUsers;
}

KOVRTCUserImpl::KOVRTCUserImpl(Uncounted) : status_(KovRTCUserStatus_Absent) {}

void KOVRTCUserImpl::CountLive(int made) { gLiveUsers += made; }

void KOVRTCUserImpl::SetText(Texts which, KOVUnicodeString& own, const KOVUnicodeString& text) {
  if (text == id_) {
    sameAsId_ |= which;
    own = KOVUnicodeString();
  } else {
    sameAsId_ &= static_cast<uint8_t>(~which);
    own = text;
  }
}

KOVRTCUserImpl::~KOVRTCUserImpl() { --gLiveUsers; }

int KOVRTCUserImpl::LiveCount() { return gLiveUsers.load(); }

const KOVRTCUserImpl* KOVRTCUserImpl::Of(const KOVIRTCUser* user) {
  // Null is tested first because typeid on a dereferenced null pointer throws std::bad_typeid.
  return user && typeid(*user) == typeid(KOVRTCUserImpl) ? static_cast<const KOVRTCUserImpl*>(user)
                                                         : nullptr;
}

bool KOVRTCUserImpl::HasId(const KOVIRTCUser* user, const KOVUnicodeString& id) {
  if (const KOVRTCUserImpl* own = Of(user)) return own->id_ == id;
  return user && user->GetId() == id;
}

HRESULT KOVRTCUserImpl::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (iid != IID_KOVIRTCUser && iid != IID_IUnknown) return E_FAIL;
  AddRef();
  *out = static_cast<KOVIRTCUser*>(this);
  return S_OK;
}

unsigned long KOVRTCUserImpl::AddRef() { return ++refs_; }

unsigned long KOVRTCUserImpl::Release() {
  // Kept in a local, since refs_ no longer exists after delete this.
  unsigned long left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT KOVRTCUserImpl::SetDisplayName(const KOVUnicodeString& name) {
  SetText(kDisplayName, displayName_, name);
  return S_OK;
}

HRESULT KOVRTCUserImpl::SetStatus(KovRTCUserStatus status) {
  status_ = status;
  return S_OK;
}

HRESULT KOVRTCUserImpl::SetStatusDescription(const KOVUnicodeString& description) {
  description_ = description;
  return S_OK;
}
