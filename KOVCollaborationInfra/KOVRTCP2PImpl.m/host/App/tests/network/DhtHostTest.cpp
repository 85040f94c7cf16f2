// kovrtc-host processes on 127.0.0.1 that know no address but a bootstrap node's
// (kovrtc-host --dht-node): they find the users of their buddy lists and watch lists through
// the DHT, and what they see comes from the connections. Each test has a DHT network
// identifier of its own; every process is reaped.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <memory>

#include "Discovery/KOVP2PNetworkDhtNode.h"
#include "HostProcess.h"
#include "tests/ChildProcess.h"
#include "tests/DhtTestSupport.h"

namespace {
using namespace kovhost_net;
using kovnet_test::ChildProcess;
using kovnet_test::WaitForChildren;
using std::chrono::seconds;

class DhtHosts : public HostProcessTest {
 protected:
  DhtHosts() {
    char hex[16];
    networkId_ = kovnet_test::TestNetworkId();
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(networkId_));
    network_ = hex;
  }
  // The bootstrap node, once it has said where it is.
  ChildProcess& StartNode() {
    nodes_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{KOVRTC_HOST_PROGRAM, "--dht-node", "--listen", "127.0.0.1:0",
                                 "--dht-network", network_, "--dht-record-lifetime", "15"}));
    ChildProcess& node = *nodes_.back();
    const std::string said = "dht node on ";
    EXPECT_TRUE(WaitForChildren(
        {&node}, [&] { return node.Find(said) != nullptr; }, seconds(20)))
        << node.All();
    if (const kovnet_test::ChildLine* line = node.Find(said)) {
      const std::string rest = line->text.substr(said.size());
      bootstrap_ = rest.substr(0, rest.find(','));
    }
    return node;
  }
  std::vector<std::string> DhtArgs() const {
    return {"--dht-bootstrap",       bootstrap_, "--dht-network", network_,
            "--dht-record-lifetime", "15"};
  }
  static void ExpectNodeEnds(ChildProcess& node, int signal) {
    node.Kill(signal);
    EXPECT_EQ(node.Reap(seconds(20)), 0) << node.All();
    ASSERT_FALSE(node.Lines().empty());
    EXPECT_EQ(node.Lines().back().text, "dht node stopped") << node.All();
  }
  // The names of the last "dht-follows" record, or "-" when there is none.
  static std::string LastFollowed(HostProcess& process) {
    const std::vector<json> records = NetworkRecords(process.Records(), "dht-follows");
    return records.empty() ? "-" : records.back()["names"].get<std::string>();
  }

  uint32_t networkId_ = 0;
  std::string network_;
  std::string bootstrap_;
  std::vector<std::unique_ptr<ChildProcess>> nodes_;
};

