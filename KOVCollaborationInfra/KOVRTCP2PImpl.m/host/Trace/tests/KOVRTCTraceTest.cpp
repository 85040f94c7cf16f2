// The trace: printf-style lines with level and severity to one replaceable sink, and the
// traced-method guard that writes an entry and exactly one exit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KOVRTCTrace.h"

namespace {

struct Line {
  int level;
  int severity;
  std::string text;
  bool operator==(const Line& o) const {
    return level == o.level && severity == o.severity && text == o.text;
  }
};
void PrintTo(const Line& l, std::ostream* os) {
  *os << "[" << l.level << ":" << l.severity << "] " << l.text;
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = KOVRTCTrace::SetSink([this](int level, int severity, const std::string& text) {
      lines_.push_back({level, severity, text});
    });
  }
  void TearDown() override { KOVRTCTrace::SetSink(previous_); }
  std::vector<Line> lines_;
  KOVRTCTrace::Sink previous_;
};

TEST_F(TraceTest, FormatsWithLevelAndSeverity) {
  KOVRTCTrace::Trace(4, 3, "user %s status %d hr 0x%08X", "ann", 5, 0x80004005u);
  KOVRTCTrace::Trace(1, 1, "%s", "");
  KOVRTCTrace::Trace(2, 1, nullptr);  // no format, no line
  const std::string longText(5000, 'x');
  KOVRTCTrace::Trace(2, 1, "<%s>", longText.c_str());
  ASSERT_EQ(3u, lines_.size());
  EXPECT_EQ((Line{4, 3, "user ann status 5 hr 0x80004005"}), lines_[0]);
  EXPECT_EQ((Line{1, 1, ""}), lines_[1]);
  EXPECT_EQ("<" + longText + ">", lines_[2].text) << "long lines are not cut";
}

TEST_F(TraceTest, DirectivesInsideArgumentsStayText) {
  const char* outside = "100%s %d %n %%";
  KOVRTCTrace::Trace(1, 1, "got %s", outside);
  ASSERT_EQ(1u, lines_.size());
  EXPECT_EQ("got 100%s %d %n %%", lines_[0].text);
}

TEST_F(TraceTest, SetSinkHandsBackThePreviousSink) {
  std::vector<std::string> other;
  KOVRTCTrace::Sink mine =
      KOVRTCTrace::SetSink([&](int, int, const std::string& text) { other.push_back(text); });
  KOVRTCTrace::Trace(1, 1, "to the other");
  ASSERT_TRUE(mine);
  mine(1, 1, "through the returned one");
  EXPECT_EQ((std::vector<std::string>{"to the other"}), other);
  ASSERT_EQ(1u, lines_.size());
  EXPECT_EQ("through the returned one", lines_[0].text);

  KOVRTCTrace::Sink otherBack = KOVRTCTrace::SetSink(nullptr);  // the default again
  ASSERT_TRUE(otherBack);
  otherBack(1, 1, "again");
  EXPECT_EQ(2u, other.size());
  KOVRTCTrace::Trace(1, 1, "to the default");
  EXPECT_EQ(2u, other.size());
  EXPECT_EQ(1u, lines_.size());
  KOVRTCTrace::SetSink(mine);
}

