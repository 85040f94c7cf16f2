/*
 * Manages two separate counts for an adapter: its own, changed atomically here, and the
 * implementation's, on which the adapter holds one reference from Tie_Construct until the last
 * Tie_Release. Queries go to the implementation while the adapter is bound.
 */
#include "KOVSysTSTIEInternal.h"

HRESULT KOVSysTSTIEInternal::Tie_Construct(KOVSysTSBaseUnknown* impl, KOVMetaClass*,
                                           KOVCreateTIEFunction, KOVSysTSBaseUnknown*& implField) {
  if (!impl) return E_INVALIDARG;
  impl->AddRef();
  implField = impl;
  return S_OK;
}

HRESULT KOVSysTSTIEInternal::Tie_Query(KOVSysTSBaseUnknown* impl, const IID& iid, void** out) {
  // Cleared before the bound check, so a query on an unbound adapter also leaves null behind.
  if (out) *out = nullptr;
  if (!impl) return E_FAIL;
  return impl->QueryInterface(iid, out);
}

unsigned long KOVSysTSTIEInternal::Tie_AddRef(long& count, KOVSysTSBaseUnknown*) {
  return static_cast<unsigned long>(__atomic_add_fetch(&count, 1, __ATOMIC_ACQ_REL));
}

unsigned long KOVSysTSTIEInternal::Tie_Release(long& count, KOVSysTSBaseUnknown*& implField,
                                               unsigned char& destroy) {
  long left = __atomic_sub_fetch(&count, 1, __ATOMIC_ACQ_REL);
  if (left <= 0) {
    // Reached at the last release only: a count of 2 drops to 1 and leaves implField alone, then
    // to 0 and gives the implementation back.
    if (implField) implField->Release();
    implField = nullptr;
    destroy = 1;
    return 0;
  }
  return static_cast<unsigned long>(left);
}
