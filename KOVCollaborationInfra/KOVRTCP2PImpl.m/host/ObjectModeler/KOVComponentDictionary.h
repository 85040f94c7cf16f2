// The component dictionary: (class name, interface name) -> creation function. Modules fill
// it from static objects when they are loaded; the host looks creation functions up.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "KOVBaseUnknown.h"
#include "KOVObjectModeler_export.h"

typedef IUnknown* (*KOVCreationFunction)(KOVSysTSBaseUnknown*, unsigned char);

// A static object of a module: registers its entry on construction and removes it on
// destruction, so an unloaded module leaves no dangling function behind.
class KOVOBJECTMODELER_EXPORT KOVSysTSFillDictionary {
 public:
  KOVSysTSFillDictionary(const char* className, const char* interfaceName, KOVCreationFunction fn);
  ~KOVSysTSFillDictionary();
  KOVSysTSFillDictionary(const KOVSysTSFillDictionary&) = delete;
  KOVSysTSFillDictionary& operator=(const KOVSysTSFillDictionary&) = delete;
  // Makes sure both meta-classes exist (they are passed already created). Returns 0.
  static int InitMetaClasses(KOVMetaClass* implementation, KOVMetaClass* interfaceMeta);

 private:
  std::string className_;
  std::string interfaceName_;
  KOVCreationFunction fn_;
};

class KOVOBJECTMODELER_EXPORT KOVSysTSComponentDictionary {
 public:
  // The creation function registered under the pair, or null.
  static KOVCreationFunction Find(const char* className, const char* interfaceName);
  // Every registered pair, in registration order.
  static std::vector<std::pair<std::string, std::string>> Entries();
};
