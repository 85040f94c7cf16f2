// A buddy-list group: an identifier, a name, flags and its own user objects.
#pragma once
#include "KOVBaseUnknown.h"
#include "KOVCollections.h"
#include "KOVRTCInterfaces_export.h"
#include "KOVUnicodeString.h"

// {BF2A8174-6670-461C-BB22-1009ECE1C00D}
constexpr IID IID_KOVIRTCGroup = {
    0xBF2A8174, 0x6670, 0x461C, {0xBB, 0x22, 0x10, 0x09, 0xEC, 0xE1, 0xC0, 0x0D}};

class KOVRTCINTERFACES_EXPORT KOVIRTCGroup : public IUnknown {
 public:
  // The identifier: fixed for the object's life.
  virtual KOVUnicodeString GetId() const = 0;
  virtual KOVUnicodeString GetName() const = 0;
  virtual HRESULT SetName(const KOVUnicodeString& name) = 0;
  // Appends the members to `out`, each with a new reference the caller gives back
  // (KOVRTCUtilities::Release). The group keeps its own references.
  virtual HRESULT GetUsers(KOVListPtrKOVIRTCUser& out) const = 0;
  // Appends `user` and keeps a reference on it. E_INVALIDARG for null.
  virtual HRESULT AddUser(KOVIRTCUser* user) = 0;
  // Removes the first member whose identifier equals `user`'s and releases it. S_OK, or
  // E_FAIL when no member has that identifier; E_INVALIDARG for null.
  virtual HRESULT RemoveUser(KOVIRTCUser* user) = 0;
  virtual unsigned char IsPublic() const = 0;
  virtual unsigned char IsExpanded() const = 0;
  virtual HRESULT SetExpanded(unsigned char expanded) = 0;
  virtual unsigned char IsReadOnly() const = 0;
  virtual HRESULT SetIsReadOnly(unsigned char readOnly) = 0;
  virtual HRESULT IsReadOnly(unsigned char& readOnly) const = 0;
  virtual HRESULT SetReadOnly(unsigned char readOnly) = 0;
};
