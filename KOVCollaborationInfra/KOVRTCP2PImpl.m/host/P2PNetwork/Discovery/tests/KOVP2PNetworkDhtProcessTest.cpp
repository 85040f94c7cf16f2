// Peers in processes of their own that know nothing but the address of one bootstrap node
// (kovp2p-dht-peer, see tests/dht_peer/): they find each other through the DHT, and what they
// see comes from their connections. Loopback only, a network identifier of the test's own,
// every process reaped by the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkDhtNode.h"
#include "tests/ChildProcess.h"
#include "tests/DhtTestSupport.h"
#include "tests/NetworkTestFiles.h"

namespace {

using namespace kovnet_test;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

std::string Join(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
  return joined;
}

class DhtProcessTest : public ::testing::Test {
 protected:
  ChildProcess& Start(std::vector<std::string> args) {
    args.insert(args.begin(), KOVP2P_DHT_TEST_PEER);
    for (const std::string& a :
         {std::string("--network"), std::to_string(network), std::string("--lifetime-ms"),
          std::to_string(kTestRecordLifetime.count())}) {
      args.push_back(a);
    }
    children.push_back(std::make_unique<ChildProcess>(args));
    EXPECT_TRUE(children.back()->Started());
    return *children.back();
  }
  // The bootstrap node, once it has said where it is.
  ChildProcess& StartNode() {
    ChildProcess& node = Start({"--node", "--dht-bind", "127.0.0.1:0"});
    EXPECT_TRUE(WaitForChildren(
        {&node}, [&] { return node.Find("node ") != nullptr; }, seconds(20)))
        << node.All();
    if (const ChildLine* line = node.Find("node ")) bootstrap = line->text.substr(5);
    return node;
  }
  // A peer that joins through `through` (the bootstrap node when empty).
  ChildProcess& StartPeer(const std::string& name, const std::vector<std::string>& watch,
                          const std::string& through = "") {
    return Start({"--name", name, "--storage", storage / name, "--dht-bootstrap",
                  through.empty() ? bootstrap : through, "--watch", Join(watch), "--reoffer-ms",
                  "500"});
  }
  // A node alone that joins through `through`; its address once it has said it.
  std::string StartNodeThrough(const std::string& through) {
    ChildProcess& node = Start({"--node", "--dht-bind", "127.0.0.1:0", "--dht-bootstrap", through});
    EXPECT_TRUE(WaitForChildren(
        {&node}, [&] { return node.Find("node ") != nullptr; }, seconds(20)))
        << node.All();
    const ChildLine* line = node.Find("node ");
    return line ? line->text.substr(5) : std::string();
  }
  // The bootstrap node, then alice, bob and carol, each watching the two others, once all
  // have seen the others' births.
  void StartThreeWhoWatchEachOther() {
    StartNode();
    ASSERT_FALSE(bootstrap.empty());
    const std::vector<std::string> names = {"alice", "bob", "carol"};
    for (const std::string& name : names) {
      std::vector<std::string> others;
      for (const std::string& other : names) {
        if (other != name) others.push_back(other);
      }
      three.push_back(&StartPeer(name, others));
    }
    ASSERT_TRUE(WaitForChildren(
        All(),
        [&] {
          return SawBirthsOf(*three[0], {"bob", "carol"}) &&
                 SawBirthsOf(*three[1], {"alice", "carol"}) &&
                 SawBirthsOf(*three[2], {"alice", "bob"});
        },
        seconds(30)))
        << Outputs();
  }
  std::vector<ChildProcess*> All() const {
    std::vector<ChildProcess*> all;
    for (const auto& child : children) all.push_back(child.get());
    return all;
  }
  static bool SawBirthsOf(const ChildProcess& child, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      if (!child.Find("birth " + name)) return false;
    }
    return true;
  }
  // One birth of each of the three (its own at its start): connected once, never again.
  static void ExpectOneBirthOfEach(const ChildProcess& p) {
    for (const char* name : {"alice", "bob", "carol"}) {
      EXPECT_EQ(1, p.Count(std::string("birth ") + name)) << p.All();
    }
  }
  std::string Outputs() const {
    std::string all;
    for (const auto& child : children) all += "---\n" + child->All();
    return all;
  }
  // Asks every process to end as a person would, and checks that each did so cleanly.
  void EndAll() {
    for (const auto& child : children) {
      if (child->Running()) child->Send("quit");
    }
    for (const auto& child : children) {
      if (child->Running()) {
        EXPECT_EQ(0, child->Reap(seconds(20))) << child->All();
      }
    }
  }

