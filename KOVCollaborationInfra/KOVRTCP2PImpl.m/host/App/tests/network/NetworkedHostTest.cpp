// kovrtc-host on the networked core, as separate processes on 127.0.0.1 that find each other
// by the addresses they are given, checked through their event logs: who sees whose birth,
// status, messages and data arriving exactly and in order, deaths of killed and frozen
// peers, refusals, and strangers that misbehave.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>

#include "HostProcess.h"
#include "Protocol/KOVP2PNetworkFrames.h"
#include "tests/NetworkTestSupport.h"

namespace {
using namespace kovhost_net;

class NetworkedHosts : public HostProcessTest {
 protected:
  // Starts user `name` as Start does, with `buddies` in its buddy list once logged in (the
  // buddy list is the logged-in user's), and waits for them to be there: a peer that dials
  // it from then on is seen born.
  HostProcess& StartWithBuddies(const std::string& name, const std::vector<std::string>& buddies,
                                std::vector<std::string> args = {},
                                const HostProcess::Files& files = HostProcess::Files()) {
    std::string lines = "add-group friends\nadd-users friends";
    for (const std::string& user : buddies) lines += " " + user;
    HostProcess& process = Start(name, args, "", lines + "\n", files);
    EXPECT_TRUE(HostProcess::WaitUntil(
        {&process}, [&] { return !Results(process.Records(), "add-users").empty(); }));
    return process;
  }
  // Command lines that put `users` in a watch list, which may be done before logging in:
  // then whoever the process dials at login is seen born.
  static std::string Watch(const std::vector<std::string>& users) {
    std::string line = "watch friends";
    for (const std::string& user : users) line += " " + user;
    return line + "\n";
  }
  // The full fingerprint the process announced at its start.
  static std::string FingerprintOf(HostProcess& process) {
    std::string fingerprint;
    HostProcess::WaitUntil({&process}, [&] {
      const auto identity = NetworkRecords(process.Records(), "identity");
      if (!identity.empty()) fingerprint = identity[0]["fingerprint"].get<std::string>();
      return !fingerprint.empty();
    });
    return fingerprint;
  }
  // Waits until `to` has `count` messages from `from`.
  static bool WaitForMessages(HostProcess& to, const std::string& from, size_t count,
                              milliseconds timeout = milliseconds(20000)) {
    return HostProcess::WaitUntil(
        {&to}, [&] { return MessagesFrom(to.Records(), from).size() >= count; }, timeout);
  }
};

TEST_F(NetworkedHosts, ABirthShowsOnlyForAUserInTheBuddyListOrAWatchList) {
  HostProcess& bob = Start("bob");
  HostProcess& alice = Start("alice", {"--peer", bob.Address()});
  // Connected, as each one's known peers tell; asked until the agreement has reached both.
  for (HostProcess* p : {&alice, &bob}) {
    const std::string other = p == &alice ? "bob" : "alice";
    bool known = false;
    for (int asked = 1; asked <= 100 && !known; ++asked) {
      ASSERT_TRUE(p->Send("find-users " + other + "\n"));
      ASSERT_TRUE(HostProcess::WaitUntil({p}, [&] {
        int answers = 0;
        for (const json& record : p->Records()) {
          if (!IsEvent(record, "UsersResolved")) continue;
          ++answers;
          known = record["params"][2]["value"] == json::array({other});
        }
        return answers == asked;
      }));
    }
    ASSERT_TRUE(known) << p->name() << " never found " << other << " among its peers";
  }
  // In nobody's list, so nobody was seen born.
  EXPECT_EQ(Births(alice.Records(), "bob"), 0);
  EXPECT_EQ(Births(bob.Records(), "alice"), 0);

  // bob in alice's buddy list, alice in bob's watch list: the next births show. alice logs
  // out and in again, and dials bob anew.
  ASSERT_TRUE(alice.Send("add-group friends\nadd-users friends bob\n"));
  ASSERT_TRUE(bob.Send(Watch({"alice"})));
  ASSERT_TRUE(HostProcess::WaitUntil({&alice, &bob}, [&] {
    return !Results(alice.Records(), "add-users").empty() &&
           !Results(bob.Records(), "watch").empty();
  }));
  ASSERT_TRUE(alice.Send("logout\nlogin\n"));
  ASSERT_TRUE(HostProcess::WaitUntil({&alice, &bob}, [&] {
    return Births(bob.Records(), "alice") == 1 && Births(alice.Records(), "bob") == 1;
  }));
  EXPECT_EQ(Deaths(bob.Records(), "alice"), 1) << "her logout";
  EXPECT_EQ(Deaths(alice.Records(), "bob"), 0);
  // A simulated peer has no place on this core.
  ASSERT_TRUE(alice.Send("peer-appear carol\n"));
  ASSERT_TRUE(HostProcess::WaitUntil({&alice}, [&] {
    for (const json& record : alice.Records()) {
      if (record["type"] == "rejected" && record["command"] == "peer-appear") {
        EXPECT_EQ(record["message"],
                  "peer-appear: only simulated peers do this, and the networked core has none");
        return true;
      }
    }
    return false;
  }));
  ExpectEnds(alice, 1);  // the refused peer-appear
  ExpectEnds(bob, 0);
}

// Discovery is on by default; with no avahi-daemon to reach (HostProcess gives no system bus)
// each process says so once, as one line on standard error, and goes on: the given address
// brings them together as it would without discovery.
TEST_F(NetworkedHosts, WithoutAnAvahiDaemonDiscoverySaysSoOnceAndGivenAddressesStillWork) {
  HostProcess& bob =
      Launch("bob", {"--listen", "127.0.0.1:0", "--keep-going"}, Watch({"alice"}), "");
  HostProcess& alice =
      Launch("alice", {"--listen", "127.0.0.1:0", "--keep-going", "--peer", bob.Address()},
             Watch({"bob"}), "");
  ASSERT_TRUE(HostProcess::WaitUntil({&alice, &bob}, [&] {
    return Births(alice.Records(), "bob") == 1 && Births(bob.Records(), "alice") == 1;
  }));
  for (HostProcess* p : {&alice, &bob}) {
    SCOPED_TRACE(p->name());
    const std::vector<json> setup = NetworkRecords(p->Records(), "setup");
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_EQ(setup[0]["discovery"], "dns-sd");
    EXPECT_NE(setup[0]["text"].get<std::string>().find("; finds peers on the LAN through DNS-SD"),
              std::string::npos);
    size_t unreachable = 0;
    for (const json& record : NetworkRecords(p->Records(), "discovery")) {
      unreachable += record["text"].get<std::string>().rfind("no avahi-daemon reachable", 0) == 0;
    }
    EXPECT_EQ(unreachable, 1u);
    EXPECT_EQ(LinesWith(p->Errors(), "no avahi-daemon reachable"), 1) << p->Errors();
    EXPECT_EQ(LinesWith(p->Errors(), "kovrtc-host: no avahi-daemon reachable ("), 1) << p->Errors();
  }
  ExpectEnds(alice, 0);
  ExpectEnds(bob, 0);
}

TEST_F(NetworkedHosts, AStatusWithANonAsciiDescriptionArrivesExactly) {
  HostProcess& alice = StartWithBuddies("alice", {"bob"});
  // bob finds alice in a peers file.
  WriteFile("peers.txt", "# whom bob dials\n\n" + alice.Address() + "\n");
  HostProcess& bob = Start("bob", {"--peers-file", dir_ + "/peers.txt"}, Watch({"alice"}));
  ASSERT_TRUE(HostProcess::WaitUntil({&alice, &bob}, [&] {
    return Births(alice.Records(), "bob") == 1 && Births(bob.Records(), "alice") == 1;
  }));
  // Latin, CJK, a character beyond the BMP, quotes, a tab and a backslash.
  const std::string bobs =
      "r\xC3\xA9union \xE2\x80\x94 \xE4\xBC\x9A\xE8\xAD\xB0 \xF0\x9F\x98\x80 "
      "\"quoted\"\tand \\ back";
  const std::string alices =
      "\xC3\x9Cn\xC3\xAF"
      "c\xC3\xB6"
      "d\xC3\xA9 \xE2\x98\x95";
  ASSERT_TRUE(
      bob.Send("status busy $'r\\u00e9union \\u2014 \\u4f1a\\u8b70 \\U0001F600 "
               "\"quoted\"\\tand \\\\ back'\n"));
  ASSERT_TRUE(alice.Send("status away '" + alices + "'\n"));
  ASSERT_TRUE(HostProcess::WaitUntil({&alice, &bob}, [&] {
    const auto ofBob = PresenceOf(alice.Records(), "bob");
    const auto ofAlice = PresenceOf(bob.Records(), "alice");
    return !ofBob.empty() && ofBob.back().status == 4 && !ofAlice.empty() &&
           ofAlice.back().status == 1;
  }));
  EXPECT_EQ(PresenceOf(alice.Records(), "bob").back().description, bobs);
  EXPECT_EQ(PresenceOf(bob.Records(), "alice").back().description, alices);
  ExpectEnds(alice, 0);
  ExpectEnds(bob, 0);
}

TEST_F(NetworkedHosts, TenThousandMessagesEachWayArriveCompleteAndInOrder) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer makes each process ten times slower and looks for races, which two
  // thousand each way meet as well as ten.
  const int kMessages = 2000;
#else
  const int kMessages = 10000;
#endif
  HostProcess& alice = StartWithBuddies("alice", {"bob"});
  HostProcess& bob = Start("bob", {"--peer", alice.Address()}, Watch({"alice"}));
  ASSERT_TRUE(HostProcess::WaitUntil({&alice, &bob}, [&] {
    return Births(alice.Records(), "bob") == 1 && Births(bob.Records(), "alice") == 1;
  }));
  std::vector<std::string> fromAlice, fromBob;
  // Both send at once, in slices, so that the two directions interleave.
  const int kSlice = 500;
  for (int start = 0; start < kMessages; start += kSlice) {
    std::string toBob, toAlice;
    for (int i = start; i < start + kSlice; ++i) {
      char text[32];
      std::snprintf(text, sizeof text, "alice %05d", i);
      fromAlice.push_back(text);
      toBob += std::string("send bob '") + text + "'\n";
      std::snprintf(text, sizeof text, "bob %05d", i);
      fromBob.push_back(text);
      toAlice += std::string("send alice '") + text + "'\n";
    }
    ASSERT_TRUE(alice.Send(toBob));
    ASSERT_TRUE(bob.Send(toAlice));
  }
  ASSERT_TRUE(HostProcess::WaitUntil(
      {&alice, &bob},
      [&] {
        return MessagesFrom(bob.Records(), "alice").size() >= fromAlice.size() &&
               MessagesFrom(alice.Records(), "bob").size() >= fromBob.size();
      },
      milliseconds(60000)));
  EXPECT_EQ(MessagesFrom(bob.Records(), "alice"), fromAlice);
  EXPECT_EQ(MessagesFrom(alice.Records(), "bob"), fromBob);
  for (HostProcess* p : {&alice, &bob}) {
    for (const json& result : Results(p->Records(), "send")) {
      ASSERT_FALSE(result["failed"].get<bool>()) << p->name() << ": " << result.dump();
    }
  }
  ExpectEnds(alice, 0);
  ExpectEnds(bob, 0);
}

