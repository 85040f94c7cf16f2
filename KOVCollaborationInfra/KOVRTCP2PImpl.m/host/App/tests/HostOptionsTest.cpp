// kovrtc-host's command line and its choice of plug-in.
#include <gtest/gtest.h>

#include <vector>

#include "HostOptions.h"

namespace {
bool Parse(std::vector<const char*> args, KOVHostOptions& options, std::string& error) {
  args.insert(args.begin(), "kovrtc-host");
  return KOVHostParseOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(KOVHostParseOptions, ReadsEveryOptionInBothForms) {
  KOVHostOptions options;
  std::string error;
  ASSERT_TRUE(
      Parse({"--plugin", "/p.so", "--session=-12", "--demo", "--user", "dora", "--prefs=/tmp/x"},
            options, error))
      << error;
  EXPECT_EQ(options.pluginPath, "/p.so");
  EXPECT_EQ(options.sessionId, -12);
  EXPECT_TRUE(options.demo);
  EXPECT_FALSE(options.help);
  EXPECT_EQ(options.user, "dora");
  EXPECT_EQ(options.prefsDir, "/tmp/x");

  KOVHostOptions defaults;
  ASSERT_TRUE(Parse({}, defaults, error));
  EXPECT_EQ(defaults.sessionId, 1);
  EXPECT_EQ(defaults.user, "alice");
  EXPECT_FALSE(defaults.demo);
  EXPECT_TRUE(defaults.pluginPath.empty());
}

TEST(KOVHostParseOptions, RefusesBadCommandLinesNamingTheArgument) {
  const struct {
    std::vector<const char*> args;
    const char* error;
  } cases[] = {
      {{"--frob"}, "unknown option '--frob'"},
      {{"demo"}, "unknown option 'demo'"},
      {{"--session"}, "--session needs a value"},
      {{"--session", "7x"}, "--session needs a 32-bit integer, not '7x'"},
      {{"--session", "2147483648"}, "--session needs a 32-bit integer, not '2147483648'"},
      {{"--session", " 7"}, "--session needs a 32-bit integer, not ' 7'"},
      {{"--session", "-"}, "--session needs a 32-bit integer, not '-'"},
      {{"--session", "0x10"}, "--session needs a 32-bit integer, not '0x10'"},
      {{"--session="}, "--session needs a non-empty value"},
      {{"--user", ""}, "--user needs a non-empty value"},
      {{"--demo=yes"}, "--demo takes no value"},
      {{"--plugin"}, "--plugin needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    KOVHostOptions options;
    std::string error;
    EXPECT_FALSE(Parse(c.args, options, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(KOVHostParseOptions, AcceptsTheSessionIdentifierLimits) {
  for (const char* text : {"-2147483648", "2147483647", "0", "+7"}) {
    SCOPED_TRACE(text);
    KOVHostOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"--session", text}, options, error)) << error;
    EXPECT_EQ(options.sessionId, std::stoi(text));
  }
}

TEST(KOVHostPluginPath, OptionThenEnvironmentThenBuiltIn) {
  KOVHostOptions given;
  given.pluginPath = "/given.so";
  KOVHostOptions none;
  EXPECT_EQ(KOVHostPluginPath(given, "/env.so", "/built.so"), "/given.so");
  EXPECT_EQ(KOVHostPluginPath(none, "/env.so", "/built.so"), "/env.so");
  EXPECT_EQ(KOVHostPluginPath(none, "", "/built.so"), "/built.so");
  EXPECT_EQ(KOVHostPluginPath(none, nullptr, "/built.so"), "/built.so");
  EXPECT_EQ(KOVHostPluginPath(none, nullptr, nullptr), "");
}
}  // namespace