TEST_F(DhtHosts, ThreeUsersGivenOnlyTheBootstrapNodeSeeEachOtherAndAStatusChange) {
  ChildProcess& node = StartNode();
  ASSERT_FALSE(bootstrap_.empty());
  // bob and carol in alice's buddy list; alice and carol in bob's watch list; alice in
  // carol's watch list and bob in her buddy list. A birth shows only for a user in one of
  // them at that moment: alice's and carol's lists are in place before bob starts.
  HostProcess& alice =
      Start("alice", DhtArgs(), "", "add-group friends\nadd-users friends bob carol\n");
  ASSERT_TRUE(HostProcess::WaitUntil(
      {&alice}, [&] { return !Results(alice.Records(), "add-users").empty(); }));
  HostProcess& carol =
      Start("carol", DhtArgs(), "watch w alice\n", "add-group friends\nadd-users friends bob\n");
  ASSERT_TRUE(HostProcess::WaitUntil(
      {&carol}, [&] { return !Results(carol.Records(), "add-users").empty(); }));
  HostProcess& bob = Start("bob", DhtArgs(), "watch w alice carol\n");
  const std::vector<HostProcess*> all = {&alice, &bob, &carol};
  const std::vector<std::pair<HostProcess*, std::string>> births = {
      {&alice, "bob"}, {&alice, "carol"}, {&bob, "alice"},
      {&bob, "carol"}, {&carol, "alice"}, {&carol, "bob"}};
  std::string missing;
  const bool born = HostProcess::WaitUntil(
      all,
      [&] {
        missing.clear();
        for (const auto& birth : births) {
          if (!Births(birth.first->Records(), birth.second)) {
            missing += " " + birth.first->name() + " of " + birth.second;
          }
        }
        return missing.empty();
      },
      milliseconds(30000));
  ASSERT_TRUE(born) << "no birth seen by" << missing;
  EXPECT_EQ(LastFollowed(alice), "bob, carol");
  EXPECT_EQ(LastFollowed(bob), "alice, carol");
  EXPECT_EQ(LastFollowed(carol), "alice, bob");

  ASSERT_TRUE(carol.Send("status away 'at lunch \xe2\x98\x95'\n"));
  ASSERT_TRUE(HostProcess::WaitUntil(all, [&] {
    for (HostProcess* watcher : {&alice, &bob}) {
      const std::vector<Presence> seen = PresenceOf(watcher->Records(), "carol");
      if (seen.empty() || seen.back().status != 1 ||
          seen.back().description != "at lunch \xe2\x98\x95") {
        return false;
      }
    }
    return true;
  }));

  // Killed: alice and carol see bob go at once, through the connection.
  bob.Signal(SIGKILL);
  bob.Reap();
  ASSERT_TRUE(HostProcess::WaitUntil(
      {&alice, &carol},
      [&] { return Deaths(alice.Records(), "bob") == 1 && Deaths(carol.Records(), "bob") == 1; },
      milliseconds(10000)));
  for (HostProcess* p : {&alice, &carol}) {
    for (const char* name : {"alice", "bob", "carol"}) {
      if (p->name() != name) {
        EXPECT_EQ(Births(p->Records(), name), 1) << p->name() << " saw " << name;
      }
    }
  }
  ExpectEnds(alice, 0);
  ExpectEnds(carol, 0);
  ExpectNodeEnds(node, SIGTERM);
}

TEST_F(DhtHosts, AStoredBuddyListIsFollowedFromTheLogin) {
  // A first run on the in-process core stores bob in alice's buddy list.
  HostProcess first(dir_, "alice", {"--keep-going"}, {"alice", "alice-first"});  // in-process
  first.Send("login\nadd-group friends\nadd-users friends bob\n");
  ExpectEnds(first, 0);

  // Now bob follows nobody, so only alice's stored list can bring them together; he answers
  // anyone's offer.
  ChildProcess& node = StartNode();
  ASSERT_FALSE(bootstrap_.empty());
  std::vector<std::string> bobArgs = DhtArgs();
  bobArgs.insert(bobArgs.end(), {"--answer-offers", "anyone"});
  HostProcess& bob = Start("bob", bobArgs);
  HostProcess& alice = Start("alice", DhtArgs(), "", "", {"alice", "alice-again"});
  ASSERT_TRUE(HostProcess::WaitUntil(
      {&alice, &bob}, [&] { return Births(alice.Records(), "bob") == 1; }, milliseconds(30000)));
  EXPECT_EQ(LastFollowed(alice), "bob");
  EXPECT_EQ(LastFollowed(bob), "") << "said after the buddy list asked for at login";
  bool asked = false;
  for (const json& record : alice.Records()) asked |= IsEvent(record, "BuddyList");
  EXPECT_TRUE(asked);
  ExpectEnds(alice, 0);
  ExpectEnds(bob, 0);
  ExpectNodeEnds(node, SIGINT);
}

