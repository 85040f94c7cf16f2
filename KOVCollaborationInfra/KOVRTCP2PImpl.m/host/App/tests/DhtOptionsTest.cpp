// kovrtc-host's options of the DHT source and of the DHT node alone, and what its networked
// core tells about the DHT at the start and once up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkDhtNode.h"
#include "HostOptions.h"
#include "NetworkCore.h"
#include "tests/NetworkTestFiles.h"
#include "tests/OptionsTestSupport.h"

namespace {
using kovhost_test::Parse;

// Reduces notices to their kinds in order, so one comparison checks which were given, how many and
// in what sequence.
std::vector<std::string> Whats(const std::vector<KOVHostCoreNotice>& notices) {
  std::vector<std::string> whats;
  for (const KOVHostCoreNotice& notice : notices) whats.push_back(notice.what);
  return whats;
}

// Returns the first field with that name. A missing one records a failure without ending the test,
// and the empty string then goes to the caller's own comparison.
std::string Field(const KOVHostCoreNotice& notice, const std::string& name) {
  for (const auto& field : notice.fields) {
    if (field.first == name) return field.second;
  }
  ADD_FAILURE() << "no field " << name << " in " << notice.what;
  return "";
}

TEST(KOVHostDhtOptions, MakeTheSourcesConfiguration) {
  KOVHostOptions options;
  std::string error;
  // An option's value may be the next argument or follow "=". Each --dht-bootstrap adds to the
  // list in the order given, and the network takes an optional 0x and either letter case.
  ASSERT_TRUE(Parse({"--listen", "127.0.0.1:0", "--dht-bootstrap", "127.0.0.1:4222",
                     "--dht-bootstrap=[::1]:4223", "--dht-listen", "127.0.0.1:4300",
                     "--dht-network", "0x1234ABcd", "--dht-record-lifetime", "20"},
                    options, error))
      << error;
  EXPECT_TRUE(options.network.Enabled());
  const KOVP2PDhtConfig dht = KOVHostDhtConfig(options.network);
  EXPECT_EQ(dht.bootstrap, (std::vector<std::string>{"127.0.0.1:4222", "[::1]:4223"}));
  EXPECT_EQ(dht.bindHost, "127.0.0.1");
  EXPECT_EQ(dht.bindPort, 4300);
  EXPECT_EQ(dht.networkId, 0x1234abcdu);
  EXPECT_EQ(dht.recordLifetime, std::chrono::seconds(20));

  // A fresh object shows the defaults; reusing the first one would carry over its DHT settings.
  KOVHostOptions defaults;
  ASSERT_TRUE(Parse({"--listen", "127.0.0.1:0"}, defaults, error)) << error;
  const KOVP2PDhtConfig off = KOVHostDhtConfig(defaults.network);
  // An empty list is what leaves the DHT off; there is no separate switch among these options.
  EXPECT_TRUE(off.bootstrap.empty());
  EXPECT_TRUE(off.bindHost.empty()) << "the source binds --listen's host";
  EXPECT_EQ(off.networkId, kKOVP2PDhtNetworkId);
  EXPECT_EQ(off.recordLifetime, std::chrono::seconds(60));
}

// With --dht-node, --listen gives the address of the DHT node itself instead of the networked
// core's. The brackets of an IPv6 address are removed, so [::1]:4222 gives host "::1" and port
// 4222, and "2a" is read as hex without a prefix, giving 42.
TEST(KOVHostDhtOptions, TheNodeAloneBindsListen) {
  KOVHostOptions options;
  std::string error;
  ASSERT_TRUE(Parse({"--dht-node", "--listen", "[::1]:4222", "--dht-bootstrap", "127.0.0.1:5000",
                     "--dht-network", "2a", "--no-error-copy"},
                    options, error))
      << error;
  EXPECT_TRUE(options.network.dhtNode);
  EXPECT_FALSE(options.network.Enabled()) << "no networked core, no client";
  const KOVP2PDhtNodeConfig node = KOVHostDhtNodeConfig(options.network);
  EXPECT_EQ(node.bindHost, "::1");
  EXPECT_EQ(node.bindPort, 4222);
  EXPECT_EQ(node.bootstrap, std::vector<std::string>{"127.0.0.1:5000"});
  EXPECT_EQ(node.networkId, 0x2au);
}

TEST(KOVHostDhtOptions, RefuseWhatCannotWork) {
  kovhost_test::ExpectRefused({
      {{"--dht-bootstrap", "127.0.0.1:4222"},
       "--dht-bootstrap is for the networked core: give --listen ADDR:PORT to run on it"},
      {{"--dht-node"}, "--dht-node needs --listen ADDR:PORT, the address the node binds"},
      {{"--dht-node", "--listen", "localhost:4222"},
       "--listen needs an IP address for the DHT node to bind, not 'localhost'"},
      {{"--dht-node", "--listen", "127.0.0.1:4222", "--peer", "127.0.0.1:7001"},
       "--peer does nothing with --dht-node, which runs no client"},
      {{"--dht-node", "--listen", "127.0.0.1:4222", "--user", "bob"},
       "--user does nothing with --dht-node, which runs no client"},
      {{"--dht-node", "--listen", "127.0.0.1:4222", "--dht-listen", "127.0.0.1:1"},
       "--dht-listen does nothing with --dht-node, which runs no client"},
      {{"--dht-node", "--listen", "127.0.0.1:4222", "--no-discovery"},
       "--no-discovery does nothing with --dht-node, which runs no client"},
      {{"--dht-node", "--dht-node", "--listen", "127.0.0.1:4222"},
       "--dht-node is given more than once"},
      {{"--listen", "127.0.0.1:0", "--dht-bootstrap", "nowhere"},
       "--dht-bootstrap needs HOST:PORT (an IPv6 address in brackets, [::1]:7001), not "
       "'nowhere'"},
      {{"--listen", "127.0.0.1:0", "--dht-listen", "localhost:0"},
       "--dht-listen needs an IP address for the DHT node to bind, not 'localhost'"},
      {{"--listen", "127.0.0.1:0", "--dht-network", "0"},
       "--dht-network needs 1 to 8 hex digits, not 0 (the public network), not '0'"},
      {{"--listen", "127.0.0.1:0", "--dht-network", "123456789"},
       "--dht-network needs 1 to 8 hex digits, not 0 (the public network), not '123456789'"},
      {{"--listen", "127.0.0.1:0", "--dht-network", "kovr"},
       "--dht-network needs 1 to 8 hex digits, not 0 (the public network), not 'kovr'"},
      {{"--listen", "127.0.0.1:0", "--dht-record-lifetime", "14"},
       "--dht-record-lifetime needs a whole number from 15 to 86400, not '14'"},
      {{"--answer-offers", "anyone"},
       "--answer-offers is for the networked core: give --listen ADDR:PORT to run on it"},
      {{"--listen", "127.0.0.1:0", "--answer-offers", "friends"},
       "--answer-offers needs followed or anyone, not 'friends'"},
      {{"--listen", "127.0.0.1:0", "--answer-offers", "1"},
       "--answer-offers needs followed or anyone, not '1'"},
      {{"--dht-node", "--listen", "127.0.0.1:4222", "--answer-offers", "anyone"},
       "--answer-offers does nothing with --dht-node, which runs no client"},
      {{"--listen", "localhost:0", "--dht-bootstrap", "127.0.0.1:4222"},
       "--dht-bootstrap needs --dht-listen ADDR:PORT here: the DHT node binds an IP address, "
       "and --listen's host 'localhost' is none"},
  });
}

// Whose offers the core answers: the names it follows unless told anyone.
TEST(KOVHostDhtOptions, WhoseOffersAreAnswered) {
  using Answer = KOVP2PNetworkConfig::AnswerOffers;
  const struct {
    std::vector<const char*> words;
    Answer answer;
  } cases[] = {
      {{"--listen", "127.0.0.1:0"}, Answer::Followed},
      {{"--listen", "127.0.0.1:0", "--answer-offers", "followed"}, Answer::Followed},
      {{"--listen", "127.0.0.1:0", "--answer-offers", "anyone"}, Answer::Anyone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.size());
    KOVHostOptions options;
    std::string error;
    ASSERT_TRUE(Parse(c.words, options, error)) << error;
    EXPECT_EQ(KOVHostNetworkConfig(options.network, "dora", "/nowhere").answerOffers, c.answer);
  }
}

TEST(KOVHostDhtOptions, TheUsageNamesThem) {
  const std::string usage = KOVHostUsage();
  for (const char* name : {"--dht-bootstrap ADDR:PORT", "--dht-listen ADDR:PORT",
                           "--dht-network HEX", "--dht-record-lifetime SECONDS", "--dht-node",
                           "--answer-offers WHOM"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
}

TEST(KOVHostNetworkCoreDht, WithoutABootstrapAddressTheDhtIsOffAndSaidSoAtTheStart) {
  // Declared before the core, so the directory is removed only after the core that was given its
  // path has been destroyed.
  kovnet_test::TempDir storage;
  KOVHostOptions options;
  std::string error;
  ASSERT_TRUE(Parse({"--listen", "127.0.0.1:0", "--no-discovery"}, options, error)) << error;
  auto core = KOVHostMakeNetworkCore(options.network, "dora", storage.path());
  ASSERT_TRUE(core->Start());
  const std::vector<KOVHostCoreNotice> start = core->TakeNotices();
  // Fatal on a mismatch, because start[2] is indexed below.
  ASSERT_EQ(Whats(start), (std::vector<std::string>{"identity", "setup", "dht"}));
  EXPECT_EQ(start[2].text, "no bootstrap address: DHT off");
  EXPECT_EQ(Field(start[2], "state"), "off");
  // The second pass shows that the peer can be initialised again after Stop, and that the "dht"
  // notice belongs to Start and is not repeated at each login.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(S_OK, core->Core().LocalPeer()->Initialize());
    // Pending work is delivered before the notices are taken, here and after Stop, so that each
    // list is complete when it is compared.
    core->DeliverPending();
    EXPECT_EQ(Whats(core->TakeNotices()), std::vector<std::string>{"listening"});
    // Dht() is dereferenced although the DHT is off, so being off means a node that is not running
    // and not a missing object.
    EXPECT_FALSE(core->Dht()->IsRunning());
    ASSERT_EQ(S_OK, core->Core().LocalPeer()->Stop());
    core->DeliverPending();
    EXPECT_EQ(Whats(core->TakeNotices()), std::vector<std::string>{"stopped"});
  }
}

TEST(KOVHostNetworkCoreDht, SaysWhomItJoinsThroughThenWhereItsNodeIs) {
  KOVP2PDhtNode bootstrap;
  KOVP2PDhtNodeConfig nodeConfig;
  nodeConfig.networkId = 0x5eed;
  ASSERT_EQ(S_OK, bootstrap.Start(nodeConfig));
  const std::string address = bootstrap.BoundAddress().ToString();
  kovnet_test::TempDir storage;
  KOVHostOptions options;
  std::string error;
  ASSERT_TRUE(Parse({"--listen", "127.0.0.1:0", "--no-discovery", "--dht-bootstrap",
                     address.c_str(), "--dht-network", "5eed"},
                    options, error))
      << error;
  auto core = KOVHostMakeNetworkCore(options.network, "dora", storage.path());
  ASSERT_TRUE(core->Start());
  const std::vector<KOVHostCoreNotice> start = core->TakeNotices();
  ASSERT_EQ(Whats(start), (std::vector<std::string>{"identity", "setup", "dht"}));
  EXPECT_EQ(start[2].text, "DHT: joins through " + address +
                               " from login on; its node binds 127.0.0.1:0 (a free port)");
  EXPECT_EQ(Field(start[2], "network"), "00005eed");

  ASSERT_EQ(S_OK, core->Core().LocalPeer()->Initialize());
  core->DeliverPending();
  const std::vector<KOVHostCoreNotice> up = core->TakeNotices();
  ASSERT_EQ(Whats(up), (std::vector<std::string>{"listening", "dht-node"}));
  ASSERT_TRUE(core->Dht()->IsRunning());
  const std::string port = std::to_string(core->Dht()->BoundAddress().port);
  EXPECT_EQ(up[1].text, "DHT node on 127.0.0.1:" + port);
  EXPECT_EQ(Field(up[1], "port"), port);
  EXPECT_TRUE(core->TakeNotices().empty()) << "told once";
  // Stopped: its node goes with it.
  ASSERT_EQ(S_OK, core->Core().LocalPeer()->Stop());
  core->DeliverPending();
  EXPECT_EQ(Whats(core->TakeNotices()), (std::vector<std::string>{"stopped"}));
  EXPECT_FALSE(core->Dht()->IsRunning());
}

}  // namespace
