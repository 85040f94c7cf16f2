#include "HostOptions.h"

#include <CLI/CLI.hpp>
#include <set>

#include "HostText.h"
#include "Scenarios.h"

namespace {
// The options of kovrtc-host itself; the networked core's are in NetworkOptions.h.
const KOVHostOptionForm kOwnOptions[] = {
    {"--plugin", true, false}, {"--session", true, false},     {"--user", true, false},
    {"--prefs", true, false},  {"--script", true, false},      {"--events", true, false},
    {"--demo", false, false},  {"--keep-going", false, false}, {"--no-error-copy", false, false},
    {"--help", false, false},
};

// The form of option `name` ("-h" is --help), or null for one kovrtc-host does not know.
const KOVHostOptionForm* FindForm(const std::string& name) {
  const std::string canonical = name == "-h" ? "--help" : name;
  for (const KOVHostOptionForm& form : kOwnOptions) {
    if (canonical == form.name) return &form;
  }
  for (const KOVHostOptionForm& form : KOVHostNetworkOptionForms()) {
    if (canonical == form.name) return &form;
  }
  return nullptr;
}

bool LooksLikeAnInteger(const std::string& text) {
  int ignored = 0;
  return KOVHostParseInt32(text, ignored);
}

// What CLI11 would get wrong or say obscurely, checked on the raw arguments first: the next
// option taken as a value, a value given to a flag, an option given twice.
bool CheckRawArguments(int argc, const char* const* argv, std::string& error) {
  std::set<std::string> seen;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    const size_t equals = name.find('=');
    const bool inline_value = name.rfind("--", 0) == 0 && equals != std::string::npos;
    if (inline_value) name.resize(equals);
    const KOVHostOptionForm* form = FindForm(name);
    if (!form) continue;  // CLI11 reports what it does not know
    const bool takesValue = form->takesValue;
    const std::string canonical = form->name;
    if (!form->repeatable && !seen.insert(canonical).second) {
      error = canonical + " is given more than once";
      return false;
    }
    if (takesValue && inline_value && equals + 1 == std::string(argv[i]).size()) {
      error = name + " needs a non-empty value";
      return false;
    }
    if (!takesValue && inline_value) {
      error = name + " takes no value";
      return false;
    }
    if (takesValue && !inline_value) {
      if (i + 1 >= argc) {
        error = name + " needs a value";
        return false;
      }
      const std::string next = argv[i + 1];
      const bool negativeSession = name == "--session" && LooksLikeAnInteger(next);
      if (!next.empty() && next[0] == '-' && next != "-" && !negativeSession) {
        error = name + " needs a value, and '" + KOVHostOneLine(next) +
                "' is not taken as one (write " + name + "=VALUE for a value starting with '-')";
        return false;
      }
      ++i;
    }
  }
  return true;
}

// What is read in another form than the options hold it.
struct Parsed {
  std::string session = "1";
  bool noErrorCopy = false;
};

// The options as CLI11 reads them. Their help is KOVHostUsage's, written out to fit 80
// columns; a test checks that it names every option declared here.
void Describe(CLI::App& app, KOVHostOptions& options, Parsed& parsed) {
  app.set_help_flag("-h,--help");
  app.add_option("--plugin", options.pluginPath);
  app.add_option("--session", parsed.session);
  app.add_option("--user", options.user);
  app.add_option("--prefs", options.prefsDir);
  app.add_option("--script", options.script);
  app.add_option("--events", options.eventsPath);
  app.add_flag("--demo", options.demo)->disable_flag_override();
  app.add_flag("--keep-going", options.keepGoing)->disable_flag_override();
  app.add_flag("--no-error-copy", parsed.noErrorCopy)->disable_flag_override();
  KOVHostDeclareNetworkOptions(app, options.network);
}

const char kUsage[] = R"(usage: kovrtc-host [OPTIONS]            commands from standard input
       kovrtc-host --script FILE [OPTIONS]  commands from FILE (- for standard input)
       kovrtc-host --demo [OPTIONS]     the guided demo

Loads the KOVRTCP2PImpl plug-in, creates a client for one RTC session on the in-process
P2P core (or, with --listen, on the networked core), and drives it. Every operation prints
its result, every event the plug-in raises prints on one line, and every error the module
or a host piece traces is shown on standard error. Commands are read one per line; at a
terminal with a prompt, line editing and history, elsewhere without a prompt. Events that
arrive between commands print at once. Type help for the commands.