TEST_F(NetworkedHosts, AMebibyteOfDataAndOfTypedDataArrivesByteForByte) {
  std::string blob(1 << 20, '\0');
  std::mt19937 random(12);
  for (char& byte : blob) byte = static_cast<char>(random() & 0xFF);
  std::ofstream(dir_ + "/blob.bin", std::ios::binary) << blob;
  HostProcess& alice = StartWithBuddies("alice", {"bob"});
  HostProcess& bob = Start("bob", {"--peer", alice.Address()}, Watch({"alice"}));
  ASSERT_TRUE(HostProcess::WaitUntil({&alice, &bob}, [&] {
    return Births(alice.Records(), "bob") == 1 && Births(bob.Records(), "alice") == 1;
  }));
  ASSERT_TRUE(
      alice.Send("send-data bob application/x-test blob.bin\n"
                 "send-typed bob kov.test.service blob.bin\n"));
  std::vector<json> received;
  ASSERT_TRUE(HostProcess::WaitUntil(
      {&bob},
      [&] {
        received.clear();
        for (const json& record : bob.Records()) {
          if (IsEvent(record, "SplittedDataReceived")) received.push_back(record);
        }
        return received.size() == 2;
      },
      milliseconds(30000)));
  std::string hex;
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned char byte : blob) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  const struct {
    const char* type;
    bool typed;
  } expected[] = {{"application/x-test", false}, {"kov.test.service", true}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].type);
    const json& params = received[i]["params"];
    EXPECT_EQ(params[0]["value"], "alice");
    EXPECT_EQ(params[2]["value"], expected[i].type);
    EXPECT_EQ(params[3]["value"]["count"], blob.size());
    EXPECT_TRUE(params[3]["value"]["hex"] == hex) << "the bytes differ";
    EXPECT_EQ(params[4]["value"], blob.size());
    EXPECT_EQ(params[6]["value"], expected[i].typed);
  }
  ExpectEnds(alice, 0);
  ExpectEnds(bob, 0);
}

