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
  KOVHostOptions defaults;
  std::string error;
  ASSERT_TRUE(Parse({"--listen", "10.0.0.2:0"}, defaults, error)) << error;
  EXPECT_EQ(KOVHostNetworkConfig(defaults.network, "dora", "/nowhere").portMapping,
            KOVP2PPortMappingMode::kAuto);
  EXPECT_NE(KOVHostUsage().find("--port-mapping MODE"), std::string::npos);
}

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
    const std::string said = c.said ? c.said : "; asks the router";
    EXPECT_EQ(setup.text.find(said) != std::string::npos, c.said != nullptr) << setup.text;
    std::string field;
    for (const auto& f : setup.fields) {
      if (f.first == "port_mapping") field = f.second;
    }
    EXPECT_EQ(field, c.field);
  }
}

}  // namespace
