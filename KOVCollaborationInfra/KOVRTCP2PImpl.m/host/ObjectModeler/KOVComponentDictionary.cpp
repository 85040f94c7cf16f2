/*
 * Keeps a process-wide list of creation functions under class and interface names, guarded by one
 * mutex. Constructing a KOVSysTSFillDictionary appends an entry tagged with the object's own
 * address, and destroying it erases that entry, so a lookup finds an entry only while its
 * registering object lives. Find scans from the newest entry back, so a later registration hides
 * an earlier one with the same names until the later one is removed.
 */
#include "KOVComponentDictionary.h"

#include <mutex>

namespace {
struct Entry {
  std::string className;
  std::string interfaceName;
  KOVCreationFunction fn;
  const KOVSysTSFillDictionary* owner;
};
std::mutex& DictionaryMutex() {
  // Allocated on first use and never deleted, so static objects can register during start-up and
  // unregister during teardown, whatever the order of static construction and destruction.
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<Entry>& Dictionary() {
  static std::vector<Entry>* d = new std::vector<Entry>;
  return *d;
}
}  // namespace

KOVSysTSFillDictionary::KOVSysTSFillDictionary(const char* className, const char* interfaceName,
                                               KOVCreationFunction fn)
    : className_(className ? className : ""),
      interfaceName_(interfaceName ? interfaceName : ""),
      fn_(fn) {
  std::lock_guard<std::mutex> lock(DictionaryMutex());
  Dictionary().push_back({className_, interfaceName_, fn_, this});
}

KOVSysTSFillDictionary::~KOVSysTSFillDictionary() {
  std::lock_guard<std::mutex> lock(DictionaryMutex());
  auto& d = Dictionary();
  for (auto it = d.begin(); it != d.end(); ++it) {
    // Matches by owner and not by names, since two live objects may have registered the same pair.
    if (it->owner == this) {
      d.erase(it);
      break;
    }
  }
}

int KOVSysTSFillDictionary::InitMetaClasses(KOVMetaClass*, KOVMetaClass*) { return 0; }

KOVCreationFunction KOVSysTSComponentDictionary::Find(const char* className,
                                                      const char* interfaceName) {
  if (!className || !interfaceName) return nullptr;
  std::lock_guard<std::mutex> lock(DictionaryMutex());
  // The latest registration wins, as a module loaded later replaces an earlier one.
  auto& d = Dictionary();
  for (auto it = d.rbegin(); it != d.rend(); ++it) {
    if (it->className == className && it->interfaceName == interfaceName) return it->fn;
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> KOVSysTSComponentDictionary::Entries() {
  std::lock_guard<std::mutex> lock(DictionaryMutex());
  std::vector<std::pair<std::string, std::string>> result;
  for (const Entry& e : Dictionary()) result.emplace_back(e.className, e.interfaceName);
  return result;
}
