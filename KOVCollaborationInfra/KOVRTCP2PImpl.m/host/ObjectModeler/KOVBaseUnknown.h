// Reference-counted component bases of the object modeler.
#pragma once
#include <atomic>
#include <cstddef>

#include "KOVGuid.h"
#include "KOVObjectModeler_export.h"
#include "KOVResult.h"

class KOVMetaClass;

// The smallest component contract. Release destroys the object at count 0.
class KOVOBJECTMODELER_EXPORT IUnknown {
 public:
  // Stores an added reference in *out and returns S_OK, or null and E_NOINTERFACE-like E_FAIL.
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual unsigned long AddRef() = 0;
  virtual unsigned long Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// The modeler's component base: reference counted (atomically), answers IUnknown, and
// carries a meta-class. Objects start with one reference, the creator's.
class KOVOBJECTMODELER_EXPORT KOVBaseUnknown : public IUnknown {
 public:
  KOVBaseUnknown();
  HRESULT QueryInterface(const IID& iid, void** out) override;
  unsigned long AddRef() override;
  unsigned long Release() override;
  // Scripting slots; this host has no type library: they answer E_NOTIMPL.
  virtual HRESULT GetTypeInfoCount(unsigned int* count);
  virtual HRESULT GetTypeInfo(unsigned int index, void** info);
  virtual HRESULT GetIDsOfNames(const char* name, int* id);
  virtual HRESULT Invoke(int id, void* args);
  // By name: S_OK with an added reference when `name` is this class or one of its bases.
  virtual HRESULT QueryInterface(const char* name, void** out);
  virtual ~KOVBaseUnknown();
  virtual KOVMetaClass* GetMetaObject() const;
  // The class name held by the meta-class.
  virtual const char* IsA() const;
  // 1 when this object's class is `name` or derives from it.
  virtual int IsAKindOf(const char* name) const;
  virtual KOVBaseUnknown* GetImpl() { return this; }
  virtual int IsNull() const { return 0; }
  virtual int IsEqual(const KOVBaseUnknown* other) const { return other == this; }
  virtual void ChangeComponentState(int) {}

  static KOVMetaClass* MetaObject();
  // The current count, for tests and diagnostics.
  unsigned long RefCount() const { return refs_.load(); }

  static void* operator new(size_t size);
  static void operator delete(void* p);

 private:
  std::atomic<unsigned long> refs_{1};
};

// The thread-safe variant that client components derive from.
class KOVOBJECTMODELER_EXPORT KOVSysTSBaseUnknown : public KOVBaseUnknown {
 public:
  explicit KOVSysTSBaseUnknown(unsigned char unused);
  KOVMetaClass* GetMetaObject() const override;
  static KOVMetaClass* MetaObject();
};
