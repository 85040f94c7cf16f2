// The guided demo: a fixed session of commands on the in-process core, shown with each
// command before its results and events, so that it also teaches the command mode.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "CommandRunner.h"
#include "HostReport.h"

// The names of the demo's simulated peers; the local user may not take one.
const std::vector<const char*>& KOVHostDemoPeers();

struct KOVHostDemoStep {
  std::string heading;             // printed as "-- heading"
  std::vector<std::string> lines;  // commands, each printed as "> line" before it runs
};

// The demo's steps: bob online before the login, a buddy list "friends" with bob and carol,
// carol coming online, a user lookup and the buddy list, a message each way, both status
// changes, the logout.
std::vector<KOVHostDemoStep> KOVHostDemoSteps();

// Runs every step and line through `runner`, numbering lines from 1; a failing line is
// reported and the demo goes on. Before each line it asks `stop`: true ends the demo there.
// Returns how many lines failed or were rejected.
int KOVHostRunDemo(const std::vector<KOVHostDemoStep>& steps, KOVHostCommandRunner& runner,
                   KOVHostReport& report, const std::function<bool()>& stop);