TEST_F(NetworkedHosts, AKilledPeerDiesWithinTheHeartbeatTimeAndComesBackWhenRestarted) {
  // A heartbeat every 200 ms, three missed: silent for 600 ms is gone.
  const std::vector<std::string> quick = {"--heartbeat-ms", "200", "--heartbeat-misses", "3"};
  const long long kHeartbeatNs = 600'000'000;
  HostProcess& alice = StartWithBuddies("alice", {"bob"}, quick);
  const std::string aliceAddress = alice.Address();
  std::vector<std::string> dialing = quick;
  dialing.insert(dialing.end(), {"--peer", aliceAddress});
  HostProcess& bob = Start("bob", dialing);
  ASSERT_TRUE(HostProcess::WaitUntil({&alice}, [&] { return Births(alice.Records(), "bob"); }));

  // Killed: its sockets close with it, and it is gone before a heartbeat could tell.
  const long long killedAt = MonotonicNs();
  bob.Signal(SIGKILL);
  bob.Reap();
  ASSERT_TRUE(HostProcess::WaitUntil({&alice}, [&] { return Deaths(alice.Records(), "bob"); }));
  EXPECT_LT(PresenceOf(alice.Records(), "bob").back().monotonicNs - killedAt, kHeartbeatNs);

  // Started again with the same identity: born again.
  HostProcess& again = Start("bob", dialing, "", "", {"bob", "bob-again"});
  ASSERT_TRUE(
      HostProcess::WaitUntil({&alice}, [&] { return Births(alice.Records(), "bob") == 2; }));

  // Alive and quiet (heartbeats only) for three heartbeat times: nobody is declared dead.
  // Shown by a message sent after that time, which alice reads after anything the quiet time
  // brought: the one death so far is the kill's.
  const long long quietUntil = MonotonicNs() + 3 * kHeartbeatNs;
  ASSERT_TRUE(HostProcess::WaitUntil(
      {&alice}, [&] { return MonotonicNs() >= quietUntil; }, milliseconds(10000)));
  ASSERT_TRUE(again.Send("send alice 'still here'\n"));
  ASSERT_TRUE(WaitForMessages(alice, "bob", 1));
  EXPECT_EQ(Deaths(alice.Records(), "bob"), 1);
  EXPECT_EQ(Births(alice.Records(), "bob"), 2);

  // Frozen: its connection stays open and says nothing; only the heartbeat tells. The check
  // runs once an interval, and one that runs late (a busy machine) starts the count again
  // rather than blame the peer for its own delay: at most twice the heartbeat time, and a
  // second more. (How soon it may say so is no business of a test between processes: its
  // last heartbeat may have left late on a busy machine.)
  const long long frozenAt = MonotonicNs();
  again.Signal(SIGSTOP);
  ASSERT_TRUE(
      HostProcess::WaitUntil({&alice}, [&] { return Deaths(alice.Records(), "bob") == 2; }));
  const long long silence = PresenceOf(alice.Records(), "bob").back().monotonicNs - frozenAt;
  EXPECT_LT(silence, 2 * kHeartbeatNs + 1'000'000'000);
  again.Signal(SIGKILL);
  again.Signal(SIGCONT);
  again.Reap();
  EXPECT_EQ(Births(alice.Records(), "bob"), 2);
  ExpectEnds(alice, 0);
}

TEST_F(NetworkedHosts, MisbehavingClientsAreClosedWhileAliceGoesOnWithBob) {
  HostProcess& alice = StartWithBuddies("alice", {"bob"});
  const uint16_t alicePort = alice.ListeningPort();
  ASSERT_NE(alicePort, 0);
  const std::string aliceFingerprint = FingerprintOf(alice);
  HostProcess& bob =
      Start("bob", {"--peer", "127.0.0.1:" + std::to_string(alicePort)}, Watch({"alice"}));
  ASSERT_TRUE(HostProcess::WaitUntil({&alice, &bob}, [&] {
    return Births(alice.Records(), "bob") == 1 && Births(bob.Records(), "alice") == 1;
  }));

  kovnet_test::TempDir malloryStorage;
  const struct Case {
    const char* what;
    std::function<bool()> closed;  // true when alice closed the connection
    const char* error;             // in alice's error records
  } cases[] = {
      {"raw TCP garbage",
       [&] {
         kovnet_test::ScriptedPeer stranger;
         if (!stranger.ConnectTcp(alicePort)) return false;
         stranger.SendRaw({'G', 'E', 'T', ' ', '/', '\r', '\n', '\r', '\n', 0, 1, 2, 255});
         return stranger.WaitClosed();
       },
       "TLS handshake failed"},
      {"TLS without a certificate",
       [&] {
         kovnet_test::ScriptedPeer stranger;
         // TLS 1.3 lets the client finish before the server has judged its (missing)
         // certificate; either way it is closed without a frame.
         return !stranger.ConnectTls(alicePort) || stranger.KindsUntilClosed().empty();
       },
       "TLS handshake failed"},
      {"an authenticated client's malformed frame",
       [&] {
         kovnet_test::ScriptedPeer mallory("mallory", malloryStorage.path());
         mallory.SetCoreFingerprint(aliceFingerprint);
         if (!mallory.ConnectTls(alicePort) || !mallory.Introduce("mallory")) return false;
         mallory.SendRaw({1, 99, 0, 0, 0, 0});  // a frame of a kind that does not exist
         return mallory.WaitClosed();
       },
       "malformed frame: unknown frame kind"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.closed());
    ASSERT_TRUE(HostProcess::WaitUntil({&alice}, [&] {
      int seen = 0;
      for (const json& record : alice.Records()) {
        seen += record["type"] == "error" &&
                record["text"].get<std::string>().find(c.error) != std::string::npos;
      }
      return seen > 0;
    }));
    const std::string text = "after " + std::string(c.what);
    ASSERT_TRUE(bob.Send("send alice \"" + text + "\"\n"));
    ASSERT_TRUE(WaitForMessages(alice, "bob", static_cast<size_t>(++round)));
    EXPECT_EQ(MessagesFrom(alice.Records(), "bob").back(), text);
  }
  EXPECT_EQ(Deaths(alice.Records(), "bob"), 0);
  EXPECT_EQ(Births(alice.Records(), "bob"), 1);
  ExpectEnds(alice, 4);  // it reported the strangers' errors
  ExpectEnds(bob, 0);
}

TEST_F(NetworkedHosts, SigtermAndSighupEndARunAsQuitDoesAndThePeerSeesTheUserGo) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    // Files of their own for each round, so that no round reads another's.
    const std::string round = sigabbrev_np(signal);
    HostProcess& alice =
        StartWithBuddies("alice", {"bob"}, {}, {"alice-" + round, "alice-" + round});
    HostProcess& bob = Start("bob", {"--peer", alice.Address()}, Watch({"alice"}), "",
                             {"bob-" + round, "bob-" + round});
    ASSERT_TRUE(HostProcess::WaitUntil({&alice, &bob}, [&] {
      return Births(alice.Records(), "bob") == 1 && Births(bob.Records(), "alice") == 1;
    }));
    bob.Signal(signal);
    EXPECT_EQ(bob.Reap(), 0) << bob.Errors();
    EXPECT_EQ(LinesWith(bob.Errors(), ": ending as quit does (a second one ends at once)"), 1)
        << bob.Errors();
    ASSERT_TRUE(HostProcess::WaitUntil({&alice}, [&] { return Deaths(alice.Records(), "bob"); }));
    alice.CloseInput();
    EXPECT_EQ(alice.Reap(), 0) << alice.Errors();
  }
}

