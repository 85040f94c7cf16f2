// The guided demo's steps, run in this process on the plug-in and the in-process core: a
// step that fails is said to have failed, counted, and the demo goes on.
#include <gtest/gtest.h>

#include <sstream>

#include "InProcessCore.h"
#include "KOVSysPreferenceRepository.h"
#include "PluginLoader.h"
#include "Scenarios.h"
#include "StorageDirectory.h"

#ifndef KOVRTC_PLUGIN_PATH
#error "KOVRTC_PLUGIN_PATH must name the built plug-in"
#endif

namespace {
class DemoTest : public ::testing::Test {
 protected:
  // Runs `steps` as kovrtc-host --demo would; returns how many lines failed.
  int RunSteps(const std::vector<KOVHostDemoStep>& steps) {
    KOVHostStorageDirectory storage;
    std::string error;
    EXPECT_TRUE(storage.Prepare("", nullptr, KOVHostStorageDirectory::Fallback::Temporary, error));
    KOVSysPreferenceRepository::SetStorageDirectory(storage.Path());
    KOVHostPlugin plugin;
    EXPECT_TRUE(plugin.Load(KOVRTC_PLUGIN_PATH, 3, error)) << error;
    KOVHostReport report(out_, err_, nullptr);
    report.ShowLineNumbers(false);
    int failed = -1;
    {
      KOVHostInProcessCore core("alice");
      core.Install();
      KOVHostCommandRunner runner(KOVHostCommandContext{plugin.Client(), &core}, report);
      failed = KOVHostRunDemo(steps, runner, report, [] { return false; });
      plugin.ReleaseClient();
    }
    KOVSysPreferenceRepository::ResetForTesting();
    KOVSysPreferenceRepository::SetStorageDirectory("");
    return failed;
  }
  std::ostringstream out_, err_;
};

TEST_F(DemoTest, AFailingStepIsReportedAndTheDemoGoesOn) {
  // Two of the four steps fail in different ways: start-call reaches the client, which answers
  // E_NOTIMPL, while "frob" is not a command at all. Login and logout succeed, hence the count of
  // 2.
  const int failed = RunSteps({{"log in", {"login"}},
                               {"a call, which this backend does not carry", {"start-call 0 bob"}},
                               {"a step that is no command", {"frob"}},
                               {"log out", {"logout"}}});
  EXPECT_EQ(failed, 2);
  // Heading, echoed command and result must follow each other directly. Finding them for the last
  // step proves that the demo went on past both failures.
  EXPECT_NE(out_.str().find("-- log out\n> logout\nLogout -> 0x00000000 (S_OK)\n"),
            std::string::npos)
      << out_.str();
  EXPECT_NE(err_.str().find("kovrtc-host: StartCall -> 0x80004001 (E_NOTIMPL): failed\n"),
            std::string::npos)
      << err_.str();
  EXPECT_NE(err_.str().find("kovrtc-host: unknown command 'frob' (help lists them)\n"),
            std::string::npos);
}

TEST_F(DemoTest, TheDemoItselfSucceedsStepByStep) {
  EXPECT_EQ(RunSteps(KOVHostDemoSteps()), 0) << err_.str();
  EXPECT_EQ(err_.str(), "");
  for (const KOVHostDemoStep& step : KOVHostDemoSteps()) {
    EXPECT_NE(out_.str().find("-- " + step.heading + "\n"), std::string::npos) << step.heading;
  }
}
}  // namespace
