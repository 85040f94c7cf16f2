// The runner on a core that has no simulated peers, as a networked core will be: commands of
// the simulation are refused with a clear message and nothing reaches the core or the client.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "CommandRunner.h"

namespace {
// A minimal core that overrides nothing about simulated peers and counts its DeliverPending calls.
// Both tests pair it with a null client, then feed lines to a runner and compare the outcome, the
// two report streams and that count, so a line that got past the checks would show up in at least
// one of them.
class CoreWithoutPeers : public KOVHostCore {
 public:
  // This text is spliced into the refusal, as in "and the networked core has none", so the
  // messages expected below depend on its exact wording.
  std::string Description() const override { return "the networked core"; }
  std::string LocalName() const override { return "alice"; }
  void Install() override {}
  int DeliverPending() override {
    ++delivered;
    return 0;
  }
  int delivered = 0;
};

TEST(KOVHostCommandRunner, RefusesWhatOnlySimulatedPeersDoOnAnotherCore) {
  CoreWithoutPeers core;
  std::ostringstream out, err;
  KOVHostReport report(out, err, nullptr);
  // No client at all: a refused line must not reach one.
  KOVHostCommandRunner runner(KOVHostCommandContext{nullptr, &core}, report);
  // Each line is well formed with enough words, so the refusal comes from the kind of core and not
  // from argument checking.
  for (const char* line : {"peer-appear bob", "peer-send bob hi", "peer-vanish bob"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(runner.RunLine(1, line), KOVHostCommandRunner::Outcome::Rejected);
  }
  EXPECT_EQ(err.str(),
            "kovrtc-host: line 1: peer-appear: only simulated peers do this, and the networked "
            "core has none\n"
            "kovrtc-host: line 1: peer-send: only simulated peers do this, and the networked core "
            "has none\n"
            "kovrtc-host: line 1: peer-vanish: only simulated peers do this, and the networked "
            "core has none\n");
  EXPECT_EQ(core.delivered, 0);
  EXPECT_EQ(out.str(), "");

  // Help writes to the same out stream, so it has to run after the check that the refusals left
  // that stream empty.
  EXPECT_EQ(runner.RunLine(2, "help"), KOVHostCommandRunner::Outcome::Nothing);
  EXPECT_NE(out.str().find("peer-appear NAME [STATUS [DESCRIPTION]]"), std::string::npos);
  EXPECT_NE(out.str().find("[not on this core]"), std::string::npos);
  EXPECT_EQ(runner.RunLine(3, "help peer-send"), KOVHostCommandRunner::Outcome::Nothing);
  EXPECT_NE(out.str().find("peer-send NAME TEXT\n"), std::string::npos);
}

TEST(KOVHostCommandRunner, TellsWhatEachLineCameTo) {
  CoreWithoutPeers core;
  std::ostringstream out, err;
  KOVHostReport report(out, err, nullptr);
  KOVHostCommandRunner runner(KOVHostCommandContext{nullptr, &core}, report);
  using Outcome = KOVHostCommandRunner::Outcome;
  // The rejected rows fail for different reasons: an unknown name, a word too many for login, an
  // unclosed quote and two topics for help. No row is an accepted client command, because the
  // client pointer is null here.
  const struct {
    const char* line;
    Outcome outcome;
  } cases[] = {
      {"", Outcome::Nothing},       {"   # only a comment", Outcome::Nothing},
      {"help", Outcome::Nothing},   {"help login", Outcome::Nothing},
      {"quit", Outcome::Quit},      {"exit", Outcome::Quit},
      {"frob", Outcome::Rejected},  {"login now", Outcome::Rejected},
      {"'open", Outcome::Rejected}, {"help a b", Outcome::Rejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(runner.RunLine(1, c.line), c.outcome);
  }
  EXPECT_EQ(core.delivered, 0) << "nothing ran, so nothing is delivered";
}
}  // namespace
