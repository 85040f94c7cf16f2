// kovrtc-host: loads the KOVRTCP2PImpl plug-in as the platform's host does, drives one
// client and prints every result and event.
#include <cstdlib>
#include <iostream>
#include <string>

#include "EventPrinter.h"
#include "HostOptions.h"
#include "KOVSysPreferenceRepository.h"
#include "PluginLoader.h"
#include "Scenarios.h"

#ifndef KOVRTC_DEFAULT_PLUGIN
#define KOVRTC_DEFAULT_PLUGIN ""
#endif

int main(int argc, char** argv) {
  KOVHostOptions options;
  std::string error;
  if (!KOVHostParseOptions(argc, argv, options, error)) {
    std::cerr << "kovrtc-host: " << error << "\n\n" << KOVHostUsage();
    return 2;
  }
  if (options.help) {
    std::cout << KOVHostUsage();
    return 0;
  }

  const std::string path =
      KOVHostPluginPath(options, std::getenv("KOVRTC_PLUGIN"), KOVRTC_DEFAULT_PLUGIN);
  KOVHostPlugin plugin;
  if (path.empty() || !plugin.Load(path, options.sessionId, error)) {
    std::cerr << "kovrtc-host: cannot load the plug-in '" << path
              << "': " << (path.empty() ? "no path given" : error) << '\n';
    return 2;
  }
  std::cout << "plug-in " << path << ", session " << options.sessionId << '\n';

  KOVHostEventPrinter printer(std::cout);
  if (options.demo) {
    KOVHostDemoOptions demo;
    demo.user = options.user;
    demo.prefsDir = options.prefsDir;
    return KOVHostRunDemo(plugin, demo, std::cout, std::cerr);
  }
  if (!options.prefsDir.empty()) KOVSysPreferenceRepository::SetStorageDirectory(options.prefsDir);
  KOVHostRunOperationsWithoutPeer(*plugin.Client(), std::cout);
  return 0;
}
