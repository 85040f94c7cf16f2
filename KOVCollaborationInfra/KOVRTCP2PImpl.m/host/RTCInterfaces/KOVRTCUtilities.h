#pragma once
#include "KOVCollections.h"
#include "KOVRTCInterfaces_export.h"

class KOVRTCINTERFACES_EXPORT KOVRTCUtilities {
 public:
  // Releases every non-null user reference the list holds and empties it.
  static void Release(KOVListPtrKOVIRTCUser& users);
};
