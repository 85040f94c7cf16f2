#include "KOVRTCP2PExports.h"

#include "KOVComponentDictionary.h"
#include "KOVFatalError.h"
#include "KOVIRTCClientEx.h"
#include "KOVRTCClientP2PImpl.h"
#include "KOVRTCTrace.h"

KOVMetaClass* KOVRTCClientP2PImplMetaClass() {
  static KOVMetaClass* meta =
      KOVSysTSFindOrCreateMetaObject("KOVRTCClientP2PImpl", KOVTypeOfClassImplementation, nullptr,
                                     KOVSysTSBaseUnknown::MetaObject(), nullptr);
  return meta;
}

KOVMetaClass* KOVIRTCClientExMetaClass() {
  static KOVMetaClass* meta = KOVSysTSFindOrCreateMetaObject(
      "KOVIRTCClientEx", KOVTypeOfClassInterface, &IID_KOVIRTCClientEx, nullptr, nullptr);
  return meta;
}

extern "C" KOVSysTSBaseUnknown* fctKOVSysTSCreateKOVRTCClientP2PImpl(int* iSessionId) {
  auto* client = new KOVRTCClientP2PImpl(0);
  KOVRTCTracedMethod method(1, "KOVRTCClientP2PImpl::KOVRTCClientP2PImpl");
  if (!iSessionId) {
    KOVFatalErrorSimple("iSessionId", __FILE__, __LINE__);
    // Only a test's handler returns: hand out no half-made client.
    client->Release();
    return nullptr;
  }
  client->sessionId = *iSessionId;
  return client;
}

extern "C" void* CreateTIEKOVIRTCClientExKOVRTCClientP2PImpl() { return nullptr; }

extern "C" int ORVANE_ZUL2_INTERNAL_KOVRTCP2PImpl() { return 1; }

namespace {
// The dictionary's creation-function type takes two arguments; the exported function takes
// the session identifier only. Calling it through a mismatched pointer type would be
// undefined, so the dictionary gets this thunk, which passes its first argument on.
IUnknown* CreateFromDictionary(KOVSysTSBaseUnknown* iSessionId, unsigned char) {
  return fctKOVSysTSCreateKOVRTCClientP2PImpl(reinterpret_cast<int*>(iSessionId));
}

// Registration at load time: one dictionary entry, then both meta-classes.
KOVSysTSFillDictionary gRegistration("KOVRTCClientP2PImpl", "CreateInterface",
                                     CreateFromDictionary);
int InitMetaClasses() {
  KOVMetaClass* interfaceMeta = KOVIRTCClientExMetaClass();  // the interface first
  KOVMetaClass* clientMeta = KOVRTCClientP2PImplMetaClass();
  return KOVSysTSFillDictionary::InitMetaClasses(clientMeta, interfaceMeta);
}
int gMetaClassesInitialised = InitMetaClasses();
}  // namespace
