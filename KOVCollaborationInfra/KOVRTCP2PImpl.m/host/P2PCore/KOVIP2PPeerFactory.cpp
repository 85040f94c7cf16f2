/*
 * Holds one process-wide peer pointer and its reference behind a single mutex; a replaced or
 * cleared peer is released only after the lock is dropped, so a destructor run by that release can
 * call the factory again.
 */
#include <mutex>

#include "KOVIP2PPeer.h"

namespace {
std::mutex& FactoryMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
KOVIP2PPeer*& Installed() {
  static KOVIP2PPeer* peer = nullptr;
  return peer;
}
}  // namespace

KOVIP2PPeer* KOVIP2PPeerFactory::GetLocalPeer() {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  KOVIP2PPeer* peer = Installed();
  if (peer) peer->AddRef();
  return peer;
}

bool KOVIP2PPeerFactory::IsLocalPeer(const KOVIP2PPeer* peer) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  return Installed() == peer;
}

void KOVIP2PPeerFactory::ClearLocalPeerIf(const KOVIP2PPeer* peer) {
  KOVIP2PPeer* previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    if (Installed() != peer) return;
    previous = Installed();
    Installed() = nullptr;
  }
  if (previous) previous->Release();
}

void KOVIP2PPeerFactory::SetLocalPeer(KOVIP2PPeer* peer) {
  KOVIP2PPeer* previous;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    // The new reference is taken before the old one is released, so reinstalling the installed
    // peer cannot drop its count to zero in between.
    if (peer) peer->AddRef();
    previous = Installed();
    Installed() = peer;
  }
  if (previous) previous->Release();
}
