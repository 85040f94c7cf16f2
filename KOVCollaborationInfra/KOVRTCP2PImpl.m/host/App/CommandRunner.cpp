#include "CommandRunner.h"

#include "CommandWords.h"
#include "HostText.h"

namespace {
// A subscriber that queues a notification for each one it gets would keep delivery going for
// ever; what is still queued after this many rounds waits for the next command.
constexpr int kMaxDeliveryRounds = 16;
}  // namespace

KOVHostCommandRunner::KOVHostCommandRunner(KOVHostCommandContext context, KOVHostReport& report)
    : context_(context), report_(report) {}

KOVHostCommandRunner::Outcome KOVHostCommandRunner::Reject(const std::string& command,
                                                           const std::string& message) {
  report_.Rejected(command, message);
  return Outcome::Rejected;
}

KOVHostCommandRunner::Outcome KOVHostCommandRunner::RunLine(int number, const std::string& line) {
  // What happens between two lines (a wake-up's events, another thread's error trace)
  // belongs to no line; what the line printed is out before the next prompt or line.
  struct LineScope {
    KOVHostReport& report;
    ~LineScope() {
      report.Flush();
      report.SetLine(0);
    }
  } scope{report_};
  report_.SetLine(number);
  std::vector<std::string> words;
  std::string error;
  if (!KOVHostSplitWords(line, words, error)) return Reject("", "cannot read the line: " + error);
  if (words.empty()) return Outcome::Nothing;

  const std::string& name = words[0];
  if (name == "quit" || name == "exit") {
    if (words.size() > 1) return Reject(name, name + ": takes no arguments");
    return Outcome::Quit;
  }
  if (name == "help") {
    if (words.size() > 2) return Reject(name, "help: too many arguments (usage: help [COMMAND])");
    if (words.size() == 2 && !KOVHostFindCommand(words[1]) && words[1] != "help" &&
        words[1] != "quit" && words[1] != "exit") {
      return Reject(name, "help: unknown command " + KOVHostOneLine(words[1]));
    }
    Help(words);
    return Outcome::Nothing;
  }

  const KOVHostCommand* command = KOVHostFindCommand(name);
  if (!command) {
    return Reject(name, "unknown command '" + KOVHostOneLine(name) + "' (help lists them)");
  }
  if (command->simulated && !context_.core->Simulation()) {
    return Reject(name, name + ": only simulated peers do this, and " +
                            context_.core->Description() + " has none");
  }
  KOVHostArgs args;
  if (!KOVHostReadArgs(*command, std::vector<std::string>(words.begin() + 1, words.end()), args,
                       error)) {
    return Reject(name, name + ": " + error);
  }

  const KOVHostCall call = command->prepare(args, context_);
  const HRESULT hr = call.run();
  report_.Result(name, call.operation, call.position, hr);
  if (FAILED(hr) && command->explainFailure) {
    const std::string why = command->explainFailure(args, context_);
    if (!why.empty()) report_.Notice(name + ": " + why);
  }
  Deliver();
  return FAILED(hr) ? Outcome::Failed : Outcome::Done;
}

void KOVHostCommandRunner::Deliver() {
  report_.ShowDeferredErrors();
  for (int round = 0; round < kMaxDeliveryRounds; ++round) {
    if (context_.core->DeliverPending() == 0) break;
  }
  ReportNotices();
  if (KOVHostSimulation* peers = context_.core->Simulation()) {
    for (const KOVHostPeerReceived& received : peers->TakeReceived()) report_.Received(received);
  }
  report_.Flush();
  // Written: what was delivered may be forgotten by those who sent it.
  context_.core->Acknowledge();
}

void KOVHostCommandRunner::Finish() {
  context_.core->Stop();
  ReportNotices();
  report_.Flush();
}

void KOVHostCommandRunner::ReportNotices() {
  for (KOVHostCoreNotice& notice : context_.core->TakeNotices()) {
    if (notice.what == "refused" || notice.what == "refused-by") {
      std::string key = notice.what;
      for (const auto& field : notice.fields) {
        if (field.first == "name" || field.first == "fingerprint" || field.first == "reason") {
          key += '\0' + field.second;
        }
      }
      notice.shown = refusalsSaid_.insert(key).second;
    }
    report_.Network(notice);
  }
}

void KOVHostCommandRunner::Help(const std::vector<std::string>& words) {
  // RunLine has checked the words, so there are one or two here, and a second one is a known name.
  if (words.size() == 1) {
    for (const std::string& line : KOVHostHelpLines(context_.core->Simulation() != nullptr)) {
      report_.Say(line);
    }
    return;
  }
  if (const KOVHostCommand* command = KOVHostFindCommand(words[1])) {
    report_.Say(KOVHostCommandUsage(*command));
    report_.Say(std::string("  ") + command->summary);
  } else if (words[1] == "help") {
    report_.Say("help [COMMAND]\n  every command with its arguments, or one command");
  } else {
    report_.Say(words[1] + "\n  end the session (also at the end of the input)");
  }
}

int KOVHostRunLines(KOVHostLineInput& input, KOVHostCommandRunner& runner, KOVHostCore& core,
                    KOVHostReport& report, bool keepGoing) {
  input.SetWake({core.WakeDescriptor(), report.WakeDescriptor()}, [&core, &runner] {
    // Cleared before delivering: a wake-up that arrives during Deliver() then stays set and is
    // handled next, where clearing afterwards would lose it.
    core.ClearWake();
    runner.Deliver();
  });
  int failed = 0;
  int number = 0;
  std::string line;
  while (input.Next(line)) {
    // Blank lines and comments count too, so the number matches the line's place in the input.
    const KOVHostCommandRunner::Outcome outcome = runner.RunLine(++number, line);
    if (outcome == KOVHostCommandRunner::Outcome::Quit) break;
    if (outcome != KOVHostCommandRunner::Outcome::Failed &&
        outcome != KOVHostCommandRunner::Outcome::Rejected) {
      continue;
    }
    ++failed;
    if (!keepGoing) {
      report.Notice("stopped after line " + std::to_string(number) +
                    " failed (--keep-going runs every line)");
      break;
    }
  }
  // The callback refers to the core and the runner, so it is taken off before the input can
  // outlive them.
  input.SetWake({}, nullptr);
  // Next() also ends the loop when reading fails, so the error is asked for here; two failed lines
  // and a read error return 3.
  if (!input.Error().empty()) {
    report.HostError(input.Error());
    ++failed;
  }
  return failed;
}
