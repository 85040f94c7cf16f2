// The main of every benchmark program: counts events from the start and ends the shared
// environments before the process's statics go.
#include <benchmark/benchmark.h>

#include "Environments.h"
#include "EventCount.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  StartCountingEvents();
  benchmark::RunSpecifiedBenchmarks();
  EndSession();
  EndBaseline();
  benchmark::Shutdown();
  return 0;
}
