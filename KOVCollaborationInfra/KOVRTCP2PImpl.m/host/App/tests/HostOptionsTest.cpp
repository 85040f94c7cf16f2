// kovrtc-host's command line and its choice of plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "HostOptions.h"
#include "PluginLoader.h"
#include "tests/OptionsTestSupport.h"

namespace {
using kovhost_test::Parse;

// The arguments mix "--name value" with "--name=value". ASSERT_TRUE ends the test when parsing
// fails, since the fields checked after it would then mean nothing.
TEST(KOVHostParseOptions, ReadsEveryOptionInBothForms) {
  KOVHostOptions options;
  std::string error;
  ASSERT_TRUE(Parse({"--plugin", "/p.so", "--session=-12", "--user", "dora", "--prefs=/tmp/x",
                     "--script", "-", "--keep-going", "--events=/tmp/e.jsonl", "--no-error-copy"},
                    options, error))
      << error;
  EXPECT_EQ(options.pluginPath, "/p.so");
  EXPECT_EQ(options.sessionId, -12);
  EXPECT_FALSE(options.demo);
  EXPECT_FALSE(options.help);
  EXPECT_EQ(options.user, "dora");
  EXPECT_EQ(options.prefsDir, "/tmp/x");
  EXPECT_EQ(options.script, "-");
  EXPECT_TRUE(options.keepGoing);
  EXPECT_EQ(options.eventsPath, "/tmp/e.jsonl");
  // This option switches off something that is on by default, as the defaults below show, so the
  // flag reads false when the option is given.
  EXPECT_FALSE(options.copyErrorTraces);

  // Each command line gets a new KOVHostOptions, so that no value from an earlier parse can pass
  // for a default. The two bytes C3 B6 are one valid UTF-8 character; a stray FF in a name is
  // refused in the next test.
  KOVHostOptions demo;
  ASSERT_TRUE(Parse({"--demo", "--session", "-5", "--user=d\xC3\xB6ra"}, demo, error)) << error;
  EXPECT_TRUE(demo.demo);
  EXPECT_EQ(demo.sessionId, -5) << "a negative number is a value, not an option";

  KOVHostOptions defaults;
  ASSERT_TRUE(Parse({}, defaults, error));
  EXPECT_EQ(defaults.sessionId, 1);
  EXPECT_EQ(defaults.user, "alice");
  EXPECT_FALSE(defaults.demo);
  // An empty path means that no plug-in was named, which lets KOVHostPluginPath go on to the
  // environment and then to the built-in one.
  EXPECT_TRUE(defaults.pluginPath.empty());
  EXPECT_TRUE(defaults.script.empty());
  EXPECT_TRUE(defaults.copyErrorTraces);

  KOVHostOptions help;
  ASSERT_TRUE(Parse({"-h"}, help, error));
  EXPECT_TRUE(help.help);
}

// The whole message is part of what is expected, so rewording one in the parser means changing its
// row here.
TEST(KOVHostParseOptions, RefusesBadCommandLinesNamingTheArgument) {
  // Each row holds the arguments and then the message. Several sit just past a limit: 2147483648
  // is one above the largest 32-bit integer, and 4097 one above the 4096 MiB allowed. " 7" and
  // "0x10" show that the number must be plain decimal text from the first character. In "::1:7001"
  // the port cannot be told from the address without brackets. Where --peer is given twice, the
  // complaint is about 'host' and not about the repeat, because that option may be repeated.
  kovhost_test::ExpectRefused({
      {{"--frob"}, "The following argument was not expected: --frob"},
      {{"demo"}, "The following argument was not expected: demo"},
      {{"--session"}, "--session needs a value"},
      {{"--session", "--demo"},
       "--session needs a value, and '--demo' is not taken as one (write --session=VALUE for a "
       "value starting with '-')"},
      {{"--user", "--prefs", "x"},
       "--user needs a value, and '--prefs' is not taken as one (write --user=VALUE for a value "
       "starting with '-')"},
      {{"--session", "7x"}, "--session needs a 32-bit integer, not '7x'"},
      {{"--session", "2147483648"}, "--session needs a 32-bit integer, not '2147483648'"},
      {{"--session", " 7"}, "--session needs a 32-bit integer, not ' 7'"},
      {{"--session", "0x10"}, "--session needs a 32-bit integer, not '0x10'"},
      {{"--session="}, "--session needs a non-empty value"},
      {{"--prefs="}, "--prefs needs a non-empty value"},
      {{"--user", ""}, "--user needs a non-empty value"},
      {{"--user", "bad\xFF"}, "--user needs a name in UTF-8"},
      {{"--demo=yes"}, "--demo takes no value"},
      {{"--plugin"}, "--plugin needs a value"},
      {{"--session", "1", "--session", "2"}, "--session is given more than once"},
      {{"--demo", "--demo"}, "--demo is given more than once"},
      {{"--prefs=a", "--prefs", "b"}, "--prefs is given more than once"},
      {{"--demo", "--script", "s"}, "--demo and --script are two ways to run: choose one"},
      {{"--demo", "--keep-going"},
       "--keep-going does nothing with --demo, which always runs every step"},
      {{"--demo", "--user", "bob"},
       "--user bob: the demo's simulated peer bob has that name; choose another local name"},
      {{"--demo", "--user=carol"},
       "--user carol: the demo's simulated peer carol has that name; choose another local name"},
      // The networked core's options.
      {{"--peer", "127.0.0.1:7001"},
       "--peer is for the networked core: give --listen ADDR:PORT to run on it"},
      {{"--strict-known-peers"},
       "--strict-known-peers is for the networked core: give --listen ADDR:PORT to run on it"},
      {{"--no-discovery"},
       "--no-discovery is for the networked core: give --listen ADDR:PORT to run on it"},
      {{"--demo", "--listen", "127.0.0.1:0"},
       "--demo runs on the in-process core's simulated peers: --listen does not go with it"},
      {{"--listen", "7001"},
       "--listen needs HOST:PORT (an IPv6 address in brackets, [::1]:7001), not '7001'"},
      {{"--listen", "127.0.0.1:70000"},
       "--listen needs HOST:PORT (an IPv6 address in brackets, [::1]:7001), not "
       "'127.0.0.1:70000'"},
      {{"--listen", "::1:7001"},
       "--listen needs HOST:PORT (an IPv6 address in brackets, [::1]:7001), not '::1:7001'"},
      {{"--listen", "127.0.0.1:0", "--peer", "127.0.0.1:1", "--peer", "host"},
       "--peer needs HOST:PORT (an IPv6 address in brackets, [::1]:7001), not 'host'"},
      {{"--listen", "127.0.0.1:0", "--listen", "127.0.0.1:1"}, "--listen is given more than once"},
      {{"--listen", "127.0.0.1:0", "--heartbeat-ms", "0"},
       "--heartbeat-ms needs a whole number from 1 to 3600000, not '0'"},
      {{"--listen", "127.0.0.1:0", "--heartbeat-ms", "2s"},
       "--heartbeat-ms needs a whole number from 1 to 3600000, not '2s'"},
      {{"--listen", "127.0.0.1:0", "--heartbeat-misses", "-1"},
       "--heartbeat-misses needs a whole number from 1 to 1000, not '-1'"},
      {{"--listen", "127.0.0.1:0", "--heartbeat-misses=0"},
       "--heartbeat-misses needs a whole number from 1 to 1000, not '0'"},
      {{"--listen", "127.0.0.1:0", "--resend-window", "-1"},
       "--resend-window needs a whole number from 0 to 86400, not '-1'"},
      {{"--resend-window", "60"},
       "--resend-window is for the networked core: give --listen ADDR:PORT to run on it"},
      {{"--listen", "127.0.0.1:0", "--max-peers", "0"},
       "--max-peers needs a whole number from 1 to 1000000, not '0'"},
      {{"--listen", "127.0.0.1:0", "--max-handshakes-per-address=100001"},
       "--max-handshakes-per-address needs a whole number from 1 to 100000, not '100001'"},
      {{"--listen", "127.0.0.1:0", "--peer-memory-mib", "4097"},
       "--peer-memory-mib needs a whole number from 1 to 4096, not '4097'"},
      {{"--max-peers", "10"},
       "--max-peers is for the networked core: give --listen ADDR:PORT to run on it"},
      {{"--listen", "127.0.0.1:0", "--strict-known-peers=yes"},
       "--strict-known-peers takes no value"},
      {{"--listen", "127.0.0.1:0", "--no-discovery=no"}, "--no-discovery takes no value"},
      {{"--listen", "127.0.0.1:0", "--peers-file="}, "--peers-file needs a non-empty value"},
      {{"--listen", "127.0.0.1:0", "--max-known-peers", "0"},
       "--max-known-peers needs a whole number from 1 to 20000, not '0'"},
      {{"--listen", "127.0.0.1:0", "--max-new-peers-per-minute", "-3"},
       "--max-new-peers-per-minute needs a whole number from 1 to 1000000, not '-3'"},
      {{"--listen", "127.0.0.1:0", "--user", " bob"},
       "--user \" bob\": on the networked core a name starts with a blank; it must be one a "
       "person can read (1 to 256 bytes, no control or invisible characters, no blank at either "
       "end)"},
      {{"--listen", "127.0.0.1:0", "--user", "bob\xE2\x80\xAE"},
       "--user \"bob\\xE2\\x80\\xAE\": on the networked core a name holds an invisible format "
       "character; it must be one a person can read (1 to 256 bytes, no control or invisible "
       "characters, no blank at either end)"},
  });
}

TEST(KOVHostParseOptions, ReadsTheNetworkedCoresOptions) {
  KOVHostOptions options;
  std::string error;
  // Port 0 and a resend window of 0 are accepted values, not signs of a missing option. The name
  // "Ana Lima" shows that a blank inside a name is allowed, while one at either end is refused.
  ASSERT_TRUE(Parse(
      {"--listen", "127.0.0.1:0", "--peer", "127.0.0.1:7001", "--peer=[::1]:7002", "--peers-file",
       "peers.txt", "--strict-known-peers", "--heartbeat-ms=250", "--heartbeat-misses", "4",
       "--max-known-peers", "50", "--max-new-peers-per-minute=7", "--user", "Ana Lima",
       "--resend-window", "0", "--max-peers", "300", "--max-handshakes-per-address", "8",
       "--peer-memory-mib", "2"},
      options, error))
      << error;
  EXPECT_TRUE(options.network.Enabled());
  // Repeated --peer options add up in the order given, whichever form each one uses; --listen, in
  // contrast, is refused the second time.
  EXPECT_EQ(options.network.peers, (std::vector<std::string>{"127.0.0.1:7001", "[::1]:7002"}));
  // The user name and the storage directory come from the arguments of this call. That is why the
  // configuration says "dora" although the command line said "Ana Lima".
  const KOVP2PNetworkConfig config = KOVHostNetworkConfig(options.network, "dora", "/store");
  EXPECT_EQ(config.userName, "dora");
  EXPECT_EQ(config.storageDirectory, "/store");
  EXPECT_EQ(config.listenHost, "127.0.0.1");
  EXPECT_EQ(config.listenPort, 0);
  EXPECT_EQ(config.peers, options.network.peers);
  EXPECT_EQ(config.peersFile, "peers.txt");
  EXPECT_TRUE(config.strictKnownPeers);
  EXPECT_EQ(config.heartbeatInterval.count(), 250);
  EXPECT_EQ(config.heartbeatMisses, 4);
  EXPECT_EQ(config.maxKnownPeers, 50u);
  EXPECT_EQ(config.maxNewPeersPerMinute, 7u);
  EXPECT_EQ(config.resendWindow.count(), 0);
  EXPECT_TRUE(config.hostAcknowledges) << "kovrtc-host acknowledges once its log is written";
  EXPECT_EQ(config.maxAgreedConnections, 300u);
  EXPECT_EQ(config.maxUnagreedConnectionsPerSource, 8u);
  // The option counts in MiB and the configuration in bytes: 2 becomes 2 << 20, which is 2097152.
  EXPECT_EQ(config.maxUndeliveredBytesPerConnection, 2u << 20);
  EXPECT_TRUE(options.network.discovery);  // on with the networked core unless turned off

  KOVHostOptions noDiscovery;
  ASSERT_TRUE(Parse({"--listen", "127.0.0.1:0", "--no-discovery"}, noDiscovery, error)) << error;
  EXPECT_FALSE(noDiscovery.network.discovery);

  KOVHostOptions defaults;
  // The brackets separate an IPv6 address from its port and are not part of the host: "[::1]:7001"
  // gives "::1" and 7001.
  ASSERT_TRUE(Parse({"--listen=[::1]:7001"}, defaults, error)) << error;
  const KOVP2PNetworkConfig plain = KOVHostNetworkConfig(defaults.network, "dora", "/store");
  EXPECT_EQ(plain.listenHost, "::1");
  EXPECT_EQ(plain.listenPort, 7001);
  EXPECT_TRUE(plain.peers.empty());
  EXPECT_FALSE(plain.strictKnownPeers);
  EXPECT_EQ(plain.heartbeatInterval.count(), 2000);
  EXPECT_EQ(plain.heartbeatMisses, 3);
  // Durations of different units compare by length, so this holds whether the field counts seconds
  // or something finer. The count() checks above depend on the field's own unit.
  EXPECT_EQ(plain.resendWindow, std::chrono::minutes(10));
  // A default-constructed configuration serves as the yardstick instead of written-out numbers, so
  // the checks still hold when the core's own bounds change. They fail if the host starts to set
  // bounds that nobody asked for.
  const KOVP2PNetworkConfig core;  // kovrtc-host keeps the core's own bounds
  EXPECT_EQ(plain.maxAgreedConnections, core.maxAgreedConnections);
  EXPECT_EQ(plain.maxUnagreedConnectionsPerSource, core.maxUnagreedConnectionsPerSource);
  EXPECT_EQ(plain.maxUndeliveredBytesPerConnection, core.maxUndeliveredBytesPerConnection);

  KOVHostOptions inProcess;
  ASSERT_TRUE(Parse({}, inProcess, error));
  // Without --listen the networked core stays off, which is also why its other options are refused
  // when given alone.
  EXPECT_FALSE(inProcess.network.Enabled());
}

// The two ends of the 32-bit range must be accepted; the value one above the upper end is among
// the refused ones.
TEST(KOVHostParseOptions, AcceptsTheSessionIdentifierLimits) {
  // Decimal always: "010" is ten, not octal eight.
  for (const char* text : {"-2147483648", "2147483647", "0", "+7", "010"}) {
    SCOPED_TRACE(text);
    KOVHostOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"--session", text}, options, error)) << error;
    // std::stoi reads base ten unless told otherwise, so it gives 10 for "010" and 7 for "+7", the
    // values the parser has to agree with.
    EXPECT_EQ(options.sessionId, std::stoi(text));
  }
}

