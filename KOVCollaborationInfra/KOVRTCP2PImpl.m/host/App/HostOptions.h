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
  KOVHostNetworkOptions network;  // --listen and the other options of the networked core
};

// Reads argv[1..argc-1] into `options` ("--name value" or "--name=value"). True on success.
// False for an unknown option or argument, a missing or empty value (an option is never
// taken as the value of the one before it: a value starting with "-" needs the "=" form), a
// value given to a flag, an option given twice, a session identifier that is not a 32-bit
// decimal integer, a --user that is not UTF-8, options that do nothing together (--demo
// with --script, --keep-going or --listen; --user taken by a simulated peer of the demo), or
// a networked core option that is wrong (KOVHostFinishNetworkOptions). `error` then says
// which, and `options` is not to be used. Only --peer and --dht-bootstrap may be given more
// than once.
bool KOVHostParseOptions(int argc, const char* const* argv, KOVHostOptions& options,
                         std::string& error);

// The --help text, ending in a newline: every option with its default, the environment
// variables and the exit status.
std::string KOVHostUsage();

// The long names of the options the parser knows ("--demo", ...), for checking the usage.
std::vector<std::string> KOVHostOptionNames();
// The long names of the options the checks before the parser know (their tables of forms): the
// same as KOVHostOptionNames, or an option escapes those checks.
std::vector<std::string> KOVHostOptionFormNames();

// The plug-in to load: --plugin when given, else `environmentValue` (KOVRTC_PLUGIN) when set
// and not empty, else `builtInPath` (the plug-in of the build that made kovrtc-host).
std::string KOVHostPluginPath(const KOVHostOptions& options, const char* environmentValue,
                              const char* builtInPath);
