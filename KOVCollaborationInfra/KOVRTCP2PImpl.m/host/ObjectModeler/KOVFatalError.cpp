/*
 * Routes fatal errors to one process-wide handler held in an atomic, so it can be replaced while
 * other threads report; null is stored as the default handler, so the pointer called is never
 * null.
 */
#include "KOVFatalError.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
void DefaultHandler(const char* text, const char* file, int line) {
  std::fprintf(stderr, "fatal error: %s (%s:%d)\n", text ? text : "", file ? file : "", line);
  std::abort();
}
std::atomic<KOVFatalErrorHandler> gHandler{DefaultHandler};
}  // namespace

void KOVFatalErrorSimple(const char* text, const char* file, int line) {
  gHandler.load()(text, file, line);
}

KOVFatalErrorHandler KOVSetFatalErrorHandler(KOVFatalErrorHandler handler) {
  return gHandler.exchange(handler ? handler : DefaultHandler);
}
