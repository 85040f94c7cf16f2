// Trace targets as KOVRTC_TRACE names them: the two streams, files created private and
// appended to, and files that cannot be opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "KOVRTCTraceTarget.h"

namespace {
// Gives each test a fresh directory under /tmp, so the fixed file names used below cannot meet
// leftovers of another test or run.
class TraceTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
    // place.
    char pattern[] = "/tmp/kovrtc-trace-target-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code error;
    // The error_code overload reports a failure instead of throwing, so the assertion can name the
    // directory.
    std::filesystem::remove_all(dir_, error);
    ASSERT_FALSE(error) << dir_ << ": " << error.message();
  }
  // Reads through a stream of its own, so it sees only what has reached the file, not text still
  // buffered in a target. A missing file reads as an empty string.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string dir_;
};

TEST_F(TraceTargetTest, NamesChooseTheStreamsOrNothing) {
  const struct {
    const char* name;
    KOVRTCTraceTarget::Kind kind;
  } cases[] = {
      {nullptr, KOVRTCTraceTarget::Kind::None},
      {"", KOVRTCTraceTarget::Kind::None},
      {"stdout", KOVRTCTraceTarget::Kind::Stdout},
      {"stderr", KOVRTCTraceTarget::Kind::Stderr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    KOVRTCTraceTarget target(c.name);
    EXPECT_EQ(c.kind, target.GetKind());
    EXPECT_EQ("", target.OpenError());
  }
}

TEST_F(TraceTargetTest, StreamsGetOneFormattedLineEach) {
  KOVRTCTraceTarget out("stdout");
  testing::internal::CaptureStdout();
  out.Write(1, 3, "saving failed");
  // An empty line still gets its prefix and newline, which leaves "[2:1] " with the trailing
  // space.
  out.Write(2, 1, "");
  EXPECT_EQ("[1:3] saving failed\n[2:1] \n", testing::internal::GetCapturedStdout());

  KOVRTCTraceTarget err("stderr");
  testing::internal::CaptureStderr();
  err.Write(1, 1, "to stderr");
  EXPECT_EQ("[1:1] to stderr\n", testing::internal::GetCapturedStderr());

  KOVRTCTraceTarget none("");
  // Both streams are captured, since a target of kind None must fall back to neither.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  none.Write(1, 3, "nowhere");
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(TraceTargetTest, FileIsCreatedPrivateWhateverTheUmask) {
  const std::string path = dir_ + "/trace.log";
  const mode_t previous = umask(0);  // a careless umask must not make the file readable
  {
    KOVRTCTraceTarget target(path.c_str());
    // The umask belongs to the whole process, so it is put back as soon as the file exists and
    // before an assertion can leave the test.
    umask(previous);
    ASSERT_EQ(KOVRTCTraceTarget::Kind::File, target.GetKind()) << target.OpenError();
    target.Write(1, 1, "first");
  }
  struct stat info;
  ASSERT_EQ(0, stat(path.c_str(), &info));
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so none of those may be
  // set either.
  EXPECT_EQ(0600u, info.st_mode & 07777);
  EXPECT_EQ("[1:1] first\n", Contents(path));
}

TEST_F(TraceTargetTest, FileIsAppendedToAndLinesAreThereBeforeItCloses) {
  const std::string path = dir_ + "/trace.log";
  { std::ofstream(path) << "from before\n"; }
  KOVRTCTraceTarget first(path.c_str());
  // Two targets hold the same file open. Append mode moves each write to the current end, so "two"
  // lands after "one" and "three" after "two" instead of overwriting.
  KOVRTCTraceTarget second(path.c_str());
  first.Write(1, 1, "one");
  second.Write(1, 3, "two");
  first.Write(1, 1, "three");
  // Still open: each line is flushed as written.
  EXPECT_EQ("from before\n[1:1] one\n[1:3] two\n[1:1] three\n", Contents(path));
}

TEST_F(TraceTargetTest, FileThatCannotBeOpenedSaysWhyAndWritesNothing) {
  { std::ofstream(dir_ + "/plain") << "x"; }
  // These opens fail because of the path's shape, not its permissions, so the cases also hold when
  // the tests run as root. The reasons are strerror's texts for ENOENT, EISDIR and ENOTDIR.
  const struct {
    const char* label;
    std::string path;
    const char* reason;
  } cases[] = {
      {"missing directory", dir_ + "/missing/trace.log", "No such file or directory"},
      {"a directory", dir_, "Is a directory"},
      {"under a regular file", dir_ + "/plain/trace.log", "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KOVRTCTraceTarget target(c.path.c_str());
    EXPECT_EQ(KOVRTCTraceTarget::Kind::None, target.GetKind());
    EXPECT_EQ(c.reason, target.OpenError());
    // The name survives the failed open; FromEnvironment needs it for its message.
    EXPECT_EQ(c.path, target.Name());
    testing::internal::CaptureStderr();
    target.Write(1, 3, "lost");
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
  }
  struct stat info;
  // O_CREAT makes only the last path component, never a parent directory.
  EXPECT_NE(0, stat((dir_ + "/missing").c_str(), &info)) << "nothing is created on the way";
}

}  // namespace
