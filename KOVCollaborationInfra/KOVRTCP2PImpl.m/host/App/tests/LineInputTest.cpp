// Lines from a descriptor, and the wake-ups served while waiting for the next one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CommandRunner.h"
#include "LineInput.h"

namespace {
// The lines a stream input reads from a pipe that a writer thread fills with `text` (more
// than a pipe holds, if need be) and then closes.
std::vector<std::string> LinesOf(const std::string& text, std::string& error) {
  int fds[2];
  EXPECT_EQ(0, pipe(fds));
  std::thread writer([&] {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
  });
  KOVHostStreamInput input(fds[0]);
  std::vector<std::string> lines;
  std::string line;
  while (input.Next(line)) lines.push_back(line);
  writer.join();
  close(fds[0]);
  error = input.Error();
  return lines;
}

TEST(KOVHostStreamInput, SplitsAtLineEnds) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", "", {}},
      {"lines", "login\nlogout\n", {"login", "logout"}},
      {"last line without its end", "login\nlogout", {"login", "logout"}},
      {"carriage returns", "login\r\nlogout\r", {"login", "logout"}},
      {"empty lines kept", "\n\nx\n", {"", "", "x"}},
      {"a line longer than a read",
       std::string(100000, 'a') + "\nb",
       {std::string(100000, 'a'), "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(LinesOf(c.text, error), c.lines);
    EXPECT_EQ(error, "");
  }
}

// A core whose only business is its wake-up descriptor: a pipe the test writes to.
class WakingCore : public KOVHostCore {
 public:
  WakingCore() { EXPECT_EQ(0, pipe(wake_)); }
  ~WakingCore() override {
    close(wake_[0]);
    close(wake_[1]);
  }
  std::string Description() const override { return "a test core"; }
  std::string LocalName() const override { return "alice"; }
  void Install() override {}
  int DeliverPending() override {
    ++delivered;
    return 0;
  }
  int WakeDescriptor() const override { return wake_[0]; }
  void ClearWake() override {
    char byte;
    EXPECT_EQ(1, read(wake_[0], &byte, 1));
    ++cleared;
  }
  void Wake() { EXPECT_EQ(1, write(wake_[1], "!", 1)); }
  std::atomic<int> delivered{0};
  std::atomic<int> cleared{0};

 private:
  int wake_[2];
};

TEST(KOVHostRunLines, DeliversWhenTheCoreWakesBetweenTwoLines) {
  WakingCore core;
  std::ostringstream out, err;
  KOVHostReport report(out, err, nullptr);
  KOVHostCommandRunner runner(KOVHostCommandContext{nullptr, &core}, report);
  int input[2];
  ASSERT_EQ(0, pipe(input));
  // No line comes until the wake-up was served: only the wait for input can serve it.
  std::thread person([&] {
    core.Wake();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (core.delivered.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string lines = "# nothing to run\nquit\nnever read\n";
    EXPECT_EQ(static_cast<ssize_t>(lines.size()), write(input[1], lines.data(), lines.size()));
    close(input[1]);
  });
  KOVHostStreamInput lines(input[0]);
  EXPECT_EQ(KOVHostRunLines(lines, runner, core, report, false), 0);
  person.join();
  close(input[0]);
  EXPECT_EQ(core.cleared.load(), 1);
  EXPECT_EQ(core.delivered.load(), 1) << "one delivery for the wake-up, none for a comment";
  EXPECT_EQ(err.str(), "");
}
}  // namespace
