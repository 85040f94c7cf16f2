/*
 * Adds one subscriber that bumps a relaxed atomic total per event; the flag prevents a second,
 * which would count everything twice.
 */
#include "EventCount.h"

#include <atomic>

#include "KOVRTCEventMessage.h"

namespace {
std::atomic<long long> gEvents{0};
bool gCounting = false;
}  // namespace

void StartCountingEvents() {
  if (gCounting) return;
  gCounting = true;
  KOVRTCEventMsgDispatcher::AddSubscriber(
      [](KOVRTCEventMessage*) { gEvents.fetch_add(1, std::memory_order_relaxed); });
}

long long EventsDispatched() { return gEvents.load(std::memory_order_relaxed); }
