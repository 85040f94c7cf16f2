// Counts the events dispatched to the RTC layer, as a host that receives them would, so that
// every benchmark can check that its case and its baseline raised what they should.
#pragma once

// Starts counting (once per process; later calls do nothing).
void StartCountingEvents();
// Events dispatched since counting started.
long long EventsDispatched();
