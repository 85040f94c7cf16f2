// The trace: printf-style lines with level and severity to one replaceable sink, and the
// traced-method guard that writes an entry and exactly one exit.
#include <gtest/gtest.h>

#include <functional>
#include <string>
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

}  // namespace
