// The DNS-SD source: what it announces and how it reads what others announce (plain string
// functions), and how it behaves when no avahi-daemon can be reached. The source on a real
// LAN, with daemons, is tested in network namespaces by tests/lan/dnssd_lan_test.py.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Discovery/KOVP2PNetworkDnsSd.h"
#include "Discovery/KOVP2PNetworkDnsSdRecords.h"
#include "tests/NetworkTestSupport.h"
#include "tests/PeerStop.h"

namespace {
using kovnet_test::NetPeer;
using kovnet_test::TempDir;
using kovnet_test::U;
using kovnet_test::WaitFor;
using std::chrono::milliseconds;

const std::string kFingerprint(64, 'a');
const std::string kE9 = "\xC3\xA9";        // é, two bytes
const std::string kEuro = "\xE2\x82\xAC";  // €, three bytes

TEST(KOVP2PDnsSdRecords, ServiceNameIsTheUserNameCutToSixtyThreeBytes) {
  EXPECT_EQ("bob", KOVP2PDnsSdServiceName("bob"));
  EXPECT_EQ("kovrtc", KOVP2PDnsSdServiceName(""));
  std::string longName;
  for (int i = 0; i < 40; ++i) longName += kE9;  // 80 bytes
  const std::string name = KOVP2PDnsSdServiceName(longName);
  EXPECT_EQ(62u, name.size());  // 31 whole characters; the 32nd would end at byte 64
  EXPECT_EQ(longName.substr(0, 62), name);
}

KOVP2PLocalAnnouncement Local(const std::string& name, const std::string& description) {
  KOVP2PLocalAnnouncement local;
  local.userName = name;
  local.fingerprint = kFingerprint;
  local.listenPort = 7001;
  local.status = 4;
  local.description = description;
  return local;
}

TEST(KOVP2PDnsSdRecords, TxtStringsCarryVersionUserStatusDescriptionAndFingerprint) {
  KOVP2PLocalAnnouncement local = Local("bob", "in a meeting " + kEuro);
  local.fingerprint = std::string(64, 'C');
  const std::vector<std::string> expected = {"v=" + std::to_string(kKOVP2PProtocolVersion),
                                             "user=bob", "status=4", "desc=in a meeting " + kEuro,
                                             "fp=" + std::string(64, 'c')};
  EXPECT_EQ(expected, KOVP2PDnsSdTxtStrings(local));
}

// TXT strings written out by hand: what an announcement makes, and what such strings read
// back as. "v" is the first protocol version, which every peer speaks.
TEST(KOVP2PDnsSdRecords, HandWrittenTxtStringsAreWhatIsAnnouncedAndWhatIsRead) {
  const std::string fp = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const struct {
    const char* what;
    KOVP2PLocalAnnouncement local;
    std::vector<std::string> strings;
  } cases[] = {
      {"a name, a status and a description",
       [&] {
         KOVP2PLocalAnnouncement local = Local("bob", "in a meeting \xE2\x82\xAC");
         local.fingerprint = fp;
         return local;
       }(),
       {"v=1", "user=bob", "status=4", "desc=in a meeting \xE2\x82\xAC", "fp=" + fp}},
      {"a name beyond ASCII, a negative status, no description",
       [&] {
         KOVP2PLocalAnnouncement local = Local("z\xC3\xA9" "e", "");
         local.status = -3;
         local.fingerprint = fp;
         return local;
       }(),
       {"v=1", "user=z\xC3\xA9" "e", "status=-3", "desc=", "fp=" + fp}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KOVP2PDnsSdTxtStrings(c.local), c.strings);
    KOVP2PDnsSdClaim claim;
    std::string why;
    ASSERT_TRUE(KOVP2PDnsSdReadTxt(c.strings, 1, claim, why)) << why;
    EXPECT_EQ(claim.protocolVersion, 1);
    EXPECT_EQ(claim.userName, c.local.userName);
    EXPECT_EQ(claim.fingerprint, fp);
  }
}

TEST(KOVP2PDnsSdRecords, ALongDescriptionIsCutToOneTxtStringAtACharacterBoundary) {
  std::string description;
  for (int i = 0; i < 100; ++i) description += kEuro;  // 300 bytes
  const std::vector<std::string> strings = KOVP2PDnsSdTxtStrings(Local("bob", description));
  ASSERT_EQ(5u, strings.size());
  const std::string& desc = strings[3];
  ASSERT_EQ(0u, desc.rfind("desc=", 0));
  // 250 bytes of room after "desc=": 83 whole characters (249 bytes).
  EXPECT_EQ("desc=" + description.substr(0, 249), desc);
  for (const std::string& s : strings) EXPECT_LE(s.size(), kKOVP2PDnsSdMaxTxtString) << s;
}

TEST(KOVP2PDnsSdRecords, AUserNameTooLongForOneTxtStringOrEmptyIsLeftOut) {
  const std::string fits(250, 'n');  // "user=" + 250 = 255 bytes
  auto hasUser = [](const std::vector<std::string>& strings) {
    for (const std::string& s : strings) {
      if (s.rfind("user=", 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(hasUser(KOVP2PDnsSdTxtStrings(Local(fits, ""))));
  struct Case {
    const char* what;
    std::string name;
  } cases[] = {
      {"too long for one string", std::string(251, 'n')},
      {"empty, which a reader refuses", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(hasUser(KOVP2PDnsSdTxtStrings(Local(c.name, ""))));
    // Read back, the peer claims no name, only its identity.
    KOVP2PDnsSdClaim claim;
    std::string why;
    ASSERT_TRUE(KOVP2PDnsSdReadTxt(KOVP2PDnsSdTxtStrings(Local(c.name, "")), kKOVP2PProtocolVersion,
                                   claim, why))
        << why;
    EXPECT_EQ("", claim.userName);
    EXPECT_EQ(kFingerprint, claim.fingerprint);
  }
}

TEST(KOVP2PDnsSdRecords, WhatIsAnnouncedReadsBack) {
  KOVP2PDnsSdClaim claim;
  std::string why;
  ASSERT_TRUE(KOVP2PDnsSdReadTxt(KOVP2PDnsSdTxtStrings(Local("z" + kE9 + "e", "x")),
                                 kKOVP2PProtocolVersion, claim, why))
      << why;
  EXPECT_EQ(kKOVP2PProtocolVersion, claim.protocolVersion);
  EXPECT_EQ("z" + kE9 + "e", claim.userName);
  EXPECT_EQ(kFingerprint, claim.fingerprint);
}

struct ReadCase {
  const char* what;
  std::vector<std::string> strings;
  bool accepted;
  std::string user;         // when accepted
  std::string fingerprint;  // when accepted
  std::string why;          // a part of the reason, when refused
};

TEST(KOVP2PDnsSdRecords, ReadsOnlyServicesThisPeerCanDial) {
  const std::string fp = "fp=" + kFingerprint;
  const std::string v = "v=" + std::to_string(kKOVP2PProtocolVersion);
  const std::vector<ReadCase> cases = {
      {"complete", {v, "user=bob", "status=0", "desc=", fp}, true, "bob", kFingerprint, ""},
      {"keys in any case",
       {"V=1", "USER=bob", "Fp=" + kFingerprint},
       true,
       "bob",
       kFingerprint,
       ""},
      {"the first string of a key counts",
       {v, "user=bob", "user=mallory", fp, "fp=" + std::string(64, 'b')},
       true,
       "bob",
       kFingerprint,
       ""},
      {"fingerprint taken in lower case",
       {v, "fp=" + std::string(64, 'D')},
       true,
       "",
       std::string(64, 'd'),
       ""},
      {"flags and empty keys are not ours",
       {"flag", "=x", v, fp, "user=bob"},
       true,
       "bob",
       kFingerprint,
       ""},
      {"a name with '=' in it", {v, "user=a=b", fp}, true, "a=b", kFingerprint, ""},
      {"no version", {"user=bob", fp}, false, "", "", "no protocol version"},
      {"version not a number", {"v=one", fp}, false, "", "", "\"one\" is not a number"},
      {"version too large", {"v=70000", fp}, false, "", "", "is not a number"},
      {"another version", {"v=2", fp}, false, "", "", "protocol version 2, this peer speaks 1"},
      {"no fingerprint", {v, "user=bob"}, false, "", "", "no identity fingerprint"},
      {"short fingerprint", {v, "fp=abc"}, false, "", "", "\"abc\" is not 64 hex digits"},
      {"fingerprint not hex",
       {v, "fp=" + std::string(64, 'g')},
       false,
       "",
       "",
       "is not 64 hex digits"},
      {"empty user name", {v, "user=", fp}, false, "", "", "user name \"\" is empty"},
      {"a user name nobody can read",
       {v, "user=bob\xE2\x80\xAE", fp},
       false,
       "",
       "",
       "user name \"bob\\xE2\\x80\\xAE\" holds an invisible format character"},
      {"a user name with a trailing space",
       {v, "user=bob ", fp},
       false,
       "",
       "",
       "ends with a blank"},
      {"control bytes shown escaped",
       {v, std::string("fp=\x01\n", 5)},
       false,
       "",
       "",
       "\"\\x01\\x0A\" is not 64 hex digits"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    KOVP2PDnsSdClaim claim;
    claim.userName = "untouched";
    std::string why;
    const bool accepted = KOVP2PDnsSdReadTxt(c.strings, kKOVP2PProtocolVersion, claim, why);
    ASSERT_EQ(c.accepted, accepted) << why;
    if (accepted) {
      EXPECT_EQ(c.user, claim.userName);
      EXPECT_EQ(c.fingerprint, claim.fingerprint);
    } else {
      EXPECT_NE(std::string::npos, why.find(c.why)) << why;
      EXPECT_EQ("untouched", claim.userName);
    }
  }
}

// --- Without a reachable avahi-daemon.

// A Unix socket of the test's own that hangs up on every client at once, so that no bus is
// ever reached, counting the clients: each is one try of a source to reach D-Bus, the
// positive marker that the source ran for that long.
class HangingUpSocket {
 public:
  explicit HangingUpSocket(const std::string& path) : path_(path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(0, ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ(0, ::listen(fd_, 16));
    thread_ = std::thread([this] {
      pollfd watched[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
      while (::poll(watched, 2, -1) >= 0 && !(watched[1].revents & POLLIN)) {
        if (!(watched[0].revents & POLLIN)) continue;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ::close(client);
        ++tries_;
      }
    });
  }
  ~HangingUpSocket() {
    const uint64_t one = 1;
    EXPECT_EQ(static_cast<ssize_t>(sizeof one), ::write(stop_, &one, sizeof one));
    thread_.join();
    ::close(fd_);
    ::close(stop_);
  }
  int Tries() const { return tries_; }
  const std::string& Path() const { return path_; }

 private:
  const std::string path_;
  int fd_ = -1;
  const int stop_ = ::eventfd(0, EFD_CLOEXEC);
  std::atomic<int> tries_{0};
  std::thread thread_;
};

// How many threads this process has now.
size_t Threads() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

// Points D-Bus clients of this process at a socket that hangs up on them, so that nothing
// here ever reaches a real system bus, and puts the variable back afterwards. One socket for
// the process: D-Bus keeps the first address it was given.
class NoBus : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + Bus().Path()).c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", old_.c_str(), 1);
    } else {
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }
  static std::shared_ptr<KOVP2PNetworkDnsSd> Source() {
    KOVP2PDnsSdSettings settings;
    settings.reconnectInitialDelay = milliseconds(20);  // many tries within a test
    settings.reconnectMaximumDelay = milliseconds(40);
    return std::make_shared<KOVP2PNetworkDnsSd>(settings);
  }
  // What the DNS-SD source of `peer` said so far (it says it through the core).
  static std::vector<KOVP2PNetworkNotice> NotesOf(NetPeer& peer) {
    kovnet_test::DeliverOnce({&peer});
    std::vector<KOVP2PNetworkNotice> notes;
    for (const KOVP2PNetworkNotice& notice : peer.reports) {
      if (notice.source == "dns-sd") notes.push_back(notice);
    }
    return notes;
  }
  static int Unreachable(const std::vector<KOVP2PNetworkNotice>& notes) {
    int n = 0;
    for (const KOVP2PNetworkNotice& note : notes) {
      n += note.kind == KOVP2PNetworkNotice::Kind::DaemonUnreachable;
    }
    return n;
  }
  // Until `more` tries to reach the bus have been made from now on, pumping `peers`.
  bool TriesLater(const std::vector<NetPeer*>& peers, int more) {
    const int now = Bus().Tries();
    return WaitFor(peers, [&] { return Bus().Tries() >= now + more; });
  }

 private:
  static HangingUpSocket& Bus() {
    static TempDir directory;
    static HangingUpSocket bus(directory / "no-bus");
    return bus;
  }
  bool hadOld_ = false;
  std::string old_;
};

TEST_F(NoBus, SaysOnceThatNoDaemonIsReachableAndGivenAddressesStillWork) {
  NetPeer bob("bob", [](KOVP2PNetworkConfig& c) { c.listenHost = "0.0.0.0"; });
  auto bobSource = Source();
  bob.core->AddDiscoverySource(bobSource);
  kovnet_test::Up(bob);
  NetPeer alice("alice", [&](KOVP2PNetworkConfig& c) {
    c.peers = {"127.0.0.1:" + std::to_string(bob.core->BoundPort())};
  });
  auto aliceSource = Source();
  alice.core->AddDiscoverySource(aliceSource);
  kovnet_test::Up(alice);

  ASSERT_TRUE(
      WaitFor({&alice, &bob}, [&] { return alice.IsPresent("bob") && bob.IsPresent("alice"); }));
  ASSERT_EQ(S_OK, bob.peer()->ChangeStatus(2, U("away " + kEuro)));  // the TXT update waits
  ASSERT_TRUE(WaitFor({&alice, &bob}, [&] {
    int status = 0;
    KOVUnicodeString description;
    return alice.core->LocalPeer()->GetPeerStatus(U("bob"), status, description) == S_OK &&
           status == 2;
  }));
  // Several tries to reach the bus later, still one line each.
  ASSERT_TRUE(TriesLater({&alice, &bob}, 6));
  const std::vector<KOVP2PNetworkNotice> aliceNotes = NotesOf(alice), bobNotes = NotesOf(bob);
  EXPECT_EQ(1, Unreachable(bobNotes));
  EXPECT_EQ(1u, bobNotes.size());
  EXPECT_FALSE(bobSource->DaemonReachable());
  EXPECT_EQ("", bobSource->PublishedName());
  // Alice listens on loopback: she also hears that she is not announced.
  EXPECT_EQ(1, Unreachable(aliceNotes));
  ASSERT_EQ(2u, aliceNotes.size());
  EXPECT_EQ(aliceNotes[0].kind, KOVP2PNetworkNotice::Kind::NotAnnounced);
  EXPECT_EQ(aliceNotes[0].address.host, "127.0.0.1");
  EXPECT_FALSE(aliceNotes[1].reason.empty()) << "why no daemon is reachable";
}

TEST_F(NoBus, EachStartSaysItAgainAndStopIsQuiet) {
  NetPeer alice("alice");
  auto source = Source();
  alice.core->AddDiscoverySource(source);
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    const size_t threads = Threads();
    kovnet_test::Up(alice);
    ASSERT_TRUE(TriesLater({&alice}, 2));
    kovnet_test::StopAndExpectStopped(alice);
    EXPECT_FALSE(source->DaemonReachable());
    EXPECT_EQ("", source->PublishedName());
    EXPECT_EQ(threads, Threads()) << "a thread of the run is left: something runs on";
    EXPECT_EQ(run, Unreachable(NotesOf(alice)));
  }
  const size_t said = NotesOf(alice).size();
  source->Stop();  // again: nothing happens
  EXPECT_EQ(NotesOf(alice).size(), said);
}

bool Readable(int fd) {
  pollfd watched = {fd, POLLIN, 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN);
}

TEST_F(NoBus, ASourceAddedWhileUpStartsAtOnceAndItsNoteWakesTheHost) {
  NetPeer alice("alice");
  kovnet_test::Up(alice);
  kovnet_test::DeliverOnce({&alice});
  EXPECT_FALSE(Readable(alice.core->WakeFd()));
  auto source = Source();
  alice.core->AddDiscoverySource(source);
  EXPECT_TRUE(Readable(alice.core->WakeFd())) << "notes wait";
  EXPECT_EQ(1, Unreachable(NotesOf(alice)));
  EXPECT_FALSE(Readable(alice.core->WakeFd())) << "all taken";
  kovnet_test::StopAndExpectStopped(alice);
}

TEST_F(NoBus, ASourceDestroyedWhileRunningStopsFirst) {
  NetPeer alice("alice");
  kovnet_test::Up(alice);
  auto source = Source();
  source->Start(alice.core->DiscoverySink(), KOVP2PLocalAnnouncement());
  ASSERT_TRUE(TriesLater({&alice}, 3));  // a few tries on its thread
  source.reset();  // joins its thread; nothing touches the sink afterwards
  kovnet_test::StopAndExpectStopped(alice);
}

}  // namespace
