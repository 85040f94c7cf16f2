// kovrtc-host's command line, and where it looks for the plug-in.
#pragma once
#include <string>

struct KOVHostOptions {
  std::string pluginPath;      // --plugin; empty when not given
  int sessionId = 1;           // --session
  bool demo = false;           // --demo
  bool help = false;           // --help
  std::string user = "alice";  // --user: the local peer's name in the demo
  std::string prefsDir;        // --prefs; empty when not given
};

// Reads argv[1..argc-1] into `options` (each option as "--name value" or "--name=value").
// True on success. False for an unknown option, a missing or empty value, or a session
// identifier that is not a 32-bit integer: `error` then names the argument, and `options`
// holds what was read before it.
bool KOVHostParseOptions(int argc, const char* const* argv, KOVHostOptions& options,
                         std::string& error);

// The usage text, ending in a newline.
std::string KOVHostUsage();

// The plug-in to load: --plugin when given, else `environmentValue` (KOVRTC_PLUGIN) when set
// and not empty, else `builtInPath` (the plug-in of the build that made kovrtc-host).
std::string KOVHostPluginPath(const KOVHostOptions& options, const char* environmentValue,
                              const char* builtInPath);
