// The modeler's side of interface adapters (TIEs). An adapter is a record of its own that
// forwards an interface to an implementation object and counts its own references.
#pragma once
#include "KOVBaseUnknown.h"
#include "KOVMetaClass.h"
#include "KOVObjectModeler_export.h"

typedef void* (*KOVCreateTIEFunction)();

class KOVOBJECTMODELER_EXPORT KOVSysTSTIEInternal {
 public:
  // Binds an adapter to `impl`: stores it in `implField` and adds one reference on it, which
  // the adapter holds until Tie_Release hands it back. E_INVALIDARG for a null impl.
  static HRESULT Tie_Construct(KOVSysTSBaseUnknown* impl, KOVMetaClass* implMeta,
                               KOVCreateTIEFunction createTie, KOVSysTSBaseUnknown*& implField);
  // Asks the implementation; E_FAIL when the adapter is no longer bound.
  static HRESULT Tie_Query(KOVSysTSBaseUnknown* impl, const IID& iid, void** out);
  // Adds one to the adapter's count and returns the new count.
  static unsigned long Tie_AddRef(long& count, KOVSysTSBaseUnknown* impl);
  // Takes one from the adapter's count. At 0 it releases the implementation, clears
  // `implField` and sets `destroy` to 1: the adapter then deletes itself. Returns the count.
  static unsigned long Tie_Release(long& count, KOVSysTSBaseUnknown*& implField,
                                   unsigned char& destroy);
};
