/*
 * Declares the command line of kovrtc-host, reads it into KOVHostOptions and checks what the
 * parser alone cannot. Declare is the one place where options are described; parsing, the help
 * text and the list of option names each build a fresh parser from it, so they stay in step. After
 * a normal parse, the network values are checked first, then the user name for the networked core,
 * then clashes with the demo's peers. The plug-in path is settled separately, from the option, the
 * environment and a built-in path.
 */
#include "HostOptions.h"

#include "HostText.h"
#include "KOVText.h"
#include "OptionParser.h"
#include "Protocol/KOVP2PPeerName.h"
#include "Scenarios.h"

#ifndef KOVRTC_VERSION
#error "KOVRTC_VERSION is the project's version, given by the build"
#endif

namespace {
const char kUsage[] = R"(usage: kovrtc-host [OPTIONS]            commands from standard input
       kovrtc-host --script FILE [OPTIONS]  commands from FILE (- for standard input)
       kovrtc-host --demo [OPTIONS]     the guided demo
       kovrtc-host --dht-node --listen ADDR:PORT [OPTIONS]  a DHT bootstrap node alone
)";

const char kDescription[] =
    "Loads the KOVRTCP2PImpl plug-in, creates a client for one RTC session on the in-process "
    "P2P core (or, with --listen, on the networked core), and drives it. Every operation "
    "prints its result, every event the plug-in raises prints on one line, and every error the "
    "module or a host piece traces is shown on standard error. Commands are read one per line; "
    "at a terminal with a prompt, line editing and history, elsewhere without a prompt. Events "
    "that arrive between commands print at once. Type help for the commands.";

// The exit statuses and their order of weight repeat KOVHostExitCode in HostExitCodes.h; a change
// to one has to be made in the other.
const char kFooter[] = R"(Environment:
  KOVRTC_PLUGIN           the plug-in, when --plugin is not given
  KOVRTC_PREFERENCES_DIR  the preference directory, when --prefs is not given
  KOVRTC_PREFERENCES_ALLOW_SHARED_DIR  1: use a preference directory that another user
                          owns or others may write to (refused otherwise, status 3)
  XDG_STATE_HOME          where the default preference directory goes (kovrtc in it)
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
When two apply, the status is the first of 2, 3, 1, 4.
)";

// A CLI11 validator accepts by returning an empty string; any other text is the reason for
// refusing the value.
CLI::Validator Utf8Name() {
  return CLI::Validator(
      [](std::string& text) { return KOVIsUtf8(text) ? "" : "needs a name in UTF-8"; }, "");
}

// Every option of kovrtc-host, declared to `parser` and read into `options`.
void Declare(KOVHostOptionParser& parser, KOVHostOptions& options) {
  // The parser is bound to the fields of `options`, so a field changes only when Parse meets its
  // option.
  parser.Group("Options (default in brackets)");
  // Gathers the options that belong to running a client. KOVHostDeclareNetworkOptions receives
  // them at the end, so a new client option has to be added to `client.all` as well.
  KOVHostClientOptions client;
  client.demo = parser.Flag("--demo", options.demo,
                            "the guided demo: alice logs in, builds a buddy list, talks to bob, "
                            "sees carol come online, changes status and logs out, each step "
                            "shown as the command that does it");
  // In CLI11, `default_str` changes only the default shown in the help. The bound field keeps its
  // own value, so code that applies the default has to recognise an option that was not given. The
  // same holds for the other `default_str` calls below.
  CLI::Option* script = parser
                            .Value("--script", options.script, "FILE",
                                   "run the commands in FILE, or - for standard input, then end")
                            ->default_str("standard input");
  CLI::Option* keepGoing =
      parser.Flag("--keep-going", options.keepGoing,
                  "in a script, run every line even after one failed [stop at the first "
                  "failed line]");
  client.all = {
      client.demo,
      script,
      keepGoing,
      parser.Value("--session", options.sessionId, "N",
                   "the RTC session identifier of the client; every event carries it",
                   KOVHostOptionParser::Int32()),
      parser.Value("--user", options.user, "NAME",
                   "the local user's name, its peer's name on the P2P core", Utf8Name()),
      parser
          .Value("--prefs", options.prefsDir, "DIR",
                 "where the buddy lists (and on the networked core the identity and the known "
                 "peers) live; a missing DIR is created when its parent exists")
          ->default_str(
              "$KOVRTC_PREFERENCES_DIR, else: for --demo a fresh temporary directory removed "
              "at the end, for commands $XDG_STATE_HOME/kovrtc or ~/.local/state/kovrtc (or "
              "$XDG_CONFIG_HOME/kovrtc or ~/.config/kovrtc while that holds files)"),
      parser
          .Value("--events", options.eventsPath, "FILE",
                 "write every event, result and error as one JSON object per line to FILE, "
                 "created 0600 or emptied")
          ->default_str("no event log"),
      parser.Value("--plugin", options.pluginPath, "PATH", "the plug-in to load")
          ->default_str("$KOVRTC_PLUGIN, else the one built with this program"),
  };
  // Not a client's alone: the DHT node's errors are copied too.
  parser.Flag("--no-error-copy", options.copyErrorTraces,
              "do not show error traces on standard error [shown, one line each]", false);
  parser.HelpAndVersion(KOVHostVersionLine());
  // The exclusions need the option handles kept above, so they follow the declarations.
  parser.Excludes(client.demo, script, "--demo and --script are two ways to run: choose one");
  parser.Excludes(client.demo, keepGoing,
                  "--keep-going does nothing with --demo, which always runs every step");
  KOVHostDeclareNetworkOptions(parser, options.network, client);
}