  TempDir storage;
  uint32_t network = TestNetworkId();
  std::string bootstrap;
  std::vector<std::unique_ptr<ChildProcess>> children;  // killed and reaped when they go
  std::vector<ChildProcess*> three;                     // alice, bob, carol
};

TEST_F(DhtProcessTest, ThreePeersGivenOnlyTheBootstrapNodeSeeEachOtherAndAStatusChange) {
  ASSERT_NO_FATAL_FAILURE(StartThreeWhoWatchEachOther());
  ChildProcess& alice = *three[0];
  ChildProcess& bob = *three[1];
  ChildProcess& carol = *three[2];

  // The status goes over the connections; carol's record, which says nothing of it, is not
  // published again.
  carol.Send("status 2 at lunch \xe2\x98\x95");
  const std::string arrived = "status carol 2 at lunch \\xe2\\x98\\x95";
  ASSERT_TRUE(WaitForChildren(
      All(), [&] { return alice.Find(arrived) && bob.Find(arrived); }, seconds(20)))
      << Outputs();
  EXPECT_EQ(1, carol.CountContaining("dht: published the record of \"carol\"")) << carol.All();

  for (ChildProcess* p : {&alice, &bob, &carol}) {
    ExpectOneBirthOfEach(*p);
    EXPECT_EQ(0, p->Count("death ")) << p->All();
    EXPECT_EQ(0, p->Count("trace 3 ")) << p->All();
  }
  EndAll();
}

TEST_F(DhtProcessTest, AKilledPeerDiesThroughItsConnectionAndItsRecordEndsWithItsLifetime) {
  ASSERT_NO_FATAL_FAILURE(StartThreeWhoWatchEachOther());
  ChildProcess& alice = *three[0];
  ChildProcess& bob = *three[1];
  ChildProcess& carol = *three[2];
  const auto bornBy = Clock::now();

  // A node of the test's own looks bob's record up before and after.
  KOVP2PDhtNodeConfig config;
  config.bootstrap = {bootstrap};
  config.networkId = network;
  config.recordLifetime = kTestRecordLifetime;
  KOVP2PDhtNode reader;
  ASSERT_EQ(S_OK, reader.Start(config));
  ASSERT_TRUE(WaitForChildren(
      {}, [&] { return reader.Get("bob", milliseconds(1000)).size() == 1; }, seconds(10)));

  bob.Kill(SIGKILL);
  EXPECT_EQ(128 + SIGKILL, bob.Reap(seconds(10)));
  const auto killedAt = Clock::now();
  ASSERT_TRUE(WaitForChildren(
      All(), [&] { return alice.Find("death bob") && carol.Find("death bob"); }, seconds(5)))
      << Outputs();

  // Bob's record outlives him by at most its lifetime (its last refresh came before the kill).
  const std::string expired = "dht: the record of \"bob\" (identity ";
  ASSERT_TRUE(WaitForChildren(
      All(),
      [&] { return alice.CountContaining(expired) == 1 && carol.CountContaining(expired) == 1; },
      kTestRecordLifetime + seconds(10)))
      << Outputs();
  EXPECT_LE(Clock::now() - killedAt, kTestRecordLifetime + seconds(3));
  EXPECT_TRUE(reader.Get("bob", milliseconds(2000)).empty());

  // More than a lifetime after the births, alice and carol are still connected, once each:
  // their own records were refreshed, and nothing a record does makes a birth or a death.
  const auto lifetimeLater = bornBy + kTestRecordLifetime + seconds(2);
  WaitForChildren(
      All(), [&] { return Clock::now() >= lifetimeLater; },
      std::chrono::duration_cast<milliseconds>(lifetimeLater - Clock::now()) + seconds(1));
  for (const char* name : {"alice", "carol"}) {
    EXPECT_EQ(1u, reader.Get(name, milliseconds(2000)).size()) << name << "'s record, refreshed";
  }
  reader.Stop();
  for (ChildProcess* p : {&alice, &carol}) {
    ExpectOneBirthOfEach(*p);
    EXPECT_EQ(1, p->Count("death ")) << p->All();
  }
  EndAll();
}