// Two installations publish under "bob", each with an identity of its own. Alice, who has
// pinned neither, says so once, naming both in full, and meets neither; "trust bob
// FINGERPRINT" picks one, and she meets that one.
TEST_F(DhtHosts, TwoIdentitiesUnderOneNameAreMetOnceOneIsTrusted) {
  ChildProcess& node = StartNode();
  ASSERT_FALSE(bootstrap_.empty());
  HostProcess& bob = Start("bob", DhtArgs(), "watch w alice\n");
  HostProcess& otherBob = Start("bob", DhtArgs(), "watch w alice\n", "", {"bob-other", "bob-other"});
  // Both records stand before alice looks (else she would meet the first she found).
  KOVP2PDhtNodeConfig config;
  config.bootstrap = {bootstrap_};
  config.networkId = networkId_;
  config.recordLifetime = std::chrono::seconds(15);
  KOVP2PDhtNode reader;
  ASSERT_EQ(S_OK, reader.Start(config));
  ASSERT_TRUE(HostProcess::WaitUntil(
      {&bob, &otherBob}, [&] { return reader.Get("bob", milliseconds(1000)).size() == 2; },
      milliseconds(20000)));
  reader.Stop();
  auto fingerprintOf = [](HostProcess& process) {
    const std::vector<json> identity = NetworkRecords(process.Records(), "identity");
    return identity.empty() ? std::string() : identity[0]["fingerprint"].get<std::string>();
  };
  const std::string bobs = fingerprintOf(bob), others = fingerprintOf(otherBob);
  ASSERT_FALSE(bobs.empty());
  ASSERT_NE(bobs, others);

  HostProcess& alice = Start("alice", DhtArgs(), "watch w bob\n");
  ASSERT_TRUE(HostProcess::WaitUntil(
      {&alice, &bob, &otherBob},
      [&] { return !NetworkRecords(alice.Records(), "name-conflict").empty(); },
      milliseconds(20000)));
  const json conflict = NetworkRecords(alice.Records(), "name-conflict")[0];
  EXPECT_EQ(conflict["name"], "bob");
  const std::string claimants = conflict["claimants"].get<std::string>();
  EXPECT_NE(claimants.find(bobs), std::string::npos) << claimants;
  EXPECT_NE(claimants.find(others), std::string::npos) << claimants;
  std::this_thread::sleep_for(milliseconds(2000));  // bob's offers come and go meanwhile
  EXPECT_EQ(Births(alice.Records(), "bob"), 0);

  ASSERT_TRUE(alice.Send("trust bob " + bobs + "\n"));
  ASSERT_TRUE(HostProcess::WaitUntil(
      {&alice, &bob, &otherBob},
      [&] { return Births(alice.Records(), "bob") == 1 && Births(bob.Records(), "alice") == 1; },
      milliseconds(30000)));
  const std::vector<json> trusted = Results(alice.Records(), "trust");
  ASSERT_EQ(trusted.size(), 1u);
  EXPECT_EQ(trusted[0]["result"], 0) << trusted[0];
  EXPECT_EQ(Births(otherBob.Records(), "alice"), 0);
  EXPECT_EQ(NetworkRecords(alice.Records(), "name-conflict").size(), 1u);
  ExpectEnds(alice, 4);  // the conflict and the offers it turned away were errors
  ExpectEnds(bob, 0);
  ExpectEnds(otherBob, 0);
  ExpectNodeEnds(node, SIGTERM);
}

TEST_F(DhtHosts, WithoutABootstrapAddressTheDhtIsOffAndSaysSoOnce) {
  HostProcess& alice = Start("alice", {}, "", "logout\nlogin\nstatus away\n");
  ASSERT_TRUE(HostProcess::WaitUntil(
      {&alice}, [&] { return Results(alice.Records(), "status").size() == 1; }));
  ExpectEnds(alice, 0);
  const std::string out = alice.Output();
  const std::string said = "no bootstrap address: DHT off\n";
  const size_t at = out.find(said);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(said, at + 1), std::string::npos) << "said once: " << out;
  EXPECT_EQ(NetworkRecords(alice.Records(), "dht").size(), 1u);
  EXPECT_TRUE(NetworkRecords(alice.Records(), "dht-node").empty());
  EXPECT_TRUE(NetworkRecords(alice.Records(), "dht-follows").empty());
}

