// What every benchmark reports beside its time: the operations one iteration performs (the
// report divides the time by it) and a check that the events raised are the ones expected, so
// that a case or baseline that silently stops working cannot pass for a fast one.
#pragma once
#include <benchmark/benchmark.h>

#include <string>

#include "EventCount.h"

// One iteration performs `ops` operations of the row (births, sends, calls...).
inline void ReportOps(benchmark::State& state, int ops) {
  state.counters["ops"] = benchmark::Counter(ops);
}

// Counts the events raised from construction to Check().
class ExpectEvents {
 public:
  ExpectEvents() : start_(EventsDispatched()) {}
  // Fails the run unless exactly `perIteration` events per iteration were raised.
  void Check(benchmark::State& state, long long perIteration) const {
    const long long raised = EventsDispatched() - start_;
    const long long expected = perIteration * static_cast<long long>(state.iterations());
    if (raised != expected) {
      state.SkipWithError(
          ("raised " + std::to_string(raised) + " events, expected " + std::to_string(expected))
              .c_str());
    }
  }

 private:
  long long start_;
};
