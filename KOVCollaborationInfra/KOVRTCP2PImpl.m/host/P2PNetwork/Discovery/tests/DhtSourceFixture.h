// The fixture of the tests of the DHT source inside one test process, on loopback: a
// bootstrap node of the test's own network, cores with DHT sources that find each other only
// through it, and forgers that publish records of identities of their own.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkDht.h"
#include "Discovery/KOVP2PNetworkDhtNode.h"
#include "Discovery/KOVP2PNetworkPresenceRecord.h"
#include "Identity/KOVP2PNetworkIdentity.h"
#include "tests/CountedOffers.h"
#include "tests/DhtTestSupport.h"
#include "tests/NetworkTestSupport.h"
#include "tests/RawPresenceRecord.h"
#include "tests/TraceCapture.h"

namespace kovnet_test {

// An identity of `name` in a directory of its own, with a signer.
struct Forger {
  explicit Forger(const std::string& name) {
    EXPECT_EQ(S_OK, identity.LoadOrCreate(storage.path(), name));
    EXPECT_TRUE(signer.Load(identity.CertificatePem(), identity.PrivateKeyPem()));
  }
  // A record naming `name`, carrying this identity's certificate and signed with its key,
  // newer than any record of today.
  std::vector<uint8_t> Record(const std::string& name) const {
    KOVP2PPresenceRecord record;
    record.userName = name;
    record.sequence = ~0ULL >> 1;
    signer.Stamp(record);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(KOVP2PEncodePresenceRecord(record, signer, bytes));
    return bytes;
  }
  // The same in the old form, at `port` on loopback, what an older peer publishes, with
  // `sequence` (by default newer than any record of today).
  std::vector<uint8_t> OldRecord(const std::string& name, uint16_t port,
                                 uint64_t sequence = ~0ULL >> 1) const {
    RawPresenceRecord raw =
        RawPresenceRecord::OldForm(signer, name, {"127.0.0.1:" + std::to_string(port)});
    raw.sequence = sequence;
    return raw.Bytes(&signer);
  }
  TempDir storage;
  KOVP2PIdentity identity;
  KOVP2PPresenceSigner signer;
};

class DhtTest : public ::testing::Test {
 protected:
  struct DhtPeer {
    std::unique_ptr<NetPeer> net;
    std::shared_ptr<KOVP2PDhtSource> source;
    std::shared_ptr<CountedOffers> offers;  // what the source offers the core
    NetPeer* operator->() const { return net.get(); }
  };

  void SetUp() override {
    ASSERT_EQ(S_OK, bootstrapNode.Start(NodeConfig()));
    bootstrap = bootstrapNode.BoundAddress().ToString();
  }
  KOVP2PDhtNodeConfig NodeConfig() const {
    KOVP2PDhtNodeConfig config;
    config.networkId = network;
    config.recordLifetime = kTestRecordLifetime;
    if (!bootstrap.empty()) config.bootstrap = {bootstrap};
    return config;
  }
  KOVP2PDhtConfig SourceConfig() const {
    KOVP2PDhtConfig config;
    config.bootstrap = {bootstrap};
    config.bindHost = "127.0.0.1";
    config.networkId = network;
    config.recordLifetime = kTestRecordLifetime;
    config.reofferInterval = milliseconds(300);
    return config;
  }
  // A core named `name` with a DHT source following `watch`, not up yet. It answers the
  // connection offers of the names it follows only, unless `adjust` says otherwise.
  DhtPeer& AddPeer(const std::string& name, const std::vector<std::string>& watch,
                   bool withSource = true,
                   const std::function<void(KOVP2PNetworkConfig&)>& adjust = nullptr) {
    auto peer = std::make_unique<DhtPeer>();
    peer->net = std::make_unique<NetPeer>(name, adjust);
    if (withSource) {
      peer->source = std::make_shared<KOVP2PDhtSource>(peer->net->config.userName, SourceConfig());
      peer->source->SetNamesOfInterest(watch);
      peer->offers = std::make_shared<CountedOffers>(peer->source);
      peer->net->core->AddDiscoverySource(peer->offers);
    }
    peers.push_back(std::move(peer));
    return *peers.back();
  }
  std::vector<NetPeer*> All() const {
    std::vector<NetPeer*> all;
    for (const auto& peer : peers) all.push_back(peer->net.get());
    return all;
  }
  // A node of the test's network that publishes what a test gives it.
  KOVP2PDhtNode& Joined(KOVP2PDhtNode& node) {
    EXPECT_EQ(S_OK, node.Start(NodeConfig()));
    return node;
  }

  TraceCapture traces;  // first in, last out: the nodes' threads trace until they end
  uint32_t network = TestNetworkId();
  KOVP2PDhtNode bootstrapNode;
  std::string bootstrap;
  std::vector<std::unique_ptr<DhtPeer>> peers;
};

}  // namespace kovnet_test

using kovnet_test::DhtTest;
using kovnet_test::Forger;
