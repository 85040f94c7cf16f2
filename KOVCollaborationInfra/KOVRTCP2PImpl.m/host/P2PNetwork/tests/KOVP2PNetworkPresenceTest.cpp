// Births, status changes and deaths between cores in this process (and one in a child
// process), over TLS on 127.0.0.1. Every wait is on the cores' wake-up descriptors with a
// deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "DhtTestSupport.h"
#include "Identity/KOVP2PUserFiles.h"
#include "NetworkTestSupport.h"
#include "TraceCapture.h"

extern char** environ;

namespace {

using namespace kovnet_test;

const std::string kNonAscii = "caf\xC3\xA9 \xE2\x98\x95 \xE4\xBC\x9A\xE8\xAD\xB0 \xF0\x9F\x98\x80";

std::vector<std::string> Names(KOVIP2PPeer* peer) {
  KOVListValKOVUnicodeString list;
  EXPECT_EQ(S_OK, peer->GetPeerNames(list));
  std::vector<std::string> names;
  for (int i = 1; i <= list.Size(); ++i) names.push_back(list[i].ConvertToChar());
  return names;
}

TEST(KOVP2PNetworkPresence, TwoCoresSeeEachOtherBornWithTheirStatus) {
  NetPeer alice("alice");
  Up(alice);
  ASSERT_NE(alice.core->BoundPort(), 0);
  ASSERT_EQ(S_OK, alice.peer()->ChangeStatus(2, U(kNonAscii)));
  NetPeer bob("bob", [&](KOVP2PNetworkConfig& c) { c.peers = {alice.Address()}; });
  Up(bob);
  ASSERT_TRUE(WaitFor({&alice, &bob}, [&] {
    return alice.Count(kBirth, "bob") == 1 && bob.Count(kStatus, "alice") == 1;
  }));
  // Each saw itself first; bob learned alice's status with her birth.
  EXPECT_EQ(alice.About("alice"), (std::vector<std::string>{kBirth, kStatus}));
  EXPECT_EQ(bob.About("bob").front(), kBirth);
  EXPECT_EQ(bob.About("alice"), (std::vector<std::string>{kBirth, kStatus}));
  EXPECT_EQ(alice.About("bob"), (std::vector<std::string>{kBirth}));  // status 0, no text

  ASSERT_EQ(S_OK, bob.peer()->ChangeStatus(4, U("\xC3\xBC"
                                                "ber alles")));
  ASSERT_TRUE(WaitFor({&alice, &bob}, [&] { return alice.Count(kStatus, "bob") == 1; }));
  const Seen& change = alice.recorder->seen.back();
  EXPECT_EQ(change.status, 4);
  EXPECT_EQ(change.description,
            "\xC3\xBC"
            "ber alles");
  for (const Seen& s : bob.recorder->seen) {
    if (s.className == kStatus && s.name == "alice") {
      EXPECT_EQ(s.description, kNonAscii);
    }
  }

  // The same status again is still bob's own status change, but tells alice nothing: no
  // frame goes out, so the next change is the next thing she sees.
  const int bobsOwn = bob.Count(kStatus, "bob");
  ASSERT_EQ(S_OK, bob.peer()->ChangeStatus(4, U("\xC3\xBC"
                                                "ber alles")));
  ASSERT_EQ(S_OK, bob.peer()->ChangeStatus(4, U("back at six")));
  ASSERT_TRUE(WaitFor({&alice, &bob},
                      [&] { return alice.recorder->seen.back().description == "back at six"; }));
  EXPECT_EQ(alice.Count(kStatus, "bob"), 2);
  EXPECT_EQ(bob.Count(kStatus, "bob"), bobsOwn + 2);

  EXPECT_EQ(Names(alice.peer()), std::vector<std::string>{"bob"});
  EXPECT_EQ(Names(bob.peer()), std::vector<std::string>{"alice"});
  int status = -1;
  KOVUnicodeString description;
  ASSERT_EQ(S_OK, bob.peer()->GetPeerStatus(U("alice"), status, description));
  EXPECT_EQ(status, 2);
  EXPECT_EQ(std::string(description.ConvertToChar()), kNonAscii);
  EXPECT_EQ(E_FAIL, bob.peer()->GetPeerStatus(U("carol"), status, description));
  EXPECT_EQ(alice.peer()->GetMyStatus(), 2);
  EXPECT_EQ(std::string(alice.peer()->GetMyStatusDescription().ConvertToChar()), kNonAscii);
  EXPECT_EQ(alice.core->AgreedConnectionCount(), 1u);
  EXPECT_EQ(alice.core->PrintableFingerprint().size(), 24u);
}

TEST(KOVP2PNetworkPresence, ThreeCoresAllSeeEachOther) {
  NetPeer alice("alice");
  Up(alice);
  NetPeer bob("bob", [&](KOVP2PNetworkConfig& c) { c.peers = {alice.Address()}; });
  Up(bob);
  NetPeer carol("carol", [&](KOVP2PNetworkConfig& c) {
    c.peers = {alice.Address(), bob.Address()};
  });
  Up(carol);
  std::vector<NetPeer*> all = {&alice, &bob, &carol};
  ASSERT_TRUE(WaitFor(all, [&] {
    for (NetPeer* p : all) {
      for (NetPeer* q : all) {
        if (p != q && p->Count(kBirth, q->config.userName) != 1) return false;
      }
    }
    return true;
  }));
  ASSERT_EQ(S_OK, carol.peer()->ChangeStatus(1, U(kNonAscii)));
  ASSERT_TRUE(WaitFor(
      all, [&] { return alice.Count(kStatus, "carol") == 1 && bob.Count(kStatus, "carol") == 1; }));
  EXPECT_EQ(alice.recorder->seen.back().description, kNonAscii);
  for (NetPeer* p : all) EXPECT_EQ(p->core->AgreedConnectionCount(), 2u);
}

// Listening on "::" is one dual-stack socket: a peer dialing its IPv4 loopback and one
// dialing its IPv6 loopback both reach it, and each connection says its own family (the
// IPv4 one as IPv4, not as the IPv4-mapped IPv6 address the socket reports).
TEST(KOVP2PNetworkPresence, AListenerOnTheIpv6AnyAddressIsReachedOverBothFamilies) {
  NetPeer alice("alice", [](KOVP2PNetworkConfig& c) { c.listenHost = "::"; });
  Up(alice);
  const std::string port = std::to_string(alice.core->BoundPort());
  NetPeer bob("bob", [&](KOVP2PNetworkConfig& c) { c.peers = {"127.0.0.1:" + port}; });
  NetPeer carol("carol", [&](KOVP2PNetworkConfig& c) {
    c.listenHost = "::1";
    c.peers = {"[::1]:" + port};
  });
  Up(bob);
  Up(carol);
  ASSERT_TRUE(WaitFor({&alice, &bob, &carol}, [&] {
    return alice.Count(kBirth, "bob") == 1 && alice.Count(kBirth, "carol") == 1 &&
           bob.Count(kBirth, "alice") == 1 && carol.Count(kBirth, "alice") == 1 &&
           alice.PathTo("bob") != "none" && alice.PathTo("carol") != "none";
  }));
  EXPECT_EQ(alice.PathTo("bob"), "direct IPv4");
  EXPECT_EQ(alice.PathTo("carol"), "direct IPv6");
}

TEST(KOVP2PNetworkPresence, GoodbyeIsADeathAndAReturnIsABirthAgain) {
  NetPeer alice("alice");
  Up(alice);
  NetPeer bob("bob", [&](KOVP2PNetworkConfig& c) { c.peers = {alice.Address()}; });
  Up(bob);
  ASSERT_TRUE(WaitFor({&alice, &bob}, [&] {
    return alice.Count(kBirth, "bob") == 1 && bob.Count(kBirth, "alice") == 1;
  }));

  ASSERT_EQ(S_OK, bob.peer()->Stop());
  EXPECT_FALSE(bob.core->IsUp());
  EXPECT_EQ(bob.core->BoundPort(), 0);
  ASSERT_TRUE(WaitFor({&alice, &bob}, [&] { return alice.Count(kDeath, "bob") == 1; }));
  EXPECT_EQ(bob.About("bob").back(), kClose);  // the local close, and no deaths on Stop
  EXPECT_EQ(bob.Count(kDeath, "alice"), 0);
  EXPECT_TRUE(Names(bob.peer()).empty());
  EXPECT_TRUE(Names(alice.peer()).empty());
  EXPECT_EQ(E_FAIL, bob.peer()->SendToPeer(U("alice"), '0', U(""), nullptr, 0));

  // Login after Logout: the same core starts again and both are born again.
  Up(bob);
  ASSERT_TRUE(WaitFor({&alice, &bob}, [&] {
    return alice.Count(kBirth, "bob") == 2 && bob.Count(kBirth, "alice") == 2;
  }));
  EXPECT_EQ(alice.About("bob"), (std::vector<std::string>{kBirth, kDeath, kBirth}));
  EXPECT_EQ(bob.Count(kBirth, "bob"), 2);
}

TEST(KOVP2PNetworkPresence, AGivenPeerThatGoesAwayIsDialedAgainUntilItIsBack) {
  TempDir aliceStorage;  // the same identity before and after
  auto sameAlice = [&](uint16_t port) {
    return std::make_unique<NetPeer>("alice", [&, port](KOVP2PNetworkConfig& c) {
      c.storageDirectory = aliceStorage.path();
      c.listenPort = port;
    });
  };
  auto alice = sameAlice(0);
  Up(*alice);
  const uint16_t port = alice->core->BoundPort();
  NetPeer bob("bob", [&](KOVP2PNetworkConfig& c) { c.peers = {alice->Address()}; });
  Up(bob);
  ASSERT_TRUE(WaitFor({alice.get(), &bob}, [&] { return bob.Count(kBirth, "alice") == 1; }));
  alice.reset();  // says goodbye as it goes
  ASSERT_TRUE(WaitFor({&bob}, [&] { return bob.Count(kDeath, "alice") == 1; }));
  // While alice is away, bob's redials fail (backoff 50 ms doubling to 400 ms): three of
  // them, counted at a listener that holds her port and hangs up on each.
  {
    CountingListener away(port);
    ASSERT_EQ(port, away.Port());
    ASSERT_TRUE(WaitFor({&bob}, [&] { return away.Connections() >= 3; }));
  }
  alice = sameAlice(port);
  Up(*alice);
  ASSERT_TRUE(WaitFor({alice.get(), &bob}, [&] {
    return bob.Count(kBirth, "alice") == 2 && alice->Count(kBirth, "bob") == 1;
  }));
}

TEST(KOVP2PNetworkPresence, ASubscriberMayStopAndRestartTheCoreWhileBeingCalled) {
  NetPeer alice("alice");
  Up(alice);
  NetPeer bob("bob", [&](KOVP2PNetworkConfig& c) { c.peers = {alice.Address()}; });
  Up(bob);
  ASSERT_TRUE(WaitFor({&alice, &bob}, [&] {
    return bob.Count(kBirth, "alice") == 1 && alice.Count(kBirth, "bob") == 1;
  }));
  // bob's host logs out when a message arrives, and in again when it sees its close.
  bob.recorder->onEach = [&](const Seen& seen, KOVNotification*) {
    if (seen.className == kMessage) {
      EXPECT_EQ(S_OK, bob.peer()->Stop());
    }
    if (seen.className == kClose) {
      EXPECT_EQ(S_OK, bob.peer()->Initialize());
    }
  };
  const unsigned char text[] = {'b', 'y', 'e'};
  ASSERT_EQ(S_OK, alice.peer()->SendToPeer(U("bob"), '0', U(""), text, 3));
  ASSERT_TRUE(WaitFor({&alice, &bob}, [&] {
    return bob.Count(kBirth, "alice") == 2 && alice.Count(kBirth, "bob") == 2;
  }));
  EXPECT_EQ(bob.About("bob"), (std::vector<std::string>{kBirth, kClose, kBirth}));
  EXPECT_EQ(alice.About("bob"), (std::vector<std::string>{kBirth, kDeath, kBirth}));
  EXPECT_TRUE(bob.core->IsUp());
}

TEST(KOVP2PNetworkPresence, APeerThatFallsSilentDiesAfterItsMissedHeartbeats) {
  TraceCapture traces;
  NetPeer alice("alice", [](KOVP2PNetworkConfig& c) {
    c.heartbeatInterval = milliseconds(100);
    c.heartbeatMisses = 3;
  });
  Up(alice);
  ScriptedPeer dave("dave");
  dave.SetCoreFingerprint(alice.core->Fingerprint());
  ASSERT_TRUE(dave.ConnectTls(alice.core->BoundPort()));
  ASSERT_TRUE(dave.Introduce("dave"));
  ASSERT_TRUE(WaitFor({&alice}, [&] { return alice.Count(kBirth, "dave") == 1; }));
  // dave now neither reads nor writes: 3 x 100 ms of silence end him.
  const auto born = Clock::now();
  ASSERT_TRUE(WaitFor(
      {&alice}, [&] { return alice.Count(kDeath, "dave") == 1; }, milliseconds(5000)));
  EXPECT_GE(Clock::now() - born, milliseconds(250));
  EXPECT_TRUE(traces.Has(1, "missed its heartbeats"));
  EXPECT_FALSE(alice.IsPresent("dave"));
}

TEST(KOVP2PNetworkPresence, ASecondCoreCannotListenWhereTheFirstDoes) {
  TraceCapture traces;
  NetPeer alice("alice");
  Up(alice);
  const uint16_t taken = alice.core->BoundPort();
  NetPeer bob("bob", [&](KOVP2PNetworkConfig& c) { c.listenPort = taken; });
  EXPECT_EQ(E_FAIL, bob.peer()->Initialize());
  EXPECT_FALSE(bob.core->IsUp());
  EXPECT_TRUE(traces.Has(3, "cannot listen on 127.0.0.1:" + std::to_string(taken)));
  DeliverOnce({&bob});
  EXPECT_TRUE(bob.recorder->seen.empty());  // no birth for a peer that is not up
}

TEST(KOVP2PNetworkPresence, AFifoAtTheIdentityPathMakesInitializeFailAtOnce) {
  NetPeer bob("bob");
  const std::string path = bob.storage / KOVP2PUserFilesOf("bob").identity;
  ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
  TraceCapture traces;
  auto initialized = std::async(std::launch::async, [&] { return bob.peer()->Initialize(); });
  if (initialized.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Stuck opening the FIFO: a writer that comes and goes lets that open return.
    int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "Initialize waited on the FIFO at " << path;
  }
  EXPECT_EQ(E_FAIL, initialized.get());
  EXPECT_FALSE(bob.core->IsUp());
  EXPECT_TRUE(traces.Has(3, path + " is not a regular file")) << traces.All();
}

TEST(KOVP2PNetworkPresence, BadSettingsAndAddressesMakeInitializeFail) {
  struct Case {
    const char* what;
    std::function<void(KOVP2PNetworkConfig&)> adjust;
    const char* traced;
  } cases[] = {
      {"no heartbeat misses", [](KOVP2PNetworkConfig& c) { c.heartbeatMisses = 0; }, "heartbeat"},
      {"tiny frame limit", [](KOVP2PNetworkConfig& c) { c.maxFrameBodyBytes = 10; }, "frame size"},
      {"zero queue", [](KOVP2PNetworkConfig& c) { c.maxQueuedFrames = 0; }, "queue bounds"},
      {"a peer that is no address", [](KOVP2PNetworkConfig& c) { c.peers = {"localhost"}; },
       "\"localhost\" in the configuration is not HOST:PORT"},
      {"a missing peers file",
       [](KOVP2PNetworkConfig& c) { c.peersFile = "/nonexistent/kovrtc-peers"; },
       "cannot read the peers file"},
      {"a listen host that is not one", [](KOVP2PNetworkConfig& c) { c.listenHost = "256.1.1.1"; },
       "cannot listen on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceCapture traces;
    NetPeer bob("bob", c.adjust);
    EXPECT_EQ(E_FAIL, bob.peer()->Initialize());
    EXPECT_FALSE(bob.core->IsUp());
    EXPECT_TRUE(traces.Has(3, c.traced)) << traces.All();
  }
}

TEST(KOVP2PNetworkPresence, APeersFileIsReadAndItsAddressesDialed) {
  NetPeer alice("alice");
  Up(alice);
  TempDir dir;
  WriteAll(dir / "peers", "# my peers\n\n" + alice.Address() + "\r\n", 0644);
  NetPeer bob("bob", [&](KOVP2PNetworkConfig& c) { c.peersFile = dir / "peers"; });
  Up(bob);
  ASSERT_TRUE(WaitFor({&alice, &bob}, [&] { return bob.Count(kBirth, "alice") == 1; }));
}

// A discovery source that records what the core tells it.
class RecordingSource : public KOVP2PDiscoverySource {
 public:
  void Start(KOVP2PDiscoverySink& sink, const KOVP2PLocalAnnouncement& local) override {
    this->sink = &sink;
    calls.push_back("start " + std::to_string(local.listenPort) + " " + local.fingerprint);
  }
  void LocalStatusChanged(const KOVP2PLocalAnnouncement& local) override {
    calls.push_back("status " + std::to_string(local.status) + " " + local.description);
  }
  void Stop() override {
    sink = nullptr;
    calls.push_back("stop");
  }
  KOVP2PDiscoverySink* sink = nullptr;
  std::vector<std::string> calls;
};

TEST(KOVP2PNetworkPresence, DiscoverySourcesAreToldOfTheLocalPeerAndHandItAddresses) {
  NetPeer alice("alice");
  Up(alice);
  NetPeer bob("bob");
  auto source = std::make_shared<RecordingSource>();
  bob.core->AddDiscoverySource(source);
  EXPECT_TRUE(source->calls.empty());  // not before bob is up
  Up(bob);
  ASSERT_EQ(source->calls.size(), 1u);
  EXPECT_EQ(source->calls[0],
            "start " + std::to_string(bob.core->BoundPort()) + " " + bob.core->Fingerprint());
  ASSERT_NE(source->sink, nullptr);
  KOVP2PDiscoveredAddress found;
  found.address = alice.AddressValue();
  found.claimedName = "alice";
  found.claimedFingerprint = alice.core->Fingerprint();
  found.source = "test";
  source->sink->OfferAddress(found);
  ASSERT_TRUE(WaitFor({&alice, &bob}, [&] { return bob.Count(kBirth, "alice") == 1; }));
  ASSERT_EQ(S_OK, bob.peer()->ChangeStatus(3, U("away")));
  // The same status again changes nothing a source publishes: it is not told.
  ASSERT_EQ(S_OK, bob.peer()->ChangeStatus(3, U("away")));
  ASSERT_EQ(S_OK, bob.peer()->Stop());
  EXPECT_EQ(source->calls, (std::vector<std::string>{source->calls[0], "status 3 away", "stop"}));
}

// --- A core in a child process, killed without a goodbye.

// This program started as the child of KilledProcessDiesAndARestartedOneIsBornAgain: before
// any test runs, it becomes a core named by KOVNET_CHILD_NAME in KOVNET_CHILD_STORAGE,
// dialing KOVNET_CHILD_PEER, and pumps until it is killed (or for at most 60 s).
int RunChildCoreIfAsked() {
  const char* name = std::getenv("KOVNET_CHILD_NAME");
  const char* storage = std::getenv("KOVNET_CHILD_STORAGE");
  const char* peer = std::getenv("KOVNET_CHILD_PEER");
  if (!name || !storage || !peer) return 0;
  KOVP2PNetworkConfig config = QuickConfig(name, storage);
  config.peers = {peer};
  {
    KOVP2PNetworkCore core(config);
    if (core.LocalPeer()->Initialize() != S_OK) std::_Exit(3);
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
      pollfd fd = {core.WakeFd(), POLLIN, 0};
      ::poll(&fd, 1, 100);
      core.DeliverPending();
    }
  }
  std::_Exit(0);
}
const int kChildMode = RunChildCoreIfAsked();

// Starts this test program as a child core (see RunChildCoreIfAsked); kills and reaps it at
// the end of the test whatever happens.
class ChildCore {
 public:
  ChildCore(const std::string& name, const std::string& storage, const std::string& peer) {
    std::vector<std::string> env = {"KOVNET_CHILD_NAME=" + name, "KOVNET_CHILD_STORAGE=" + storage,
                                    "KOVNET_CHILD_PEER=" + peer};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    char* argv[] = {&self[0], nullptr};
    // Whatever the child prints would mix with this test's output: it goes nowhere.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv, envp.data()) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildCore() { Kill(); }
  bool Started() const { return pid_ > 0; }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

TEST(KOVP2PNetworkPresence, KilledProcessDiesAndARestartedOneIsBornAgain) {
  NetPeer alice("alice", [](KOVP2PNetworkConfig& c) {
    // Long enough that the death below comes from the closed socket, not from silence.
    c.heartbeatInterval = milliseconds(2000);
  });
  Up(alice);
  TempDir bobStorage;
  {
    ChildCore bob("bob", bobStorage.path(), alice.Address());
    ASSERT_TRUE(bob.Started());
    ASSERT_TRUE(WaitFor({&alice}, [&] { return alice.Count(kBirth, "bob") == 1; }));
    bob.Kill();
    const auto killed = Clock::now();
    ASSERT_TRUE(WaitFor(
        {&alice}, [&] { return alice.Count(kDeath, "bob") == 1; }, milliseconds(6000)));
    EXPECT_LT(Clock::now() - killed, milliseconds(6000));
  }
  ChildCore again("bob", bobStorage.path(), alice.Address());
  ASSERT_TRUE(again.Started());
  ASSERT_TRUE(WaitFor({&alice}, [&] { return alice.Count(kBirth, "bob") == 2; }));
  EXPECT_EQ(alice.About("bob"), (std::vector<std::string>{kBirth, kDeath, kBirth}));
}

}  // namespace