TEST_F(NetworkedHosts, ASecondIdentityClaimingBobIsRefusedAndBobStillTalksAsBob) {
  HostProcess& alice = StartWithBuddies("alice", {"bob"});
  const std::string aliceAddress = alice.Address();
  HostProcess& bob = Start("bob", {"--peer", aliceAddress}, Watch({"alice"}));
  ASSERT_TRUE(HostProcess::WaitUntil({&alice, &bob}, [&] {
    return Births(alice.Records(), "bob") == 1 && Births(bob.Records(), "alice") == 1;
  }));
  // Another process calls itself bob, with an identity of its own.
  HostProcess& impostor = Start("bob", {"--peer", aliceAddress}, "", "", {"impostor", "impostor"});
  const std::string impostorFingerprint = FingerprintOf(impostor);
  ASSERT_NE(impostorFingerprint, FingerprintOf(bob));
  ASSERT_TRUE(HostProcess::WaitUntil(
      {&alice, &impostor}, [&] { return !NetworkRecords(alice.Records(), "refused").empty(); }));
  const json refused = NetworkRecords(alice.Records(), "refused")[0];
  EXPECT_EQ(refused["kind"], "name-refused");
  EXPECT_EQ(refused["name"], "bob");
  EXPECT_EQ(refused["fingerprint"], impostorFingerprint);
  EXPECT_NE(refused["text"].get<std::string>().find("is not the one known for that name"),
            std::string::npos);
  // The impostor dials again and again and is refused each time; the person at alice's
  // terminal reads it once, on standard error, and the event log keeps each. The impostor
  // is told why each time, and its person reads that once too.
  ASSERT_TRUE(HostProcess::WaitUntil({&alice, &impostor}, [&] {
    return NetworkRecords(alice.Records(), "refused").size() >= 2 &&
           NetworkRecords(impostor.Records(), "refused-by").size() >= 2;
  }));
  const json told = NetworkRecords(impostor.Records(), "refused-by")[0];
  EXPECT_EQ(told["name"], "alice");
  EXPECT_EQ(told["fingerprint"], FingerprintOf(alice));
  EXPECT_EQ(told["reason"], "this identity is not the one alice knows for bob");

  // What the impostor sends never reaches alice as bob's: it is refused before any frame
  // but its hello is read, so no connection is ever agreed on its side either, and its send
  // to alice fails.
  ASSERT_TRUE(impostor.Send("send alice 'I am bob'\n"));
  ASSERT_TRUE(HostProcess::WaitUntil({&impostor},
                                     [&] { return !Results(impostor.Records(), "send").empty(); }));
  ASSERT_TRUE(bob.Send("send alice 'the real bob'\n"));
  ASSERT_TRUE(WaitForMessages(alice, "bob", 1));
  ASSERT_TRUE(bob.Send("send alice 'bob again'\n"));
  ASSERT_TRUE(WaitForMessages(alice, "bob", 2));
  EXPECT_EQ(MessagesFrom(alice.Records(), "bob"),
            (std::vector<std::string>{"the real bob", "bob again"}));
  EXPECT_EQ(Births(alice.Records(), "bob"), 1);
  EXPECT_EQ(Deaths(alice.Records(), "bob"), 0);
  ExpectEnds(alice, 4);  // it reported the refusal
  const size_t refusals = NetworkRecords(alice.Records(), "refused").size();
  EXPECT_EQ(LinesWith(alice.Errors(), "kovrtc-host: refused \"bob\" from 127.0.0.1:"), 1)
      << alice.Errors();
  EXPECT_EQ(LinesWith(alice.Errors(), "refused \"bob\""),
            LinesWith(alice.Errors(), "kovrtc-host: refused"));
  int traced = 0;
  for (const json& record : alice.Records()) {
    traced += record["type"] == "error" &&
              record["text"].get<std::string>().find("refused \"bob\"") != std::string::npos;
  }
  EXPECT_EQ(static_cast<size_t>(traced), refusals) << "each refusal is in the log as an error too";
  ExpectEnds(bob, 0);
  impostor.CloseInput();
  const int status = impostor.Reap();
  // A failed line outweighs the errors it reported (the goodbye it was given).
  EXPECT_EQ(status, 1) << impostor.Errors();
  EXPECT_NE(impostor.Errors().find("SendMessage -> 0x80004005 (E_FAIL): failed"), std::string::npos)
      << impostor.Errors();
  EXPECT_EQ(LinesWith(impostor.Errors(), "kovrtc-host: refused by alice: this identity is not the "
                                         "one alice knows for bob"),
            1)
      << impostor.Errors();
  EXPECT_EQ(LinesWith(impostor.Errors(), "refused by"), 1) << "no copy of the trace beside it";
}

