// The module's exported functions (plain C names) and its two meta-classes.
#pragma once
#include "KOVBaseUnknown.h"
#include "KOVMetaClass.h"
#include "KOVRTCP2P_export.h"

class KOVIRTCClientEx;

extern "C" {
// Creation function registered in the component dictionary: reads its argument as the
// session identifier. Returns the new client with one reference, or null (after the fatal
// error report) when the identifier is null.
KOVRTCP2P_EXPORT KOVSysTSBaseUnknown* fctKOVSysTSCreateKOVRTCClientP2PImpl(int* iSessionId);
// Wraps an existing client in a new interface adapter (count 1); the adapter holds a
// reference on the client until its last Release.
KOVRTCP2P_EXPORT KOVIRTCClientEx* KOVSysTSCreateKOVIRTCClientExKOVRTCClientP2PImpl(
    KOVSysTSBaseUnknown* iClient);
// Adapter-creation callback handed to the modeler; always null.
KOVRTCP2P_EXPORT void* CreateTIEKOVIRTCClientExKOVRTCClientP2PImpl();
// Marker of the module; always 1.
KOVRTCP2P_EXPORT int ORVANE_ZUL2_INTERNAL_KOVRTCP2PImpl();
}

// Process-wide meta-classes, created on first request (thread-safe).
KOVMetaClass* KOVRTCClientP2PImplMetaClass();
KOVMetaClass* KOVIRTCClientExMetaClass();