TEST(KOVHostParseOptions, AValueStartingWithADashNeedsTheEqualsForm) {
  KOVHostOptions options;
  std::string error;
  // In the two-argument form a word such as "-x" could be a mistyped option, so the equals sign is
  // what marks it as a value. A lone dash and negative numbers are taken in either form.
  ASSERT_TRUE(Parse({"--user=-x", "--script", "-"}, options, error)) << error;
  EXPECT_EQ(options.user, "-x");
  EXPECT_EQ(options.script, "-") << "a lone dash is standard input, a value";
}

TEST(KOVHostUsage, NamesEveryOptionWithItsDefaultAndTheEnvironment) {
  const std::string usage = KOVHostUsage();
  // The names come from the program itself, so an option added later without a line in the usage
  // fails here with no change to this test.
  const std::vector<std::string> names = KOVHostOptionNames();
  // These few names are checked first because an empty or shortened list would let the loop below
  // pass with little or nothing to look for.
  for (const char* declared : {"--help", "--version", "--demo", "--listen", "--dht-node"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), declared), names.end()) << declared;
  }
  for (const std::string& name : names) {
    // The two blanks in front ask for the name where an indented entry starts; a mention in
    // running text after a single blank does not count.
    EXPECT_NE(usage.find("  " + name), std::string::npos) << name << " missing from the usage";
  }
  // The help is wrapped to fit a terminal: what it says is read with the line breaks undone.
  std::string flat;
  // Each run of blanks and line breaks becomes one blank, and those at the very start are dropped.
  // "stdout,", a line break, an indent and "stderr" thus read as "stdout, stderr".
  for (char c : usage) {
    const bool space = c == ' ' || c == '\n';
    if (!space || (!flat.empty() && flat.back() != ' ')) flat += space ? ' ' : c;
  }
  for (const char* text :
       {"--session N        ", "[1]", "--user NAME", "[alice]", "$KOVRTC_PLUGIN",
        "--listen ADDR:PORT", "[the in-process core]", "[2000]", "[$KOVRTC_PREFERENCES_DIR, else",
        "KOVRTC_TRACE            where every trace line goes: "
        "stdout, stderr",
        "Exit status", "  4  everything ran"}) {
    // Both forms are searched because each can hold what the other cannot. A text with a run of
    // blanks, such as "  4  everything ran", can be found in the original alone, while a sentence
    // broken over two lines is found in the flattened copy.
    EXPECT_TRUE(usage.find(text) != std::string::npos || flat.find(text) != std::string::npos)
        << text << " missing from\n"
        << usage;
  }
  size_t start = 0;
  while (start < usage.size()) {
    const size_t end = usage.find('\n', start);
    EXPECT_LE(end - start, 90u) << "a line for a terminal: " << usage.substr(start, end - start);
    start = end + 1;
  }
}

