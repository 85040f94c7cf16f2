// kovrtc-host's options for reaching peers behind NATs, and what the networked core says
// about them at the start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostOptions.h"
#include "NetworkCore.h"
#include "tests/NetworkTestFiles.h"
#include "tests/OptionsTestSupport.h"

namespace {
using kovhost_test::Parse;

// Follows the NAT options from the command line, through the parsed options and the network
// configuration, to the setup notice of a started core. Parse fills the options,
// KOVHostReadTurnSecret then adds the relay secret from its file, and KOVHostNetworkConfig turns
// the result into what the core is built from. Lines that must be refused are compared with their
// whole sentence.
TEST(KOVHostNatOptions, PortMappingModes) {
  const struct {
    const char* value;
    KOVP2PPortMappingMode mode;
  } kModes[] = {{"auto", KOVP2PPortMappingMode::kAuto},
                {"natpmp", KOVP2PPortMappingMode::kNatPmp},
                {"upnp", KOVP2PPortMappingMode::kUpnp},
                {"off", KOVP2PPortMappingMode::kOff}};
  for (const auto& c : kModes) {
    SCOPED_TRACE(c.value);
    KOVHostOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"--listen", "10.0.0.2:0", "--port-mapping", c.value}, options, error))
        << error;
    EXPECT_EQ(KOVHostNetworkConfig(options.network, "dora", "/nowhere").portMapping, c.mode);
  }
  // Without the option the mode must equal the one an explicit auto gives.
  KOVHostOptions defaults;
  std::string error;
  ASSERT_TRUE(Parse({"--listen", "10.0.0.2:0"}, defaults, error)) << error;
  EXPECT_EQ(KOVHostNetworkConfig(defaults.network, "dora", "/nowhere").portMapping,
            KOVP2PPortMappingMode::kAuto);
  EXPECT_NE(KOVHostUsage().find("--port-mapping MODE"), std::string::npos);
}

// STUN and TURN for the ICE of the core's meetings; the relay's secret from a 0600 file, read
// before the core is made, never from the line.
TEST(KOVHostNatOptions, StunTurnAndTheRelaysSecret) {
  kovnet_test::TempDir dir;
  const std::string file = dir / "turn-secret";
  // Only the first line of the file is the secret: the relays below must hold exactly "s3cret",
  // with neither the line end nor the second line.
  kovnet_test::WriteAll(file, "s3cret\nnot this\n", 0600);
  KOVHostOptions options;
  std::string error;
  // --turn is given twice, once with its value as the next argument and once after "=", and the
  // relays keep that order. The ?transport=tcp suffix sets the tcp flag of the second one only.
  ASSERT_TRUE(Parse({"--listen", "0.0.0.0:7001", "--stun", "198.51.101.2:3478", "--turn",
                     "turn:kov@198.51.101.2:3478", "--turn=turn:kov@[2001:db8:ff::2]:3478?transport=tcp",
                     "--turn-secret-file", file.c_str()},
                    options, error))
      << error;
  // Has to come between Parse and KOVHostNetworkConfig: the configuration is made from the options
  // alone, so the secret must be in them by then.
  ASSERT_TRUE(KOVHostReadTurnSecret(options.network, error)) << error;
  const KOVP2PNetworkConfig config = KOVHostNetworkConfig(options.network, "dora", dir.path());
  ASSERT_TRUE(config.stun.has_value());
  EXPECT_EQ(config.stun->ToString(), "198.51.101.2:3478");
  ASSERT_EQ(config.turn.size(), 2u);
  EXPECT_EQ(config.turn[0].server.ToString(), "198.51.101.2:3478");
  EXPECT_FALSE(config.turn[0].tcp);
  EXPECT_EQ(config.turn[1].server.ToString(), "[2001:db8:ff::2]:3478");
  EXPECT_TRUE(config.turn[1].tcp);
  // The one secret from the file goes to both relays, while the user is taken from each relay's
  // own turn: text.
  for (const KOVP2PTurnServer& turn : config.turn) {
    EXPECT_EQ(turn.user, "kov");
    EXPECT_EQ(turn.secret, "s3cret");
  }
  // The setup line names them, never the secret.
  KOVHostNetworkCore core(config);
  ASSERT_TRUE(core.Start());
  const std::vector<KOVHostCoreNotice> start = core.TakeNotices();
  ASSERT_EQ(start.size(), 2u);
  EXPECT_NE(start[1].text.find("; STUN 198.51.101.2:3478; relays through turn:kov@198.51.101.2:3478, "
                               "turn:kov@[2001:db8:ff::2]:3478 (TCP)"),
            std::string::npos)
      << start[1].text;
  // The fields are a second way out for configuration values besides the text, so each value is
  // searched too.
  for (const auto& field : start[1].fields) EXPECT_EQ(field.second.find("s3cret"), std::string::npos);

  // A secret file others may read stops the start, naming the file, not the secret.
  kovnet_test::WriteAll(file, "s3cret\n", 0644);
  // A fresh object, so that the secret read earlier cannot be mistaken for one taken from the
  // refused file.
  KOVHostOptions loose;
  // Parsing succeeds although the file already has mode 0644: its permissions count only once
  // KOVHostReadTurnSecret reads it.
  ASSERT_TRUE(Parse({"--listen", "0.0.0.0:7001", "--turn", "turn:kov@198.51.101.2:3478",
                     "--turn-secret-file", file.c_str()},
                    loose, error))
      << error;
  EXPECT_FALSE(KOVHostReadTurnSecret(loose.network, error));
  EXPECT_EQ(error, "--turn-secret-file: the secret file " + file +
                       " may be read by others: make it mode 0600");
  EXPECT_TRUE(loose.network.turnSecret.empty());
}