Options (default in brackets):
  --demo             the guided demo: alice logs in, builds a buddy list, talks to bob,
                     sees carol come online, changes status and logs out, each step
                     shown as the command that does it
  --script FILE      run the commands in FILE, or - for standard input, then end
                     [standard input]
  --keep-going       in a script, run every line even after one failed [stop at the
                     first failed line]
  --session N        the RTC session identifier of the client; every event carries it [1]
  --user NAME        the local user's name, its peer's name on the P2P core [alice]
  --prefs DIR        where the buddy lists (and on the networked core the identity and
                     the known peers) live; a missing DIR is created when its parent
                     exists [$KOVRTC_PREFERENCES_DIR, else: for --demo a fresh temporary
                     directory removed at the end, for commands $XDG_CONFIG_HOME/kovrtc
                     or ~/.config/kovrtc]
  --events FILE      write every event, result and error as one JSON object per line to
                     FILE, created 0600 or emptied [no event log]
  --no-error-copy    do not show error traces on standard error [shown, one line each]
  --plugin PATH      the plug-in to load [$KOVRTC_PLUGIN, else the one built with this
                     program]
  --help, -h         this text

Environment:
  KOVRTC_PLUGIN           the plug-in, when --plugin is not given
  KOVRTC_PREFERENCES_DIR  the preference directory, when --prefs is not given
  KOVRTC_TRACE            where every trace line goes: stdout, stderr, or a file path
                          (appended to, created 0600) [nowhere]

Exit status:
  0  every command or demo step succeeded and no error was reported
  1  a command was rejected (a bad command or argument) or an operation answered a
     failure; a script stops at the first such line unless --keep-going
  2  bad usage, or the plug-in cannot be loaded
  3  the preference directory, the script or the event log cannot be used
  4  everything ran, but errors were reported on standard error (a failed save, an
     unreadable or damaged buddy list, ...)
)";
}  // namespace

bool KOVHostParseOptions(int argc, const char* const* argv, KOVHostOptions& options,
                         std::string& error) {
  if (!CheckRawArguments(argc, argv, error)) return false;
  CLI::App app("kovrtc-host", "kovrtc-host");
  Parsed parsed;
  Describe(app, options, parsed);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    options.help = true;
    return true;
  } catch (const CLI::ParseError& e) {
    error = e.what();
    return false;
  }
  options.copyErrorTraces = !parsed.noErrorCopy;
  if (!KOVHostParseInt32(parsed.session, options.sessionId)) {
    error = "--session needs a 32-bit integer, not '" + KOVHostOneLine(parsed.session) + "'";
    return false;
  }
  struct {
    const char* name;
    const std::string& value;
  } const texts[] = {{"--plugin", options.pluginPath},
                     {"--user", options.user},
                     {"--prefs", options.prefsDir},
                     {"--script", options.script},
                     {"--events", options.eventsPath}};
  for (const auto& text : texts) {
    if (app.count(text.name) && text.value.empty()) {
      error = std::string(text.name) + " needs a non-empty value";
      return false;
    }
  }
  if (!KOVIsUtf8(options.user)) {
    error = "--user needs a name in UTF-8";
    return false;
  }
  if (options.demo && !options.script.empty()) {
    error = "--demo and --script are two ways to run: choose one";
    return false;
  }
  if (options.demo && options.keepGoing) {
    error = "--keep-going does nothing with --demo, which always runs every step";
    return false;
  }
  if (!KOVHostFinishNetworkOptions(app, options.demo, options.network, error)) return false;
  if (options.demo) {
    for (const char* peer : KOVHostDemoPeers()) {
      if (options.user == peer) {
        error = "--user " + options.user + ": the demo's simulated peer " + peer +
                " has that name; choose another local name";
        return false;
      }
    }
  }
  return true;
}

std::string KOVHostUsage() {
  // The networked core's options go before the environment.
  std::string usage = kUsage;
  usage.insert(usage.find("\nEnvironment:"), "\n" + KOVHostNetworkUsage());
  return usage;
}

std::vector<std::string> KOVHostOptionFormNames() {
  std::vector<std::string> names;
  for (const KOVHostOptionForm& form : kOwnOptions) names.push_back(form.name);
  for (const KOVHostOptionForm& form : KOVHostNetworkOptionForms()) names.push_back(form.name);
  return names;
}

std::vector<std::string> KOVHostOptionNames() {
  CLI::App app;
  KOVHostOptions options;
  Parsed parsed;
  Describe(app, options, parsed);
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

std::string KOVHostPluginPath(const KOVHostOptions& options, const char* environmentValue,
                              const char* builtInPath) {
  if (!options.pluginPath.empty()) return options.pluginPath;
  if (environmentValue && *environmentValue) return environmentValue;
  return builtInPath ? builtInPath : "";
}
