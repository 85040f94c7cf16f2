// The names kovrtc-host hands to the DHT source, read from the events the plug-in raises as
// the buddy list and the watch lists change: the real plug-in on the in-process core.
#include <gtest/gtest.h>

#include <sstream>

#include "CommandRunner.h"
#include "FollowedNames.h"
#include "InProcessCore.h"
#include "KOVSysPreferenceRepository.h"
#include "PluginLoader.h"
#include "StorageDirectory.h"

#ifndef KOVRTC_PLUGIN_PATH
#error "KOVRTC_PLUGIN_PATH must name the built plug-in"
#endif

namespace {
using Names = std::vector<std::string>;

// Sends command lines through a command runner to the loaded plug-in on an in-process core for
// alice, and compares the names a KOVHostFollowedNames ends up with. SetUp builds the parts in the
// order they depend on each other: storage directory, plug-in, core, runner. Each test then makes
// its own follower, which learns of changes only from events raised after that point. Run feeds
// one line at a time, and the follower's callbacks collect what was told for the test to check.
class FollowedNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(storage_.Prepare("", nullptr, KOVHostStorageDirectory::Fallback::Temporary, error));
    KOVSysPreferenceRepository::SetStorageDirectory(storage_.Path());
    ASSERT_TRUE(plugin_.Load(KOVRTC_PLUGIN_PATH, 4, error)) << error;
    core_ = std::make_unique<KOVHostInProcessCore>("alice");
    core_->Install();
    runner_ = std::make_unique<KOVHostCommandRunner>(
        KOVHostCommandContext{plugin_.Client(), core_.get()}, report_);
  }
  void TearDown() override {
    // The runner holds the plug-in's client and a bare pointer to the core, so it goes first; the
    // client is released while the core still exists. If SetUp stopped early, the resets act on
    // null pointers and do nothing.
    runner_.reset();
    plugin_.ReleaseClient();
    core_.reset();
    KOVSysPreferenceRepository::ResetForTesting();
    KOVSysPreferenceRepository::SetStorageDirectory("");
  }
  void Run(const std::string& line) {
    const auto outcome = runner_->RunLine(1, line);
    EXPECT_EQ(outcome, KOVHostCommandRunner::Outcome::Done) << line << "\n" << err_.str();
  }

  KOVHostStorageDirectory storage_;
  KOVHostPlugin plugin_;
  std::ostringstream out_, err_;
  // Built from references to out_ and err_, so those must be declared above it. The null pointer
  // means no event log.
  KOVHostReport report_{out_, err_, nullptr};
  std::unique_ptr<KOVHostInProcessCore> core_;
  std::unique_ptr<KOVHostCommandRunner> runner_;
};

TEST_F(FollowedNamesTest, FollowTheBuddyListAndTheWatchListsAsTheyChange) {
  std::vector<Names> told;
  int logins = 0;
  // The callbacks write to told and logins by reference, so both are declared before the follower
  // and outlive it.
  KOVHostFollowedNames followed([&](const Names& names) { told.push_back(names); },
                                [&] { ++logins; });
  struct Step {
    const char* line;
    Names names;
  };
  // The expected names are the union of all groups and watch lists, sorted and without duplicates.
  // After "watch team bob", bob is both a buddy and watched, so "unwatch team" drops only dave.
  const Step steps[] = {
      {"watch team dave", {"dave"}},
      {"add-group friends", {"dave"}},
      {"add-users friends bob carol", {"bob", "carol", "dave"}},
      {"watch team bob", {"bob", "carol", "dave"}},
      {"watch other erin", {"bob", "carol", "dave", "erin"}},
      {"remove-users friends carol", {"bob", "dave", "erin"}},
      {"unwatch team", {"bob", "erin"}},  // bob is still a buddy
      {"add-users friends frank", {"bob", "erin", "frank"}},
      {"rename-user friends frank Franky", {"bob", "erin", "frank"}},
      {"remove-group friends", {"erin"}},
      {"login", {"erin"}},
  };
  Names last;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    const size_t before = told.size();
    Run(step.line);
    EXPECT_EQ(followed.Names(), step.names);
    // A step that expects the previous step's names must cause no call at all. That holds for four
    // lines: adding an empty group, watching bob who is already a buddy, renaming frank, and
    // logging in.
    if (step.names == last) {
      EXPECT_EQ(told.size(), before) << "nothing told without a change";
    } else {
      // One line may raise several events, so more than one call is allowed and only the last list
      // has to match. The assertion also stops the test before back() could be used on an empty
      // vector.
      ASSERT_GT(told.size(), before);
      EXPECT_EQ(told.back(), step.names);
    }
    last = step.names;
  }
  EXPECT_EQ(logins, 1) << "the local peer came up once";
}

TEST_F(FollowedNamesTest, TheBuddyListEventGivesEveryGroupsUsers) {
  Run("add-group friends");
  Run("add-users friends bob carol");
  Run("add-group work");
  Run("add-users work carol dave");
  // One who saw none of that, as kovrtc-host at a later run with the stored list, asks.
  std::vector<Names> told;
  // The groups are filled before this follower exists, so it starts with no names. The login
  // callback may be null; no line here logs in.
  KOVHostFollowedNames followed([&](const Names& names) { told.push_back(names); }, nullptr);
  Run("buddy-list");
  EXPECT_EQ(followed.Names(), (Names{"bob", "carol", "dave"}));
  // The whole list arrives in a single call, although it covers two groups and carol is in both.
  ASSERT_EQ(told.size(), 1u);
  // Shows that the follower also learned which group holds whom: dave was only in work and
  // disappears, while bob and carol stay.
  Run("remove-users work dave");
  EXPECT_EQ(followed.Names(), (Names{"bob", "carol"}));
}

}  // namespace