// Each entry is a command line and the error it must give. They cover options without --listen,
// values outside the accepted words ("0" is not taken as a mode number), a clash with --dht-node,
// a host name where a numeric address is needed, a secret written inside the --turn value, and
// --turn or its secret file given without the other.
TEST(KOVHostNatOptions, RefuseWhatCannotWork) {
  kovhost_test::ExpectRefused({
      {{"--port-mapping", "auto"},
       "--port-mapping is for the networked core: give --listen ADDR:PORT to run on it"},
      {{"--listen", "10.0.0.2:0", "--port-mapping", "pcp"},
       "--port-mapping needs auto, natpmp, upnp or off, not 'pcp'"},
      {{"--listen", "10.0.0.2:0", "--port-mapping", "0"},
       "--port-mapping needs auto, natpmp, upnp or off, not '0'"},
      {{"--dht-node", "--listen", "127.0.0.1:4222", "--port-mapping", "off"},
       "--port-mapping does nothing with --dht-node, which runs no client"},
      {{"--listen", "10.0.0.2:0", "--stun", "stun.example:3478"},
       "--stun needs ADDR:PORT with a numeric address ([2001:db8::2]:3478 for IPv6), not "
       "'stun.example:3478'"},
      {{"--listen", "10.0.0.2:0", "--turn", "turn:kov:secret@198.51.101.2:3478"},
       "--turn needs turn:USER@ADDR:PORT (a numeric address; ?transport=tcp for TCP), not "
       "'turn:kov:secret@198.51.101.2:3478'"},
      {{"--listen", "10.0.0.2:0", "--turn", "turn:kov@198.51.101.2:3478"},
       "--turn needs --turn-secret-file FILE, which holds the relay's secret"},
      {{"--listen", "10.0.0.2:0", "--turn-secret-file", "secret"},
       "--turn-secret-file is the secret of a --turn relay: give --turn too"},
      {{"--stun", "198.51.101.2:3478"},
       "--stun is for the networked core: give --listen ADDR:PORT to run on it"},
  });
}

// The setup line says that the router will be asked only when the listening address needs a
// mapping and the mode is not off.
TEST(KOVHostNatOptions, TheSetupLineSaysWhetherTheRouterIsAsked) {
  const struct {
    const char* listen;
    KOVP2PPortMappingMode mode;
    const char* said;
    const char* field;
  } kCases[] = {
      {"10.0.0.2:0", KOVP2PPortMappingMode::kAuto, "; asks the router to map its port (auto)",
       "auto"},
      {"[::]:0", KOVP2PPortMappingMode::kNatPmp, "; asks the router to map its port (natpmp)",
       "natpmp"},
      {"10.0.0.2:0", KOVP2PPortMappingMode::kOff, nullptr, "off"},
      {"127.0.0.1:0", KOVP2PPortMappingMode::kAuto, nullptr, "off"},
      {"198.51.101.7:0", KOVP2PPortMappingMode::kUpnp, nullptr, "off"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.listen);
    kovnet_test::TempDir storage;
    KOVHostNetworkOptions options;
    options.listen = c.listen;
    options.portMapping = c.mode;
    KOVHostNetworkCore core(KOVHostNetworkConfig(options, "dora", storage.path()));
    ASSERT_TRUE(core.Start());  // nothing runs before the login: no packet leaves
    const std::vector<KOVHostCoreNotice> start = core.TakeNotices();
    ASSERT_EQ(start.size(), 2u);
    const KOVHostCoreNotice& setup = start[1];
    ASSERT_EQ(setup.what, "setup");
    // For a null said, the search is for the beginning that the phrases of all modes share, so a
    // mention with any mode fails the case. The next line compares found with expected, which
    // checks presence and absence alike.
    const std::string said = c.said ? c.said : "; asks the router";
    EXPECT_EQ(setup.text.find(said) != std::string::npos, c.said != nullptr) << setup.text;
    // Stays empty when the notice has no port_mapping field, which then differs from each expected
    // value and fails the case.
    std::string field;
    for (const auto& f : setup.fields) {
      if (f.first == "port_mapping") field = f.second;
    }
    EXPECT_EQ(field, c.field);
  }
}

}  // namespace
