// Meta-classes: one record per class name, process-wide, never freed.
#pragma once
#include <cstddef>
#include <mutex>
#include <string>

#include "KOVGuid.h"
#include "KOVObjectModeler_export.h"

enum ENUMTypeOfClass { KOVTypeOfClassImplementation = 1, KOVTypeOfClassInterface = 2 };
typedef int KOVSysTSTypeOfClass;

class KOVOBJECTMODELER_EXPORT KOVMetaClass {
 public:
  KOVMetaClass(const char* name, int kind, const IID* iid, KOVMetaClass* base, size_t size);
  const char* GetClassName() const { return name_.c_str(); }
  int GetKind() const { return kind_; }
  // Null when the class has no interface identifier.
  const IID* GetIID() const { return hasIid_ ? &iid_ : nullptr; }
  KOVMetaClass* GetBase() const { return base_; }
  size_t GetInstanceSize() const { return size_; }
  // 1 when `name` is this class or one of its bases.
  int IsAKindOf(const char* name) const;

 private:
  std::string name_;
  int kind_;
  bool hasIid_;
  IID iid_{};
  KOVMetaClass* base_;
  size_t size_;
};

// The meta-class named `name`, created on first request with these arguments; later requests
// with the same name return the same record whatever their arguments. `reserved` is unused.
KOVOBJECTMODELER_EXPORT KOVMetaClass* KOVSysTSFindOrCreateMetaObject(const char* name, int kind,
                                                                     const IID* iid,
                                                                     KOVMetaClass* base,
                                                                     void* reserved);

// The modeler's registration guard. Callers of fct_RetrieveMetaObject hold it for the call.
KOVOBJECTMODELER_EXPORT std::recursive_mutex& om_guard();

// Finds or creates the meta-class of an implementation class. The caller holds om_guard().
// `nullName` and `framework` are recorded names only.
KOVOBJECTMODELER_EXPORT KOVMetaClass* fct_RetrieveMetaObject(const char* name, ENUMTypeOfClass kind,
                                                             KOVMetaClass* base,
                                                             const char* nullName,
                                                             const char* framework, size_t size);

// How many times a meta-class was created or retrieved by name; tests check "retrieved once".
KOVOBJECTMODELER_EXPORT int KOVMetaObjectRetrievalCount(const char* name);