TEST_F(NetworkedHosts, InStrictModeOnlyPeersKnownBeforehandGetIn) {
  // carol met alice in an earlier run; bob never did.
  HostProcess& first = Start("alice", {}, Watch({"carol"}));
  HostProcess& carol = Start("carol", {"--peer", first.Address()});
  // Born at alice's: she has read carol's hello, and pinned her.
  ASSERT_TRUE(
      HostProcess::WaitUntil({&first, &carol}, [&] { return Births(first.Records(), "carol"); }));
  ExpectEnds(first, 0);  // its known-peers file now names carol
  ExpectEnds(carol, 0);

  HostProcess& alice = StartWithBuddies("alice", {"bob", "carol"}, {"--strict-known-peers"},
                                        {"alice", "alice-strict"});
  const std::string address = alice.Address();
  HostProcess& bob = Start("bob", {"--peer", address});
  HostProcess& again = Start("carol", {"--peer", address}, "", "", {"carol", "carol-again"});
  ASSERT_TRUE(HostProcess::WaitUntil({&alice, &bob, &again}, [&] {
    return Births(alice.Records(), "carol") == 1 &&
           !NetworkRecords(alice.Records(), "refused").empty();
  }));
  const json refused = NetworkRecords(alice.Records(), "refused")[0];
  EXPECT_EQ(refused["kind"], "not-listed");
  EXPECT_EQ(refused["name"], "bob");
  EXPECT_EQ(refused["fingerprint"], FingerprintOf(bob));
  EXPECT_EQ(Births(alice.Records(), "bob"), 0);
}