// The parser with every declaration made, reading into `options`.
struct Declared {
  // The parser holds on to `options`, which therefore has to outlive this object. The member is
  // built from the three texts first, and the declarations are then made on it in the body.
  explicit Declared(KOVHostOptions& options) : parser(kUsage, kDescription, kFooter) {
    Declare(parser, options);
  }
  KOVHostOptionParser parser;
};
}  // namespace

bool KOVHostParseOptions(int argc, const char* const* argv, KOVHostOptions& options,
                         std::string& error) {
  Declared declared(options);
  // Help and version return true at once, before the checks below, so the caller must look at
  // `options.help` and `options.version` before it starts a run. On a refusal `options` may
  // already be partly filled.
  switch (declared.parser.Parse(argc, argv, error)) {
    case KOVHostOptionParser::Outcome::kHelp:
      options.help = true;
      return true;
    case KOVHostOptionParser::Outcome::kVersion:
      options.version = true;
      return true;
    case KOVHostOptionParser::Outcome::kRefused:
      return false;
    case KOVHostOptionParser::Outcome::kRun:
      break;
  }
  if (!KOVHostCheckNetworkValues(options.network, error)) return false;
  // The stricter name rules apply only with the network enabled; otherwise the UTF-8 check made
  // during parsing is the only one on the name's form.
  if (options.network.Enabled()) {
    if (const char* problem = KOVP2PPeerNameProblem(options.user)) {
      // The name is escaped because it may have been refused for the very control characters that
      // would garble the message.
      error = "--user \"" + KOVEscapedForTrace(options.user) + "\": on the networked core a name " +
              problem +
              "; it must be one a person can read (1 to 256 bytes, no control or "
              "invisible characters, no blank at either end)";
      return false;
    }
  }
  if (options.demo) {
    for (const char* peer : KOVHostDemoPeers()) {
      // Compares the text byte for byte, so a name that differs from a peer's only in case is
      // accepted.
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
  // Nothing is parsed here: the local options exist so that the parser has fields to bind to, and
  // they must live until the help text is made.
  KOVHostOptions options;
  return Declared(options).parser.Help();
}

std::vector<std::string> KOVHostOptionNames() {
  KOVHostOptions options;
  // The names come from the same declarations that parsing uses, so an option added in Declare
  // appears here without further work.
  return Declared(options).parser.Names();
}

std::string KOVHostVersionLine() { return std::string("kovrtc-host ") + KOVRTC_VERSION; }

std::string KOVHostPluginPath(const KOVHostOptions& options, const char* environmentValue,
                              const char* builtInPath) {
  // The option wins over the environment, and the environment over the built-in path. An empty
  // value counts as not given at the first two steps: with no --plugin and the variable set to "",
  // the built-in path is used. The result is empty when that is null too.
  if (!options.pluginPath.empty()) return options.pluginPath;
  if (environmentValue && *environmentValue) return environmentValue;
  return builtInPath ? builtInPath : "";
}
