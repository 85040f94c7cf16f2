// kovrtc-host: loads the KOVRTCP2PImpl plug-in as the platform's host does, creates one
// client and drives it with commands (typed, or from a script) or the guided demo, printing
// every result and event, and every error the module or a host piece traces.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "CommandRunner.h"
#include "DhtNodeMode.h"
#include "ErrorTraces.h"
#include "EventLog.h"
#include "HostOptions.h"
#include "HostReport.h"
#include "HostText.h"
#include "InProcessCore.h"
#include "KOVRTCTraceTarget.h"
#include "KOVSysPreferenceRepository.h"
#include "NetworkCore.h"
#include "PluginLoader.h"
#include "Scenarios.h"
#include "StorageDirectory.h"
#include "TerminalInput.h"

#ifndef KOVRTC_DEFAULT_PLUGIN
#define KOVRTC_DEFAULT_PLUGIN ""
#endif

namespace {
const char kPrompt[] = "kovrtc> ";

int Fail(int code, const std::string& message) {
  std::cerr << "kovrtc-host: " << KOVHostOneLine(message) << '\n';
  return code;
}

// Closes a script file that main opened.
struct ScriptFile {
  int fd = STDIN_FILENO;
  ~ScriptFile() {
    if (fd != STDIN_FILENO) ::close(fd);
  }
};
}  // namespace

int main(int argc, char** argv) {
  KOVHostOptions options;
  std::string error;
  if (!KOVHostParseOptions(argc, argv, options, error)) {
    Fail(kKOVHostBadUsage, error);
    std::cerr << "(kovrtc-host --help lists the options)\n";
    return kKOVHostBadUsage;
  }
  if (options.help) {
    std::cout << KOVHostUsage();
    return kKOVHostAllSucceeded;
  }
  if (options.network.dhtNode) return KOVHostRunDhtNode(options.network, options.copyErrorTraces);
  const bool fromStandardInput = !options.demo && (options.script.empty() || options.script == "-");
  const bool atPrompt = fromStandardInput && ::isatty(STDIN_FILENO);
  if (atPrompt && options.keepGoing) {
    return Fail(kKOVHostBadUsage, "--keep-going does nothing at a prompt, which always goes on");
  }

  // A trace file that cannot be opened is said now, before anything else is printed.
  KOVRTCTraceTarget::FromEnvironment();

  KOVHostEventLog log;
  if (!options.eventsPath.empty() && !log.Open(options.eventsPath, error)) {
    return Fail(kKOVHostCannotStart,
                "cannot open the event log " + options.eventsPath + ": " + error);
  }
  ScriptFile script;
  if (!fromStandardInput && !options.demo) {
    script.fd = ::open(options.script.c_str(), O_RDONLY | O_CLOEXEC);
    if (script.fd < 0) {
      const std::string reason = std::strerror(errno);
      script.fd = STDIN_FILENO;
      return Fail(kKOVHostCannotStart, "cannot open the script " + options.script + ": " + reason);
    }
  }
  KOVHostStorageDirectory storage;
  if (!storage.Prepare(options.prefsDir, std::getenv("KOVRTC_PREFERENCES_DIR"),
                       options.demo ? KOVHostStorageDirectory::Fallback::Temporary
                                    : KOVHostStorageDirectory::Fallback::Library,
                       error)) {
    return Fail(kKOVHostCannotStart, error);
  }

  // Declared before the plug-in, so that they outlive the client it holds.
  KOVHostReport report(std::cout, std::cerr, &log);
  report.CopyErrorTraces(options.copyErrorTraces);
  report.ShowLineNumbers(!atPrompt && !options.demo);
  if (options.network.Enabled()) report.SkipErrorCopies(KOVHostNetworkCore::TraceShownAsNotice);
  KOVHostErrorTraces traces([&report](const std::string& line) { report.ErrorTrace(line); });

  // The commands know the core only as a KOVHostCore. Made before the plug-in, whose client
  // holds the core's peer: the client goes first.
  std::unique_ptr<KOVHostCore> core;
  KOVHostNetworkCore* networkCore = nullptr;  // the same core, when it is the networked one
  if (options.network.Enabled()) {
    const std::string directory = storage.Resolved();
    std::unique_ptr<KOVHostNetworkCore> network =
        KOVHostMakeNetworkCore(options.network, options.user, directory);
    if (!network->Start()) {
      return Fail(kKOVHostCannotStart, "the identity of " +
                                           KOVHostQuote(KOVStringOfUtf8(options.user)) + " in " +
                                           directory + " cannot be used (see above)");
    }
    networkCore = network.get();
    core = std::move(network);
  } else {
    core = std::make_unique<KOVHostInProcessCore>(options.user);
  }

  const std::string path =
      KOVHostPluginPath(options, std::getenv("KOVRTC_PLUGIN"), KOVRTC_DEFAULT_PLUGIN);
  KOVHostPlugin plugin;
  if (path.empty() || !plugin.Load(path, options.sessionId, error)) {
    return Fail(kKOVHostBadUsage, "cannot load the plug-in '" + path +
                                      "': " + (path.empty() ? "no path given" : error));
  }
  std::cout << "plug-in " << path << ", session " << options.sessionId << '\n';
  KOVSysPreferenceRepository::SetStorageDirectory(storage.Path());

  int failed = 0;
  {
    core->Install();
    if (networkCore) networkCore->Follow(plugin.Client());  // the names the DHT looks for
    KOVHostCommandRunner runner(KOVHostCommandContext{plugin.Client(), core.get()}, report);
    const std::string where = "local peer " + KOVHostQuote(KOVStringOfUtf8(options.user)) + " on " +
                              core->Description() + "; preferences in " + storage.Describe();
    if (options.demo) {
      report.Say("-- " + where);
      failed = KOVHostRunDemo(KOVHostDemoSteps(), runner, report);
    } else {
      report.Say(where);
      runner.Deliver();  // what the core tells at the start (the networked core's identity)
      std::unique_ptr<KOVHostLineInput> input;
      if (atPrompt) {
        KOVHostUseUtf8Locale();
        report.Say("type help for the commands, quit or Ctrl-D to end");
        input = std::make_unique<KOVHostTerminalInput>(kPrompt);
      } else {
        input = std::make_unique<KOVHostStreamInput>(script.fd);
      }
      failed = KOVHostRunLines(*input, runner, *core, report, options.keepGoing || atPrompt);
    }
    // The client holds the core's peer and is subscribed to its notifier: it goes first.
    if (networkCore) networkCore->Follow(nullptr);
    plugin.ReleaseClient();
  }
  report.Flush();
  if (failed > 0) return kKOVHostLineFailed;
  return report.ErrorCount() > 0 ? kKOVHostErrorsReported : kKOVHostAllSucceeded;
}
