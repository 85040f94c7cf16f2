// One typed value of an event. A parameter keeps what it needs of its value: strings, lists
// and bytes are copied, user and group objects get a reference of the parameter's own.
#pragma once
#include <cstddef>
#include <memory>
#include <new>

#include "KOVCollections.h"
#include "KOVIRTCGroup.h"
#include "KOVIRTCUser.h"
#include "KOVRTCMessages_export.h"
#include "KOVUnicodeString.h"

enum class KOVRTCParamKind {
  Int,
  Bool,
  String,
  TSString,
  StringList,
  User,
  Group,
  UserList,
  GroupList,
  Bytes,
};

KOVRTCMESSAGES_EXPORT const char* KOVRTCParamKindName(KOVRTCParamKind kind);

class KOVRTCMESSAGES_EXPORT KOVRTCParam {
 public:
  explicit KOVRTCParam(int value);
  explicit KOVRTCParam(unsigned char flag);
  // A C++ bool would silently become an int value: say (unsigned char) for a flag.
  explicit KOVRTCParam(bool) = delete;
  explicit KOVRTCParam(const KOVUnicodeString& value);
  explicit KOVRTCParam(const KOVSysTSUnicodeString& value);
  explicit KOVRTCParam(const KOVListValKOVUnicodeString& value);
  explicit KOVRTCParam(KOVIRTCUser* user);    // null allowed
  explicit KOVRTCParam(KOVIRTCGroup* group);  // null allowed
  explicit KOVRTCParam(const KOVListPtrKOVIRTCUser& users);
  explicit KOVRTCParam(const KOVListPtrKOVIRTCGroup& groups);
  explicit KOVRTCParam(const KOVBinary& bytes);
  ~KOVRTCParam();
  KOVRTCParam(const KOVRTCParam&) = delete;
  KOVRTCParam& operator=(const KOVRTCParam&) = delete;

  KOVRTCParamKind GetKind() const { return kind_; }
  // One getter per kind; each answers the neutral value when the kind differs.
  int GetInt() const { return kind_ == KOVRTCParamKind::Int ? int_ : 0; }
  bool GetBool() const { return int_ != 0 && kind_ == KOVRTCParamKind::Bool; }
  const KOVUnicodeString& GetString() const { return string_; }
  const KOVUnicodeString& GetTSString() const { return tsString_; }
  const KOVListValKOVUnicodeString& GetStringList() const { return strings_; }
  KOVIRTCUser* GetUser() const { return user_; }
  KOVIRTCGroup* GetGroup() const { return group_; }
  const KOVListPtrKOVIRTCUser& GetUserList() const { return users_; }
  const KOVListPtrKOVIRTCGroup& GetGroupList() const { return groups_; }
  const KOVBinary& GetBytes() const { return bytes_; }

  // Allocation through `new (std::nothrow)` answers null while a test has asked it to fail.
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void* operator new(size_t size);
  static void operator delete(void* p) noexcept;

 private:
  KOVRTCParamKind kind_;
  int int_ = 0;
  KOVUnicodeString string_;
  KOVUnicodeString tsString_;
  KOVListValKOVUnicodeString strings_;
  KOVIRTCUser* user_ = nullptr;
  KOVIRTCGroup* group_ = nullptr;
  KOVListPtrKOVIRTCUser users_;
  KOVListPtrKOVIRTCGroup groups_;
  KOVBinary bytes_;
};

// Test control of the message layer's nothrow allocations (parameters and messages): the
// next `skip` succeed, then `fail` fail. Reset with (0, 0).
KOVRTCMESSAGES_EXPORT void KOVRTCMessagesFailAllocations(int skip, int fail);
