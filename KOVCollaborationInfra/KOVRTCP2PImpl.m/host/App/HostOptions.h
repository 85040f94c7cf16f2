// kovrtc-host's command line, and where it looks for the plug-in.
#pragma once
#include <string>
#include <vector>

#include "HostExitCodes.h"
#include "NetworkOptions.h"

struct KOVHostOptions {
  std::string pluginPath;         // --plugin; empty when not given
  int sessionId = 1;              // --session
  bool demo = false;              // --demo
  std::string script;             // --script FILE, "-" for standard input; empty when not given
  bool keepGoing = false;         // --keep-going
  std::string user = "alice";     // --user: the local peer's name
  std::string prefsDir;           // --prefs; empty when not given
  std::string eventsPath;         // --events; empty when not given
  bool copyErrorTraces = true;    // cleared by --no-error-copy
  bool help = false;              // --help
  bool version = false;           // --version
  KOVHostNetworkOptions network;  // --listen and the other options of the networked core
};

// Reads argv[1..argc-1] into `options` ("--name value" or "--name=value"). True on success.
// False for an unknown option or argument, a missing or empty value (an option is never
// taken as the value of the one before it), a value given to a flag, an option given twice
// (only --peer and --dht-bootstrap may be), a value out of its range, options that do nothing
// together or one missing what it needs (HostOptions.cpp and NetworkOptions.cpp declare each
// rule), or a --user taken by a simulated peer of the demo. `error` then says which in one
// line, and `options` is not to be used. With --help or --version only that field is set.
bool KOVHostParseOptions(int argc, const char* const* argv, KOVHostOptions& options,
                         std::string& error);

// The --help text, made from the declarations, ending in a newline: every option with its
// default, the environment variables and the exit status.
std::string KOVHostUsage();

// The long names of every declared option ("--demo", ...).
std::vector<std::string> KOVHostOptionNames();

// The version --version prints ("kovrtc-host 0.4.0"), the project's.
std::string KOVHostVersionLine();

// The plug-in to load: --plugin when given, else `environmentValue` (KOVRTC_PLUGIN) when set
// and not empty, else `builtInPath` (KOVHostBuiltInPlugin).
std::string KOVHostPluginPath(const KOVHostOptions& options, const char* environmentValue,
                              const char* builtInPath);