TEST_F(TraceTest, ASinkGetsOnlyTheSeveritiesItWants) {
  struct Case {
    const char* label;
    KOVRTCTrace::Severities wanted;
    std::vector<int> delivered;  // of the severities 0, 1, 3 and 31 traced in that order
  };
  const Case cases[] = {
      {"errors only", KOVRTCTrace::SeverityBit(3), {3}},
      {"information and errors", KOVRTCTrace::SeverityBit(1) | KOVRTCTrace::SeverityBit(3), {1, 3}},
      {"nothing", 0, {}},
      {"everything", KOVRTCTrace::kEverySeverity, {0, 1, 3, 31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<int> got;
    KOVRTCTrace::Sink mine = KOVRTCTrace::SetSink(
        [&](int, int severity, const std::string&) { got.push_back(severity); }, c.wanted);
    for (int severity : {0, 1, 3, 31}) {
      EXPECT_EQ((c.wanted >> severity) & 1, KOVRTCTrace::Wants(1, severity)) << severity;
      KOVRTCTrace::Trace(1, severity, "line of severity %d", severity);
    }
    // Out of the mask's range: wanted only by a sink that wants everything.
    EXPECT_EQ(c.wanted == KOVRTCTrace::kEverySeverity, KOVRTCTrace::Wants(1, 32));
    EXPECT_EQ(c.wanted == KOVRTCTrace::kEverySeverity, KOVRTCTrace::Wants(1, -1));
    EXPECT_EQ(c.delivered, got);
    KOVRTCTrace::SetSink(mine);
  }
  KOVRTCTrace::Trace(1, 1, "back to the fixture's sink");
  ASSERT_EQ(1u, lines_.size()) << "a sink installed without a mask wants every line again";
}

TEST_F(TraceTest, TracedMethodsOfUnwantedSeveritiesWriteNothing) {
  std::vector<std::string> got;
  KOVRTCTrace::Sink mine = KOVRTCTrace::SetSink(
      [&](int, int, const std::string& text) { got.push_back(text); }, KOVRTCTrace::SeverityBit(3));
  { KOVRTCTracedMethod quiet(1, "Quiet"); }
  {
    KOVRTCTracedMethod failing(1, "Failing");
    failing.ExitHR(1, "Failing", 9, E_FAIL);
  }
  EXPECT_EQ((std::vector<std::string>{"ExitHR Failing line 9 hr 0x80004005"}), got);
  KOVRTCTrace::SetSink(mine);
}

TEST_F(TraceTest, TheDefaultSinkWantsWhatItsTargetWants) {
  // Given back by SetSink or asked for, the default sink is recognised as itself: it wants
  // lines only when KOVRTC_TRACE names a target.
  const KOVRTCTrace::Severities byDefault = KOVRTCTrace::DefaultSinkWants();
  EXPECT_TRUE(byDefault == 0 || byDefault == KOVRTCTrace::kEverySeverity);
  for (KOVRTCTrace::Sink defaultSink : {KOVRTCTrace::Sink(), KOVRTCTrace::DefaultSink()}) {
    KOVRTCTrace::Sink mine = KOVRTCTrace::SetSink(defaultSink);
    EXPECT_EQ(byDefault != 0, KOVRTCTrace::Wants(1, 1));
    EXPECT_EQ(byDefault != 0, KOVRTCTrace::Wants(1, 3));
    KOVRTCTrace::Sink back = KOVRTCTrace::SetSink(mine);
    // The default sink handed back and installed again wants what it wanted.
    KOVRTCTrace::SetSink(back);
    EXPECT_EQ(byDefault != 0, KOVRTCTrace::Wants(1, 1));
    KOVRTCTrace::SetSink(mine);
  }
  EXPECT_TRUE(KOVRTCTrace::Wants(1, 1)) << "the fixture's own sink wants every line";
}

TEST_F(TraceTest, TracedMethodWritesEntryAndExactlyOneExit) {
  struct Case {
    const char* label;
    std::function<void(KOVRTCTracedMethod&)> body;
    Line exit;
  };
  const Case cases[] = {
      {"scope end", [](KOVRTCTracedMethod&) {}, {3, 1, "Exit Method"}},
      {"Exit", [](KOVRTCTracedMethod& m) { m.Exit(3, "Method"); }, {3, 1, "Exit Method"}},
      {"ExitHR success",
       [](KOVRTCTracedMethod& m) { m.ExitHR(3, "Method", 12, S_OK); },
       {3, 1, "ExitHR Method line 12 hr 0x00000000"}},
      {"ExitHR failure",
       [](KOVRTCTracedMethod& m) { m.ExitHR(3, "Method", 40, E_FAIL); },
       {3, 3, "ExitHR Method line 40 hr 0x80004005"}},
      {"ExitHR unsupported",
       [](KOVRTCTracedMethod& m) { m.ExitHR(3, "Method", 7, E_NOTIMPL); },
       {3, 3, "ExitHR Method line 7 hr 0x80004001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    lines_.clear();
    {
      KOVRTCTracedMethod method(3, "Method");
      c.body(method);
    }
    EXPECT_EQ((std::vector<Line>{{3, 1, "Enter Method"}, c.exit}), lines_);
  }
}

TEST_F(TraceTest, TracedMethodNameIsTextNotFormat) {
  { KOVRTCTracedMethod method(1, "Odd%sName%n"); }
  EXPECT_EQ((std::vector<Line>{{1, 1, "Enter Odd%sName%n"}, {1, 1, "Exit Odd%sName%n"}}), lines_);
}

// Replacing the sink while another thread is inside it: a host puts its previous sink back
// and destroys what its own sink referred to, while a network thread may still be tracing.
TEST(TraceSinkReplacement, WaitsForACallStillRunningOnAnotherThread) {
  std::atomic<bool> inside{false}, release{false};
  KOVRTCTrace::Sink before = KOVRTCTrace::SetSink([&](int, int, const std::string&) {
    inside = true;
    // Bounded: a faulty SetSink that never returns still lets this thread end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!release && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    inside = false;
  });
  std::thread tracer([] { KOVRTCTrace::Trace(1, 1, "from the network thread"); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!inside && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  if (!inside) {
    tracer.join();  // the sink was never called: the thread has nothing left to do
    FAIL() << "the sink never received the network thread's line";
  }

  std::atomic<bool> sawInside{true};
  std::future<void> replaced = std::async(std::launch::async, [&] {
    KOVRTCTrace::SetSink(before);
    sawInside = inside.load();  // what the old sink's owner may destroy now must be unused
  });
  EXPECT_EQ(std::future_status::timeout, replaced.wait_for(std::chrono::milliseconds(100)))
      << "SetSink returned while the old sink was still running on another thread";
  release = true;
  ASSERT_EQ(std::future_status::ready, replaced.wait_for(std::chrono::seconds(10)));
  EXPECT_FALSE(sawInside);
  tracer.join();
}

TEST(TraceSinkReplacement, ASinkMayReplaceItselfFromInside) {
  std::vector<std::string> seen;
  KOVRTCTrace::Sink before;
  before = KOVRTCTrace::SetSink([&](int, int, const std::string& line) {
    seen.push_back(line);
    KOVRTCTrace::SetSink(before);                       // waits for no call but this one
    KOVRTCTrace::Trace(1, 1, "after the replacement");  // goes to `before`, not here
  });
  std::promise<void> done;
  std::thread caller([&] {
    KOVRTCTrace::Trace(1, 1, "first");
    done.set_value();
  });
  const bool ended =
      done.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  ASSERT_TRUE(ended) << "a sink replacing itself deadlocked";
  caller.join();
  EXPECT_EQ((std::vector<std::string>{"first"}), seen);
}

TEST(TraceSinkReplacement, WhatAReplacedSinkReferredToMayGoAtOnce) {
  // Each round installs a sink that uses state of its own, then puts the previous sink back
  // and declares that state gone, as an owner destroying it would; a thread traces all the
  // while. A call of the sink still running after its replacement returned finds its state
  // gone. (The states are kept to the end, so the check itself touches no freed memory.)
  struct Owned {
    std::atomic<bool> alive{true};
  };
  std::vector<std::unique_ptr<Owned>> states;
  std::atomic<bool> stop{false};
  std::atomic<int> misuse{0};
  std::thread tracer([&] {
    while (!stop) KOVRTCTrace::Trace(1, 1, "tick");
  });
  const KOVRTCTrace::Sink before = KOVRTCTrace::SetSink(nullptr);
  for (int round = 0; round < 300; ++round) {
    states.push_back(std::make_unique<Owned>());
    Owned* owned = states.back().get();
    KOVRTCTrace::SetSink([owned, &misuse](int, int, const std::string&) {
      // A sink that takes a moment, as writing a line does.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
      while (std::chrono::steady_clock::now() < until) {
      }
      if (!owned->alive) ++misuse;
    });
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    KOVRTCTrace::SetSink(nullptr);
    owned->alive = false;
  }
  stop = true;
  tracer.join();
  KOVRTCTrace::SetSink(before);
  EXPECT_EQ(0, misuse.load());
}

}  // namespace
