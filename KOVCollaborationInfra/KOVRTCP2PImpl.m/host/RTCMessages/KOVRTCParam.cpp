/*
 * Builds a tagged value: a constructor sets the kind and fills the member that belongs to it,
 * leaving the others at their empty defaults. Object kinds add a reference for each non-null
 * pointer, and the destructor gives these back without asking for the kind, since unused members
 * are null or empty.
 */
#include "KOVRTCParam.h"

#include <cstdlib>

#include "KOVRTCAllocation.h"
#include "KOVRTCUtilities.h"

const char* KOVRTCParamKindName(KOVRTCParamKind kind) {
  switch (kind) {
    case KOVRTCParamKind::Int:
      return "int";
    case KOVRTCParamKind::Bool:
      return "bool";
    case KOVRTCParamKind::String:
      return "string";
    case KOVRTCParamKind::TSString:
      return "ts-string";
    case KOVRTCParamKind::StringList:
      return "string list";
    case KOVRTCParamKind::User:
      return "user";
    case KOVRTCParamKind::Group:
      return "group";
    case KOVRTCParamKind::UserList:
      return "user list";
    case KOVRTCParamKind::GroupList:
      return "group list";
    case KOVRTCParamKind::Bytes:
      return "bytes";
  }
  // Reached only with a value outside the enumerators, as the switch names each of them.
  return "?";
}

KOVRTCParam::KOVRTCParam(int value) : kind_(KOVRTCParamKind::Int), int_(value) {}
// Any non-zero flag is stored as 1, so 2 reads back as true, while GetInt still answers 0 because
// the kind is Bool.
KOVRTCParam::KOVRTCParam(unsigned char flag) : kind_(KOVRTCParamKind::Bool), int_(flag ? 1 : 0) {}
KOVRTCParam::KOVRTCParam(const KOVUnicodeString& value)
    : kind_(KOVRTCParamKind::String), string_(value) {}
KOVRTCParam::KOVRTCParam(const KOVSysTSUnicodeString& value)
    : kind_(KOVRTCParamKind::TSString), tsString_(value) {}
KOVRTCParam::KOVRTCParam(const KOVListValKOVUnicodeString& value)
    : kind_(KOVRTCParamKind::StringList), strings_(value) {}

KOVRTCParam::KOVRTCParam(KOVIRTCUser* user) : kind_(KOVRTCParamKind::User), user_(user) {
  if (user_) user_->AddRef();
}

KOVRTCParam::KOVRTCParam(KOVIRTCGroup* group) : kind_(KOVRTCParamKind::Group), group_(group) {
  if (group_) group_->AddRef();
}

KOVRTCParam::KOVRTCParam(const KOVListPtrKOVIRTCUser& users)
    : kind_(KOVRTCParamKind::UserList), users_(users) {
  // Copying the list copies bare pointers, so the references are added here; positions run from 1
  // to Size().
  for (int i = 1; i <= users_.Size(); ++i) {
    if (users_[i]) users_[i]->AddRef();
  }
}

KOVRTCParam::KOVRTCParam(const KOVListPtrKOVIRTCGroup& groups)
    : kind_(KOVRTCParamKind::GroupList), groups_(groups) {
  for (int i = 1; i <= groups_.Size(); ++i) {
    if (groups_[i]) groups_[i]->AddRef();
  }
}

KOVRTCParam::KOVRTCParam(const KOVBinary& bytes) : kind_(KOVRTCParamKind::Bytes), bytes_(bytes) {}

KOVRTCParam::~KOVRTCParam() {
  if (user_) user_->Release();
  if (group_) group_->Release();
  KOVRTCUtilities::Release(users_);
  for (int i = 1; i <= groups_.Size(); ++i) {
    if (groups_[i]) groups_[i]->Release();
  }
}

// On null the new expression skips the constructor, so a parameter that failed to allocate has
// taken no reference.
void* KOVRTCParam::operator new(size_t size, const std::nothrow_t&) noexcept {
  return kovrtcmsg::Allocate(size);
}

void* KOVRTCParam::operator new(size_t size) {
  void* p = kovrtcmsg::Allocate(size);
  if (!p) throw std::bad_alloc();
  return p;
}

void KOVRTCParam::operator delete(void* p) noexcept { std::free(p); }