// The first source that is not empty wins. An environment variable set to "" counts the same as
// one that is not set, so both fall through to the built-in path. With nothing at all the result
// is an empty string, and the null pointers must be handled on the way.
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

namespace {
TEST(KOVHostBuiltInPlugin, TheBuildTreesProgramLoadsItsBuildElseTheInstalledOne) {
  // The path of the program just built must lead to the plug-in of the same build, so that a test
  // run does not pick up an installed one.
  EXPECT_EQ(KOVHostBuiltInPlugin(KOVRTC_HOST_PROGRAM), KOVRTC_PLUGIN_PATH_SONAME);
  // Installed under any prefix: the plug-in directory beside the program's bin.
  for (const std::string prefix : {"/usr", "/opt/kovrtc", "/tmp/stage/usr/local"}) {
    SCOPED_TRACE(prefix);
    // The test puts nothing under these prefixes, so the answer has to be worked out from the
    // program's path as it is given.
    const std::string plugin = KOVHostBuiltInPlugin(prefix + "/bin/kovrtc-host");
    // With 0 as its second argument rfind looks at the start of the string and nowhere else, so
    // this says that the path begins with the prefix and "/lib/".
    EXPECT_EQ(plugin.rfind(prefix + "/lib/", 0), 0u) << plugin;
    // Neither the directories between "lib" and "kovrtc" nor the version after ".so." are fixed
    // here, so a system with an extra library directory level passes too.
    EXPECT_NE(plugin.find("/kovrtc/libKOVRTCP2PImpl.so."), std::string::npos) << plugin;
    // Going from bin to lib means stepping up one directory; the result must have that step
    // resolved, not spelled "bin/../lib".
    EXPECT_EQ(plugin.find(".."), std::string::npos) << plugin;
  }
}
}  // namespace
