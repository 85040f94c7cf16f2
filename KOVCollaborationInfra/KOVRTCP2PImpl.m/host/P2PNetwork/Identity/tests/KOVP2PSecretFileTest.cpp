// A TURN relay's secret read from a file that only its owner may read, never from a command
// line: what is taken, what is refused, and that a refusal never shows the secret.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Identity/KOVP2PSecretFile.h"

namespace {

class KOVP2PSecretFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kovnat-secret-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const char* name : {"/s", "/link"}) std::remove((dir_ + name).c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string& content, mode_t mode) {
    const std::string path = dir_ + "/s";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    chmod(path.c_str(), mode);
    return path;
  }
  std::string dir_;
};

TEST_F(KOVP2PSecretFileTest, OnlyAnOwnerOnlyFileWithOneLineGivesItsSecret) {
  std::string secret = "untouched", why;
  ASSERT_TRUE(KOVP2PReadSecretFile(Write("s3cret\nsecond line\n", 0600), secret, why)) << why;
  EXPECT_EQ(secret, "s3cret");
  ASSERT_TRUE(KOVP2PReadSecretFile(Write("crlf\r\n", 0400), secret, why)) << why;
  EXPECT_EQ(secret, "crlf");
  const struct {
    const char* what;
    std::string content;
    mode_t mode;
  } kRefused[] = {
      {"readable by the group", "s3cret\n", 0640},
      {"readable by anyone", "s3cret\n", 0644},
      {"empty", "", 0600},
      {"an empty first line", "\nsecret\n", 0600},
      {"over 1 KiB", std::string(1025, 'x'), 0600},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.what);
    secret = "untouched";
    why.clear();
    EXPECT_FALSE(KOVP2PReadSecretFile(Write(c.content, c.mode), secret, why));
    EXPECT_EQ(secret, "untouched");
    EXPECT_NE(why.find(dir_), std::string::npos) << why;
    EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
  }
  Write("s3cret\n", 0600);
  ASSERT_EQ(symlink((dir_ + "/s").c_str(), (dir_ + "/link").c_str()), 0);
  EXPECT_FALSE(KOVP2PReadSecretFile(dir_ + "/link", secret, why));
  EXPECT_FALSE(KOVP2PReadSecretFile(dir_ + "/missing", secret, why));
  ASSERT_FALSE(KOVP2PReadSecretFile(dir_, secret, why));
  EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
  EXPECT_EQ(secret, "untouched");
}

}  // namespace