// alice's known-peers file is cut inside bob's name between two runs: the next run says so
// on standard error, sets the file aside, and refuses an impostor of bob, saying why, where
// the earlier version pinned him.
TEST_F(NetworkedHosts, ACutKnownPeersFileIsSetAsideAndShownAndNoImpostorTakesItsNames) {
  HostProcess& first = Start("alice", {}, Watch({"bob"}));
  HostProcess& bob = Start("bob", {"--peer", first.Address()});
  ASSERT_TRUE(
      HostProcess::WaitUntil({&first, &bob}, [&] { return Births(first.Records(), "bob"); }));
  ExpectEnds(first, 0);
  ExpectEnds(bob, 0);
  std::string file;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/alice")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("known-peers-alice-", 0) == 0) file = entry.path().string();
  }
  ASSERT_FALSE(file.empty());
  const std::string whole = kovnet_test::ReadAll(file);
  kovnet_test::WriteAll(file, whole.substr(0, whole.rfind(" bob") + 2));

  HostProcess& alice = Start("alice", {}, Watch({"bob"}), "", {"alice", "alice-again"});
  HostProcess& impostor =
      Start("bob", {"--peer", alice.Address()}, "", "", {"impostor", "impostor"});
  ASSERT_TRUE(HostProcess::WaitUntil(
      {&alice, &impostor}, [&] { return !NetworkRecords(alice.Records(), "refused").empty(); }));
  const json refused = NetworkRecords(alice.Records(), "refused")[0];
  EXPECT_EQ(refused["kind"], "pins-may-be-lost");
  EXPECT_EQ(refused["name"], "bob");
  EXPECT_EQ(Births(alice.Records(), "bob"), 0);
  ExpectEnds(alice, 4);
  EXPECT_EQ(LinesWith(alice.Errors(), "kovrtc-host: error: KOVP2PNetwork: known-peers file " +
                                          file + " is damaged: it is cut inside its last line"),
            1)
      << alice.Errors();
  EXPECT_EQ(LinesWith(alice.Errors(), "moved aside to " + file + ".damaged-1"), 1);
  EXPECT_EQ(LinesWith(alice.Errors(), "kovrtc-host: refused the new name \"bob\" from 127.0.0.1:"),
            1)
      << alice.Errors();
  EXPECT_EQ(kovnet_test::ReadAll(file + ".damaged-1"), whole.substr(0, whole.rfind(" bob") + 2));
}

