/*
 * Hands out one KOVMetaClass per name from a registry that both lookup functions share through
 * FindOrCreate. The first request for a name fixes its kind, identifier, base and size, and each
 * request with a name, first or later, raises that name's retrieval count. Base pointers link the
 * records into chains that IsAKindOf climbs.
 */
#include "KOVMetaClass.h"

#include <cstring>
#include <map>
#include <memory>

namespace {
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<KOVMetaClass>> classes;
  std::map<std::string, int> retrievals;
};
Registry& GetRegistry() {
  static Registry* r = new Registry;  // lives to the end of the process, past static teardown
  return *r;
}

KOVMetaClass* FindOrCreate(const char* name, int kind, const IID* iid, KOVMetaClass* base,
                           size_t size) {
  if (!name) return nullptr;
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  ++r.retrievals[name];
  // operator[] adds an empty slot for a new name, and a filled slot is returned untouched: a
  // request with size 99 after one with 48 still yields the record with 48.
  auto& slot = r.classes[name];
  if (!slot) slot = std::make_unique<KOVMetaClass>(name, kind, iid, base, size);
  return slot.get();
}
}  // namespace

KOVMetaClass::KOVMetaClass(const char* name, int kind, const IID* iid, KOVMetaClass* base,
                           size_t size)
    : name_(name), kind_(kind), hasIid_(iid != nullptr), base_(base), size_(size) {
  // The identifier is copied, so the caller's IID need not outlive the call.
  if (iid) iid_ = *iid;
}

int KOVMetaClass::IsAKindOf(const char* name) const {
  if (!name) return 0;
  for (const KOVMetaClass* m = this; m; m = m->base_) {
    if (m->name_ == name) return 1;
  }
  return 0;
}

KOVMetaClass* KOVSysTSFindOrCreateMetaObject(const char* name, int kind, const IID* iid,
                                             KOVMetaClass* base, void*) {
  return FindOrCreate(name, kind, iid, base, 0);
}

std::recursive_mutex& om_guard() {
  static std::recursive_mutex* guard = new std::recursive_mutex;
  return *guard;
}

KOVMetaClass* fct_RetrieveMetaObject(const char* name, ENUMTypeOfClass kind, KOVMetaClass* base,
                                     const char*, const char*, size_t size) {
  return FindOrCreate(name, kind, nullptr, base, size);
}

int KOVMetaObjectRetrievalCount(const char* name) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // find, unlike operator[], adds nothing to the map when the name is unknown.
  auto it = r.retrievals.find(name ? name : "");
  return it == r.retrievals.end() ? 0 : it->second;
}
