/*
 * Implements the reference counting, interface lookup and class identity that components inherit.
 * An object starts with one reference, each successful QueryInterface adds another, and the
 * Release that reaches zero deletes it. IsA and IsAKindOf go through the virtual GetMetaObject, so
 * a derived class changes their answers by supplying its own meta-class.
 */
#include "KOVBaseUnknown.h"

#include <cstring>
#include <new>

#include "KOVMetaClass.h"

KOVBaseUnknown::KOVBaseUnknown() = default;
KOVBaseUnknown::~KOVBaseUnknown() = default;

HRESULT KOVBaseUnknown::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // Derived interfaces are not found here; an override has to handle them itself.
  if (iid != IID_IUnknown) return E_FAIL;
  AddRef();
  *out = static_cast<IUnknown*>(this);
  return S_OK;
}

unsigned long KOVBaseUnknown::AddRef() { return ++refs_; }

unsigned long KOVBaseUnknown::Release() {
  // The count is kept in a local because refs_ no longer exists after the delete.
  unsigned long left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT KOVBaseUnknown::GetTypeInfoCount(unsigned int*) { return E_NOTIMPL; }
HRESULT KOVBaseUnknown::GetTypeInfo(unsigned int, void**) { return E_NOTIMPL; }
HRESULT KOVBaseUnknown::GetIDsOfNames(const char*, int*) { return E_NOTIMPL; }
HRESULT KOVBaseUnknown::Invoke(int, void*) { return E_NOTIMPL; }

// The pointer stored is a KOVBaseUnknown, whatever name was asked for, so callers must read it
// back as that type.
HRESULT KOVBaseUnknown::QueryInterface(const char* name, void** out) {
  if (!out || !name) return E_INVALIDARG;
  *out = nullptr;
  if (!IsAKindOf(name)) return E_FAIL;
  AddRef();
  *out = this;
  return S_OK;
}

KOVMetaClass* KOVBaseUnknown::MetaObject() {
  // Initialised once, on the first call, even when several threads arrive together.
  static KOVMetaClass* meta = KOVSysTSFindOrCreateMetaObject(
      "KOVBaseUnknown", KOVTypeOfClassImplementation, nullptr, nullptr, nullptr);
  return meta;
}

KOVMetaClass* KOVBaseUnknown::GetMetaObject() const { return MetaObject(); }

const char* KOVBaseUnknown::IsA() const {
  KOVMetaClass* meta = GetMetaObject();
  return meta ? meta->GetClassName() : "";
}

int KOVBaseUnknown::IsAKindOf(const char* name) const {
  KOVMetaClass* meta = GetMetaObject();
  return meta ? meta->IsAKindOf(name) : 0;
}

void* KOVBaseUnknown::operator new(size_t size) { return ::operator new(size); }
void KOVBaseUnknown::operator delete(void* p) { ::operator delete(p); }

KOVSysTSBaseUnknown::KOVSysTSBaseUnknown(unsigned char) {}

KOVMetaClass* KOVSysTSBaseUnknown::MetaObject() {
  // Fetching the base's meta-class here ensures it exists before the derived one refers to it.
  static KOVMetaClass* meta =
      KOVSysTSFindOrCreateMetaObject("KOVSysTSBaseUnknown", KOVTypeOfClassImplementation, nullptr,
                                     KOVBaseUnknown::MetaObject(), nullptr);
  return meta;
}

KOVMetaClass* KOVSysTSBaseUnknown::GetMetaObject() const { return MetaObject(); }