TEST_F(NetworkedHosts, TwentyProcessesGivenEachOthersAddressesAllSeeEachOther) {
  const int kProcesses = 20;
  std::vector<std::string> names;
  for (int i = 0; i < kProcesses; ++i) names.push_back("peer" + std::to_string(i));
  std::string watchAll = "watch everyone";
  for (const std::string& name : names) watchAll += " " + name;
  std::vector<HostProcess*> all;
  std::vector<std::string> addresses;
  // Each is given the addresses of those that came before it (a port is known once bound).
  for (int i = 0; i < kProcesses; ++i) {
    std::vector<std::string> args;
    for (const std::string& address : addresses) args.insert(args.end(), {"--peer", address});
    // Watched from before the login, so that no birth comes before the watch list.
    all.push_back(&Start(names[i], args, watchAll + "\n"));
    addresses.push_back(all.back()->Address());
  }
  ASSERT_TRUE(HostProcess::WaitUntil(
      all,
      [&] {
        for (HostProcess* p : all) {
          for (const std::string& name : names) {
            if (name != p->name() && Births(p->Records(), name) != 1) return false;
          }
        }
        return true;
      },
      milliseconds(60000)));
  for (HostProcess* p : all) {
    SCOPED_TRACE(p->name());
    for (const std::string& name : names) {
      if (name != p->name()) {
        EXPECT_EQ(Deaths(p->Records(), name), 0) << name;
      }
    }
  }
  for (HostProcess* p : all) ExpectEnds(*p, 0);
}