// Newcomers as new users start them: two at once that watch each other, each knowing one
// node of a network of ten. Pair after pair meets and leaves, so that each later pair comes
// to a network that earlier ones have left.
TEST_F(DhtProcessTest, NewcomerPairsThatKnowOneNodeEachMeetWhileOthersComeAndGo) {
  constexpr int kNodes = 10;
  constexpr int kPairs = 4;
  StartNode();
  ASSERT_FALSE(bootstrap.empty());
  std::vector<std::string> nodes = {bootstrap};
  for (int i = 1; i < kNodes; ++i) {
    nodes.push_back(StartNodeThrough(nodes[i / 2]));
    ASSERT_FALSE(nodes.back().empty());
  }
  for (int pair = 0; pair < kPairs; ++pair) {
    const std::string a = "first" + std::to_string(pair);
    const std::string b = "second" + std::to_string(pair);
    ChildProcess& first = StartPeer(a, {b}, nodes[(2 * pair + 1) % kNodes]);
    ChildProcess& second = StartPeer(b, {a}, nodes[(2 * pair + 2) % kNodes]);
    ASSERT_TRUE(WaitForChildren(
        {&first, &second}, [&] { return first.Find("birth " + b) && second.Find("birth " + a); },
        seconds(30)))
        << "pair " << pair << "\n"
        << first.All() << "---\n"
        << second.All();
    for (ChildProcess* peer : {&first, &second}) {
      peer->Send("quit");
      EXPECT_EQ(0, peer->Reap(seconds(20))) << peer->All();
      EXPECT_EQ(0, peer->Count("trace 3 ")) << peer->All();
    }
  }
  EndAll();
}

TEST_F(DhtProcessTest, FiftyPeersOnOneBootstrapNodeAllSeeTheOnesTheyWatch) {
  constexpr int kPeers = 50;
  constexpr int kWatched = 3;
  StartNode();
  ASSERT_FALSE(bootstrap.empty());
  auto name = [](int i) { return "peer" + std::to_string((i + kPeers) % kPeers); };
  std::vector<ChildProcess*> peers;
  std::vector<std::vector<std::string>> watched(kPeers);
  for (int i = 0; i < kPeers; ++i) {
    // Each follows its neighbours on both sides, as buddy lists go both ways: a peer answers
    // the offers of the names it follows only.
    for (int k = 1; k <= kWatched; ++k) {
      watched[i].push_back(name(i + k));
      watched[i].push_back(name(i - k));
    }
    peers.push_back(&StartPeer(name(i), watched[i]));
  }
  const auto started = Clock::now();
  int missing = kPeers * kWatched * 2;
  const bool all = WaitForChildren(
      All(),
      [&] {
        missing = 0;
        for (int i = 0; i < kPeers; ++i) {
          for (const std::string& n : watched[i])
            missing += peers[i]->Find("birth " + n) == nullptr;
        }
        return missing == 0;
      },
      seconds(120));
  ASSERT_TRUE(all) << missing << " births missing after "
                   << std::chrono::duration_cast<seconds>(Clock::now() - started).count() << " s";
  for (ChildProcess* p : peers) EXPECT_EQ(0, p->Count("trace 3 ")) << p->All();
  EndAll();
}

}  // namespace
