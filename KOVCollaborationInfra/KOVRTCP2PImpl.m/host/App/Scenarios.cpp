/*
 * Holds the demo's script as data and plays it through a command runner, one line after another.
 * Each line is echoed before it runs, so that its results appear below it.
 */
#include "Scenarios.h"

const std::vector<const char*>& KOVHostDemoPeers() {
  static const std::vector<const char*> peers = {"bob", "carol"};
  return peers;
}

std::vector<KOVHostDemoStep> KOVHostDemoSteps() {
  return {
      {"bob is online before the login", {"peer-appear bob available 'at my desk'"}},
      {"log in", {"login"}},
      {"buddy list: group \"friends\" with bob and carol",
       {"add-group friends", "add-users friends bob carol"}},
      {"carol comes online", {"peer-appear carol away 'on the train'"}},
      {"look users up and request the buddy list", {"find-users O", "buddy-list"}},
      {"message to bob, and his answer",
       {"send bob 'Hi bob, lunch?'", "peer-send bob $'Sure \"at noon\"\\n-- bob'"}},
      {"status changes", {"status away 'back in 5'", "peer-status bob busy 'in a meeting'"}},
      {"log out", {"logout"}},
  };
}

int KOVHostRunDemo(const std::vector<KOVHostDemoStep>& steps, KOVHostCommandRunner& runner,
                   KOVHostReport& report, const std::function<bool()>& stop) {
  int failed = 0;
  int number = 0;
  for (const KOVHostDemoStep& step : steps) {
    report.Say("-- " + step.heading);
    for (const std::string& line : step.lines) {
      // Asked before the line is echoed, so a line that is shown has also been run; the count so
      // far is still returned.
      if (stop()) return failed;
      report.Say("> " + line);
      const KOVHostCommandRunner::Outcome outcome = runner.RunLine(++number, line);
      if (outcome == KOVHostCommandRunner::Outcome::Failed ||
          outcome == KOVHostCommandRunner::Outcome::Rejected) {
        ++failed;
      }
    }
  }
  return failed;
}
