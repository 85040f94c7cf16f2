// kovrtc-host: loads the KOVRTCP2PImpl plug-in as the platform's host does, creates one
// client and drives it with commands (typed, or from a script) or the guided demo, printing
// every result and event, and every error the module or a host piece traces.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "CommandRunner.h"
#include "DhtNodeMode.h"
#include "EndingSignals.h"
#include "ErrorTraces.h"
#include "EventLog.h"
#include "HostOptions.h"
#include "HostReport.h"
#include "HostText.h"
#include "InProcessCore.h"
#include "KOVFatalError.h"
#include "KOVRTCTraceTarget.h"
#include "KOVSysPreferenceRepository.h"
#include "NetworkCore.h"
#include "PluginLoader.h"
#include "Scenarios.h"
#include "StorageDirectory.h"
#include "TerminalInput.h"

namespace {
const char kPrompt[] = "kovrtc> ";

int Fail(int code, const std::string& message) {
  std::cerr << "kovrtc-host: " << KOVHostOneLine(message) << '\n';
  return code;
}

// A fatal error ends the process without unwinding (the default handler aborts): while this
// lives, what waits in the report's batches is written before the handler it replaced runs.
// No fatal error can come while the batches are locked: they call nothing outside them.
class FlushedBeforeFatalErrors {
 public:
  explicit FlushedBeforeFatalErrors(KOVHostReport& report) {
    report_ = &report;
    previous_ = KOVSetFatalErrorHandler(&Handle);
  }
  ~FlushedBeforeFatalErrors() {
    KOVSetFatalErrorHandler(previous_);
    report_ = nullptr;
  }
  FlushedBeforeFatalErrors(const FlushedBeforeFatalErrors&) = delete;
  FlushedBeforeFatalErrors& operator=(const FlushedBeforeFatalErrors&) = delete;

 private:
  static void Handle(const char* text, const char* file, int line) {
    if (KOVHostReport* report = report_.load()) report->Flush();
    previous_(text, file, line);
  }
  static inline std::atomic<KOVHostReport*> report_{nullptr};
  static inline KOVFatalErrorHandler previous_ = nullptr;
};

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
  if (options.help || options.version) {
    std::cout << (options.help ? KOVHostUsage() : KOVHostVersionLine() + '\n');
    return kKOVHostAllSucceeded;
  }
  if (options.network.dhtNode) return KOVHostRunDhtNode(options.network, options.copyErrorTraces);
  const bool fromStandardInput = !options.demo && (options.script.empty() || options.script == "-");
  const bool atPrompt = fromStandardInput && ::isatty(STDIN_FILENO);
  if (atPrompt && options.keepGoing) {
    return Fail(kKOVHostBadUsage, "--keep-going does nothing at a prompt, which always goes on");
  }

  // Before any thread starts, so that every thread leaves these signals to this one.
  KOVHostEndingSignals ending(options.demo ? std::vector<int>{SIGTERM, SIGHUP, SIGINT}
                                           : std::vector<int>{SIGTERM, SIGHUP});

  // A trace file that cannot be opened is said now, before anything else is printed.
  KOVRTCTraceTarget::FromEnvironment();

  // In the order of weight of the exit status (HostExitCodes.h): the plug-in (2) first,
  // then what the run needs to start (3). The plug-in stays loaded to the end; its client,
  // made once the report and the core exist, is released before them.
  const std::string path = KOVHostPluginPath(options, std::getenv("KOVRTC_PLUGIN"),
                                             KOVHostBuiltInPlugin(KOVHostRunningProgram()).c_str());
  const auto pluginRefused = [&path](const std::string& why) {
    return Fail(kKOVHostBadUsage, "cannot load the plug-in '" + path + "': " + why);
  };
  KOVHostPlugin plugin;
  if (path.empty()) return pluginRefused("no path given");
  if (!plugin.Open(path, error)) return pluginRefused(error);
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
                                    : KOVHostStorageDirectory::Fallback::State,
                       error)) {
    return Fail(kKOVHostCannotStart, error);
  }

  KOVHostReport report(std::cout, std::cerr, &log);
  report.CopyErrorTraces(options.copyErrorTraces);
  report.ShowLineNumbers(!atPrompt && !options.demo);
  if (options.network.Enabled()) report.SkipErrorCopies(KOVHostNetworkCore::TraceShownAsNotice);
  KOVHostErrorTraces traces([&report](const std::string& line) { report.ErrorTrace(line); });
  FlushedBeforeFatalErrors flushedBeforeFatalErrors(report);

  // The commands know the core only as a KOVHostCore.
  std::unique_ptr<KOVHostCore> core;
  KOVHostNetworkCore* networkCore = nullptr;  // the same core, when it is the networked one
  if (options.network.Enabled()) {
    if (!KOVHostReadTurnSecret(options.network, error)) return Fail(kKOVHostCannotStart, error);
    const std::string& directory = storage.Path();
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
  if (!plugin.CreateClient(options.sessionId, error)) return pluginRefused(error);
  report.Say("plug-in " + path + ", session " + std::to_string(options.sessionId));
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
      failed = KOVHostRunDemo(KOVHostDemoSteps(), runner, report,
                              [&ending] { return ending.Pending(); });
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
      input->SetStop(ending.Descriptor());
      failed = KOVHostRunLines(*input, runner, *core, report, options.keepGoing || atPrompt);
    }
    const std::string signal = ending.Take();
    if (!signal.empty()) {
      // The demo's temporary directory goes on every ending: it keeps the signals to the end.
      report.Notice(signal + (options.demo ? ": the demo ends here"
                                           : ": ending as quit does (a second one ends at once)"));
      if (!options.demo) {
        // A second signal ends the process where it is, without unwinding: from here on
        // every line is written as it is made, so that none waits in a batch then.
        report.WriteThrough();
        ending.Release();
      }
    }
    // The client holds the core's peer and is subscribed to its notifier: it goes first.
    if (networkCore) networkCore->Follow(nullptr);
    plugin.ReleaseClient();
    runner.Finish();  // what the core says as it ends (messages a peer never had, say)
  }
  report.Flush();
  return KOVHostRunStatus(failed, report.ErrorCount());
}
