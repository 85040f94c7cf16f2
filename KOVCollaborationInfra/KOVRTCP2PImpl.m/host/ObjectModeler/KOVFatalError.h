// Fatal errors: a check that failed in a way a component cannot go on from.
#pragma once
#include "KOVObjectModeler_export.h"

typedef void (*KOVFatalErrorHandler)(const char* text, const char* file, int line);

// Reports the failure to the installed handler. The default handler prints the text, file and
// line to standard error and aborts. A replacement handler may return: callers then give up.
KOVOBJECTMODELER_EXPORT void KOVFatalErrorSimple(const char* text, const char* file, int line);
// Installs `handler` (null restores the default) and returns the previous one.
KOVOBJECTMODELER_EXPORT KOVFatalErrorHandler KOVSetFatalErrorHandler(KOVFatalErrorHandler handler);
