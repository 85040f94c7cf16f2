#include "HostOptions.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {
// Decimal, optionally signed, nothing around it: strtol alone would skip leading spaces.
bool ParseSessionId(const std::string& text, int& out) {
  const size_t digits = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (text.size() <= digits || !std::isdigit(static_cast<unsigned char>(text[digits])))
    return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) return false;
  out = static_cast<int>(value);
  return true;
}
}  // namespace

bool KOVHostParseOptions(int argc, const char* const* argv, KOVHostOptions& options,
                         std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    bool hasValue = false;
    const size_t equals = name.find('=');
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      hasValue = true;
    }

    if (name == "--demo" || name == "--help" || name == "-h") {
      if (hasValue) {
        error = name + " takes no value";
        return false;
      }
      (name == "--demo" ? options.demo : options.help) = true;
      continue;
    }
    if (name != "--plugin" && name != "--session" && name != "--user" && name != "--prefs") {
      error = "unknown option '" + std::string(argv[i]) + "'";
      return false;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        error = name + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (value.empty()) {
      error = name + " needs a non-empty value";
      return false;
    }
    if (name == "--plugin") {
      options.pluginPath = value;
    } else if (name == "--session") {
      if (!ParseSessionId(value, options.sessionId)) {
        error = "--session needs a 32-bit integer, not '" + value + "'";
        return false;
      }
    } else if (name == "--user") {
      options.user = value;
    } else {
      options.prefsDir = value;
    }
  }
  return true;
}

std::string KOVHostUsage() {
  return "usage: kovrtc-host [--plugin PATH] [--session N] [--prefs DIR]\n"
         "       kovrtc-host --demo [--plugin PATH] [--session N] [--user NAME] [--prefs DIR]\n"
         "       kovrtc-host --help\n"
         "\n"
         "Loads the KOVRTCP2PImpl plug-in, creates a client for session N (default 1) and\n"
         "prints every operation's result code and every event the plug-in raises.\n"
         "\n"
         "  (no mode)      call the operations that need no peer\n"
         "  --demo         a scripted session on the in-process P2P core: the local peer\n"
         "                 NAME (default alice) logs in, builds a buddy list, talks to bob,\n"
         "                 sees carol come online, changes status and logs out\n"
         "  --plugin PATH  the plug-in to load; default $KOVRTC_PLUGIN, else the one built\n"
         "                 with this program\n"
         "  --prefs DIR    where preference repositories live; the demo uses a fresh\n"
         "                 temporary directory, removed at the end, when not given\n"
         "\n"
         "Exit status: 0 done, 1 the demo could not set up, 2 bad usage or the plug-in\n"
         "cannot be loaded.\n";
}

std::string KOVHostPluginPath(const KOVHostOptions& options, const char* environmentValue,
                              const char* builtInPath) {
  if (!options.pluginPath.empty()) return options.pluginPath;
  if (environmentValue && *environmentValue) return environmentValue;
  return builtInPath ? builtInPath : "";
}