TEST_F(NetworkedHosts, AnAddressInUseFailsTheLoginWithAClearError) {
  HostProcess& first = Start("alice");
  const std::string taken = first.Address();
  processes_.push_back(std::make_unique<HostProcess>(
      dir_, "bob", std::vector<std::string>{"--listen", taken, "--keep-going"}));
  HostProcess& second = *processes_.back();
  ASSERT_TRUE(second.Send("login\n"));
  ASSERT_TRUE(HostProcess::WaitUntil({&second},
                                     [&] { return !Results(second.Records(), "login").empty(); }));
  EXPECT_TRUE(Results(second.Records(), "login")[0]["failed"].get<bool>());
  bool said = false;
  for (const json& record : second.Records()) {
    said |= record["type"] == "error" && record["text"].get<std::string>().find(
                                             "cannot listen on " + taken) != std::string::npos;
  }
  EXPECT_TRUE(said) << second.Errors();
  EXPECT_TRUE(NetworkRecords(second.Records(), "listening").empty());
  ExpectEnds(second, 1);
  ExpectEnds(first, 0);
}

TEST_F(NetworkedHosts, TheIdentityLivesBesideTheBuddyListAndNoKeyIsEverShown) {
  HostProcess& alice = StartWithBuddies("alice", {"bob"});
  HostProcess& bob = Start("bob", {"--peer", alice.Address()}, Watch({"alice"}));
  ASSERT_TRUE(HostProcess::WaitUntil({&alice, &bob}, [&] {
    return Births(alice.Records(), "bob") == 1 && Births(bob.Records(), "alice") == 1;
  }));
  const std::string bobFingerprint = FingerprintOf(bob);
  ExpectEnds(alice, 0);
  ExpectEnds(bob, 0);
  // alice's preference directory: her buddy list, her identity and whom she knows, 0600.
  int identities = 0, knownPeers = 0, buddyLists = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/alice")) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(kovnet_test::ModeOf(entry.path().string()), 0600u) << name;
    // Their names say whose they are.
    identities += name.rfind("identity-alice-", 0) == 0 && name.size() == 35;
    buddyLists += name.rfind("KOVP2PBuddyList_alice", 0) == 0;
    if (name.rfind("known-peers-alice-", 0) == 0 && name.size() == 38) {
      ++knownPeers;
      const std::string text = kovnet_test::ReadAll(entry.path().string());
      EXPECT_NE(text.find(bobFingerprint + " bob"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(identities, 1);
  EXPECT_EQ(knownPeers, 1);
  EXPECT_EQ(buddyLists, 1);
  for (HostProcess* p : {&alice, &bob}) {
    for (const std::string& text : {p->Output(), p->Errors(), p->LogText()}) {
      EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << p->name();
      EXPECT_EQ(text.find("-----BEGIN"), std::string::npos) << p->name();
    }
  }
  EXPECT_NE(alice.Output().find("fingerprint of \"alice\": "), std::string::npos);
}

}  // namespace
