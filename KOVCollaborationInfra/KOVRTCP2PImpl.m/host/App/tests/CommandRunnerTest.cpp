// The runner on a core that has no simulated peers, as a networked core will be: commands of
// the simulation are refused with a clear message and nothing reaches the core or the client.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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
// A core with notices to hand over, which records when it is told that what it delivered is
// written, and what was written by then.
class CoreWithNotices : public CoreWithoutPeers {
 public:
  explicit CoreWithNotices(std::ostringstream& out) : out_(out) {}
  std::vector<KOVHostCoreNotice> TakeNotices() override {
    std::vector<KOVHostCoreNotice> taken;
    taken.swap(waiting);
    return taken;
  }
  void Acknowledge() override { writtenAtAcknowledgements.push_back(out_.str()); }
  void Stop() override {
    stopped = true;
    waiting.push_back({"undelivered", "3 messages to bob were not delivered", true, {}});
  }
  std::vector<KOVHostCoreNotice> waiting;
  std::vector<std::string> writtenAtAcknowledgements;
  bool stopped = false;

 private:
  std::ostringstream& out_;
};

KOVHostCoreNotice RefusedBy(const std::string& name, const std::string& fingerprint,
                            const std::string& reason) {
  return {"refused-by",
          "refused by " + name + ": " + reason,
          true,
          {{"name", name}, {"fingerprint", fingerprint}, {"reason", reason}}};
}

// What was delivered is acknowledged once written, after each delivery; each refusal met is
// said once per name, identity and reason; and what the core says as it stops is shown.
TEST(KOVHostCommandRunner, AcknowledgesWhatIsWrittenAndSaysEachRefusalOnce) {
  std::ostringstream out, err;
  CoreWithNotices core(out);
  KOVHostReport report(out, err, nullptr);
  KOVHostCommandRunner runner(KOVHostCommandContext{nullptr, &core}, report);
  core.waiting.push_back({"listening", "listening on 127.0.0.1:7001", false, {}});
  runner.Deliver();
  ASSERT_EQ(core.writtenAtAcknowledgements.size(), 1u);
  EXPECT_NE(core.writtenAtAcknowledgements[0].find("listening on 127.0.0.1:7001\n"),
            std::string::npos)
      << "acknowledged before what it delivered was written";

  const std::string pinned = "this identity is not the one alice knows for bob";
  core.waiting = {RefusedBy("alice", "aa", pinned), RefusedBy("alice", "aa", pinned),
                  RefusedBy("alice", "ab", pinned), RefusedBy("alice", "aa", "another reason")};
  runner.Deliver();
  runner.Deliver();
  EXPECT_EQ(core.writtenAtAcknowledgements.size(), 3u);
  EXPECT_EQ(err.str(),
            "kovrtc-host: refused by alice: " + pinned + "\n" +
                "kovrtc-host: refused by alice: " + pinned + "\n" +
                "kovrtc-host: refused by alice: another reason\n");

  runner.Finish();
  EXPECT_TRUE(core.stopped);
  EXPECT_NE(err.str().find("kovrtc-host: 3 messages to bob were not delivered\n"),
            std::string::npos)
      << err.str();
}

}  // namespace