// A second node on the first one's port: one clear error, whether the error traces are copied
// to standard error by kovrtc-host (the default) or all traces go there already (then no
// second copy), and the exit status of an unusable setting.
TEST_F(DhtHosts, ASecondNodeOnAPortInUseSaysSoOnceAndEndsWithStatus3) {
  ChildProcess& node = StartNode();
  ASSERT_FALSE(bootstrap_.empty());
  const struct Case {
    const char* what;
    std::vector<std::string> environment;  // VARIABLE=value, for env
    int copies;                            // lines "kovrtc-host: error: ..."
  } cases[] = {
      {"error traces copied", {}, 1},
      {"every trace on standard error", {"KOVRTC_TRACE=stderr"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "KOVRTC_TRACE"};
    argv.insert(argv.end(), c.environment.begin(), c.environment.end());
    argv.insert(argv.end(), {KOVRTC_HOST_PROGRAM, "--dht-node", "--listen", bootstrap_});
    ChildProcess taken(argv);
    EXPECT_EQ(taken.Reap(seconds(20)), 3) << taken.All();
    EXPECT_EQ(taken.CountContaining("KOVP2PNetwork: dht: cannot "), 1) << taken.All();
    EXPECT_EQ(taken.Count("kovrtc-host: error: "), c.copies) << taken.All();
    EXPECT_EQ(taken.Count("kovrtc-host: error: KOVP2PNetwork: dht: cannot "), c.copies)
        << taken.All();
    EXPECT_EQ(
        taken.Count("kovrtc-host: cannot run the DHT node on " + bootstrap_ + " (see above)"), 1)
        << taken.All();
  }
  // The first node was not disturbed: it still ends as asked.
  ExpectNodeEnds(node, SIGTERM);
}

// As kovrtc-dht-node.service runs it (Type=notify): READY once bound, STOPPING at the end,
// both on the socket systemd names in NOTIFY_SOCKET; and in the journal (JOURNAL_STREAM names
// its standard error) each error line carries its priority.
TEST_F(DhtHosts, UnderSystemdTheNodeSaysReadyOnceBoundAndItsErrorsCarryTheirPriority) {
  kovnet_test::TempDir directory;
  const std::string socketPath = directory.path() + "/notify";
  const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(notify, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The next datagram, or empty after 20 s.
  const auto next = [notify] {
    pollfd watched = {notify, POLLIN, 0};
    if (::poll(&watched, 1, 20000) != 1) return std::string();
    char buffer[512];
    const ssize_t got = ::recv(notify, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  };
  ChildProcess node({"/usr/bin/env", "NOTIFY_SOCKET=" + socketPath, KOVRTC_HOST_PROGRAM,
                     "--dht-node", "--listen", "127.0.0.1:0", "--dht-network", network_});
  EXPECT_EQ(next(), "READY=1");
  EXPECT_TRUE(WaitForChildren(
      {&node}, [&] { return node.Find("dht node on 127.0.0.1:") != nullptr; }, seconds(20)))
      << "bound before it said ready\n"
      << node.All();
  node.Kill(SIGTERM);
  EXPECT_EQ(next(), "STOPPING=1");
  EXPECT_EQ(node.Reap(seconds(20)), 0) << node.All();
  ::close(notify);

  // Standard error is the journal when JOURNAL_STREAM names it (device:inode).
  StartNode();  // its port is taken then
  const std::string address2 = bootstrap_;
  ChildProcess taken({"/bin/sh", "-c",
                      "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" "
                      "--dht-node --listen \"$1\"",
                      KOVRTC_HOST_PROGRAM, address2});
  EXPECT_EQ(taken.Reap(seconds(20)), 3) << taken.All();
  EXPECT_EQ(taken.Count("<3>kovrtc-host: cannot run the DHT node on " + address2 + " (see above)"),
            1)
      << taken.All();
  EXPECT_EQ(taken.CountContaining("<3>kovrtc-host: error: KOVP2PNetwork: dht: cannot "), 1)
      << taken.All();
  for (const auto& node : nodes_) node->Kill(SIGTERM);
}

}  // namespace
