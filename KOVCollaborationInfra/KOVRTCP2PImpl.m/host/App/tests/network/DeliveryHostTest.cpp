// kovrtc-host processes on 127.0.0.1 that lose each other mid-stream and keep their word:
// 200,000 messages each way, the receiver killed (SIGKILL) half-way and started again, and
// every message answered S_OK arriving once, in order, across the two runs of the receiver;
// and what can no longer reach a peer said on standard error with its count.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "HostProcess.h"

namespace {
using namespace kovhost_net;

// Two heartbeats of 500 ms missed in four: a stopped peer is gone after about two seconds,
// and a busy one (a sanitizer build) is not taken for gone.
const std::vector<std::string> kHeartbeat = {"--heartbeat-ms", "500", "--heartbeat-misses", "4"};

// What a test needs of a long event log, read on as it grows, keeping none of its records:
// the texts of instant messages by sender, the results of "send" by line, how often a user
// became Available and Absent, and the network records.
class LogFollower {
 public:
  explicit LogFollower(std::string path) : path_(std::move(path)) {}

  void Update() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    in.seekg(offset_);
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    for (size_t end; (end = chunk.find('\n', start)) != std::string::npos; start = end + 1) {
      Take(chunk.substr(start, end - start));
    }
    offset_ += static_cast<long long>(start);  // a line being written is read next time
  }

  std::map<std::string, std::vector<std::string>> messages;  // by sender
  std::map<int, bool> sendFailed;                            // by line
  std::map<std::string, int> births, deaths;                 // by user
  std::vector<json> network;
  int lastLine = 0;  // the last line that has a result

 private:
  void Take(const std::string& line) {
    // Only the records asked for are parsed: the log of this test runs to 400,000 lines.
    const bool message = line.find("\"InstantMessageReceived\"") != std::string::npos;
    const bool presence = line.find("\"UserStatusChanged\"") != std::string::npos;
    const bool result = line.find("\"type\":\"result\"") != std::string::npos;
    const bool net = line.find("\"type\":\"network\"") != std::string::npos;
    if (!message && !presence && !result && !net) return;
    const json record = json::parse(line, nullptr, false);
    ASSERT_TRUE(record.is_object()) << path_ << ": " << line;
    if (message) {
      messages[record["params"][0]["value"]].push_back(record["params"][2]["value"]);
    } else if (presence) {
      for (const json& user : record["params"][0]["value"]) {
        if (user["status"] == kAvailable) ++births[user["id"]];
        if (user["status"] == kAbsent) ++deaths[user["id"]];
      }
    } else if (result) {
      lastLine = record["line"].get<int>();
      if (record["command"] == "send") sendFailed[lastLine] = record["failed"].get<bool>();
    } else {
      network.push_back(record);
    }
  }

  std::string path_;
  long long offset_ = 0;
};

// One kovrtc-host of the test with its log followed and every line it was given, numbered
// as it numbers them.
struct Host {
  HostProcess* process;
  LogFollower log;
  std::vector<std::string> lines;  // lines[n - 1] is line n

  void Written(const std::string& text) {
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
  }
  bool Send(const std::string& text) {
    Written(text);
    return process->Send(text);
  }
  // The texts of the sends it answered S_OK, in order (a send line is "send PEER 'TEXT'").
  std::vector<std::string> Accepted() const {
    std::vector<std::string> texts;
    for (const auto& [line, failed] : log.sendFailed) {
      if (!failed) texts.push_back(TextOf(lines[static_cast<size_t>(line - 1)]));
    }
    return texts;
  }
  // The texts of every send line it was given but those it answered E_FAIL, in order: what a
  // run killed before it logged every result may have sent.
  std::vector<std::string> NotRefused() const {
    std::vector<std::string> texts;
    for (size_t n = 1; n <= lines.size(); ++n) {
      auto result = log.sendFailed.find(static_cast<int>(n));
      if (lines[n - 1].rfind("send ", 0) != 0) continue;
      if (result == log.sendFailed.end() || !result->second) texts.push_back(TextOf(lines[n - 1]));
    }
    return texts;
  }
  static std::string TextOf(const std::string& send) {
    const size_t open = send.find('\'');
    return send.substr(open + 1, send.size() - open - 2);
  }
  bool AnySendFailed() const {
    for (const auto& entry : log.sendFailed) {
      if (entry.second) return true;
    }
    return false;
  }
};

class DeliveryHosts : public HostProcessTest {
 protected:
  // Starts `name` (files labelled `label`) listening, `args` given, `before` its login.
  std::unique_ptr<Host> StartHost(const std::string& name, const std::string& label,
                                  std::vector<std::string> args, const std::string& before) {
    args.insert(args.end(), kHeartbeat.begin(), kHeartbeat.end());
    HostProcess& process = Start(name, args, before, "", {name, label});
    auto host =
        std::make_unique<Host>(Host{&process, LogFollower(dir_ + "/" + label + ".jsonl"), {}});
    host->Written(before + "login\n");
    return host;
  }
  // Reads the logs of `hosts` until `done` holds, or fails after `timeout`.
  static bool Await(const std::vector<Host*>& hosts, const std::function<bool()>& done,
                    milliseconds timeout = milliseconds(60000)) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      for (Host* host : hosts) host->log.Update();
      if (done()) return true;
      if (Clock::now() >= deadline) {
        for (Host* host : hosts) {
          ADD_FAILURE() << "waited in vain; " << host->process->name() << "'s standard error:\n"
                        << host->process->Errors().substr(0, 4000);
        }
        return false;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  // `count` send lines from `from` to `to`, texts `prefix` and a number from `first`, in
  // slices, both hosts' lines interleaved.
  static std::string Sends(const std::string& to, const char* prefix, int first, int count) {
    std::string lines;
    char text[64];
    for (int i = first; i < first + count; ++i) {
      std::snprintf(text, sizeof text, "send %s '%s%07d'\n", to.c_str(), prefix, i);
      lines += text;
    }
    return lines;
  }
  static constexpr int kSlice = 500;
  // Each sends `count` more, a slice at a time each in turn.
  static void Exchange(Host& a, const std::string& toB, const char* aPrefix, int& aSent, Host& b,
                       const std::string& toA, const char* bPrefix, int& bSent, int count) {
    for (int done = 0; done < count; done += kSlice) {
      const int n = std::min(kSlice, count - done);
      ASSERT_TRUE(a.Send(Sends(toB, aPrefix, aSent, n)));
      aSent += n;
      ASSERT_TRUE(b.Send(Sends(toA, bPrefix, bSent, n)));
      bSent += n;
    }
  }
};

// The number of messages `sender`'s log said it kept for `peer` when `peer` went after
// `sinceNs` (0 when it kept none, or said nothing).
size_t KeptFor(const LogFollower& sender, const std::string& peer, long long sinceNs) {
  size_t kept = 0;
  for (const json& record : sender.network) {
    if (record["what"] == "unacknowledged" && record["name"] == peer &&
        record["monotonic_ns"].get<long long>() > sinceNs) {
      kept = std::stoul(record["count"].get<std::string>());
    }
  }
  return kept;
}

// alice and bob send to each other; bob is stopped mid-stream, alice finds him gone, and he
// is killed and started again with his identity, as a person restarts a program that hung.
// What bob's first run was handed and had written, alice had been told (and forgot); what it
// had not, alice sends again to the second run, which knows nothing. So alice's accepted
// messages are bob's two logs together, exactly. bob's own unacknowledged messages die with
// his first run (nobody is left to report them): alice has a beginning of them, without a
// gap, then all of the second run's.
//
// Whether the kill may come: a host killed after writing its log and before its
// acknowledgement went out has written messages its sender still holds, and the second run
// gets those again (no design avoids that window: the log and the acknowledgement are two
// writes). The test kills only at a point it can tell is outside it: bob stopped, alice's
// count of what she kept for him matches what his log holds; otherwise bob goes on (a lost
// connection without a restart, which loses and repeats nothing either) and the test tries
// again later.
TEST_F(DeliveryHosts, AReceiverKilledAndStartedAgainMidStreamGetsEveryAcceptedMessageOnce) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer makes each process ten times slower; the kill and the resend meet the
  // same paths with a tenth of the traffic.
  const int kMessages = 20000;
#else
  const int kMessages = 200000;
#endif
  auto alice = StartHost("alice", "alice", {}, "add-group friends\n");
  // bob in alice's buddy list, alice in a watch list of bob's: each sees the other.
  ASSERT_TRUE(alice->Send("add-users friends bob\n"));
  const std::string aliceAddress = alice->process->Address();
  auto bob = StartHost("bob", "bob", {"--peer", aliceAddress}, "watch friends alice\n");
  ASSERT_TRUE(Await({alice.get(), bob.get()}, [&] {
    return alice->log.births["bob"] == 1 && bob->log.births["alice"] == 1;
  }));

  int aliceSent = 0, bobSent = 0;
  Exchange(*alice, "bob", "a", aliceSent, *bob, "alice", "b", bobSent, kMessages / 2);
  bool killed = false;
  for (int attempt = 0; attempt < 8 && !killed; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    // bob stops while both still send, with what he has not had or not acknowledged on the
    // way, and alice sends more, which can only wait.
    const long long stoppedAt = MonotonicNs();
    const int deaths = alice->log.deaths["bob"];
    bob->process->Signal(SIGSTOP);
    ASSERT_TRUE(alice->Send(Sends("bob", "a", aliceSent, 200)));
    aliceSent += 200;
    ASSERT_TRUE(Await({alice.get()}, [&] { return alice->log.deaths["bob"] > deaths; }));
    // A line after the death: its result comes after what alice logged of that death.
    ASSERT_TRUE(alice->Send("buddy-list\n"));
    const int marker = int(alice->lines.size());
    ASSERT_TRUE(Await({alice.get()}, [&] { return alice->log.lastLine >= marker; }));
    bob->log.Update();
    const size_t accepted = alice->Accepted().size();
    const size_t kept = KeptFor(alice->log, "bob", stoppedAt);
    ASSERT_LE(kept, accepted);
    const size_t acknowledged = accepted - kept;
    const size_t written = bob->log.messages["alice"].size();
    ASSERT_LE(acknowledged, written) << "alice was told of messages bob had not written";
    SCOPED_TRACE(std::to_string(kept) + " kept for bob, " + std::to_string(written) +
                 " written by him");
    if (acknowledged == written) {
      EXPECT_GT(kept, 0u) << "nothing was on the way at the kill";
      bob->process->Signal(SIGKILL);
      bob->process->Reap();
      killed = true;
    } else {
      // bob had written what his acknowledgement did not tell yet: he goes on.
      const int births = alice->log.births["bob"];
      bob->process->Signal(SIGCONT);
      ASSERT_TRUE(
          Await({alice.get(), bob.get()}, [&] { return alice->log.births["bob"] > births; }));
      Exchange(*alice, "bob", "a", aliceSent, *bob, "alice", "b", bobSent, 2 * kSlice);
    }
  }
  ASSERT_TRUE(killed) << "bob was never stopped outside the window between his log and his "
                         "acknowledgement";

  const int births = alice->log.births["bob"];
  auto again = StartHost("bob", "bob-2", {"--peer", aliceAddress}, "watch friends alice\n");
  ASSERT_TRUE(Await({alice.get(), again.get()}, [&] {
    return again->log.births["alice"] == 1 && alice->log.births["bob"] > births;
  }));
  int againSent = 0;
  Exchange(*alice, "bob", "a", aliceSent, *again, "alice", "c", againSent, kMessages - aliceSent);
  ASSERT_TRUE(alice->Send("buddy-list\n"));
  ASSERT_TRUE(again->Send("buddy-list\n"));
  // What reached alice from bob: texts of his first run begin with "b", of his second with
  // "c"; the first of those marks where the second run's begin.
  auto secondRunAtAlice = [&] {
    const std::vector<std::string>& texts = alice->log.messages["bob"];
    return std::find_if(texts.begin(), texts.end(),
                        [](const std::string& text) { return text[0] == 'c'; });
  };
  ASSERT_TRUE(Await(
      {alice.get(), again.get()},
      [&] {
        return alice->log.lastLine >= int(alice->lines.size()) &&
               again->log.lastLine >= int(again->lines.size()) &&
               bob->log.messages["alice"].size() + again->log.messages["alice"].size() >=
                   alice->Accepted().size() &&
               size_t(alice->log.messages["bob"].end() - secondRunAtAlice()) >=
                   again->Accepted().size();
      },
      milliseconds(120000)));

  // alice's accepted messages: bob's two runs together, each once, in order.
  std::vector<std::string> received = bob->log.messages["alice"];
  const std::vector<std::string>& second = again->log.messages["alice"];
  received.insert(received.end(), second.begin(), second.end());
  const std::vector<std::string> sent = alice->Accepted();
  EXPECT_EQ(sent.size(), received.size());
  EXPECT_TRUE(received == sent) << "alice's messages reached bob's runs otherwise than once each";
  // bob's: a beginning of what his first run sent (its last results may not be written),
  // then all of his second run's accepted ones.
  const std::vector<std::string>& atAlice = alice->log.messages["bob"];
  const std::vector<std::string> first = bob->NotRefused(), last = again->Accepted();
  const size_t fromFirst = size_t(secondRunAtAlice() - atAlice.begin());
  ASSERT_LE(fromFirst, first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + fromFirst, atAlice.begin()))
      << "bob's first run reached alice with a gap or out of order";
  EXPECT_TRUE(std::equal(atAlice.begin() + fromFirst, atAlice.end(), last.begin(), last.end()))
      << "bob's second run reached alice otherwise than once each";

  EXPECT_EQ(alice->process->Errors().find("were not delivered"), std::string::npos);
  // A send alice answered E_FAIL (bob gone) is a failed line; nothing else may fail.
  const int aliceStatus = alice->AnySendFailed() ? 1 : 0;
  const int againStatus = again->AnySendFailed() ? 1 : 0;
  ExpectEnds(*again->process, againStatus);
  ExpectEnds(*alice->process, aliceStatus);
}

// What alice accepted for bob and cannot give him: bob is stopped, and gone past the resend
// window, or still there, silent, when alice ends. One line on standard error with the count,
// a record beside it, and the exit status of errors reported (no line failed).
TEST_F(DeliveryHosts, MessagesThatCannotReachTheirPeerAreSaidWithTheirCount) {
  const struct {
    const char* reason;
    std::vector<std::string> args;
  } cases[] = {
      {"window", {"--resend-window", "1"}},
      {"stopped", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto alice =
        StartHost("alice", std::string("alice-") + c.reason, c.args, "add-group friends\n");
    ASSERT_TRUE(alice->Send("add-users friends bob\n"));
    auto bob = StartHost("bob", std::string("bob-") + c.reason,
                         {"--peer", alice->process->Address()}, "watch friends alice\n");
    ASSERT_TRUE(Await({alice.get(), bob.get()}, [&] {
      return alice->log.births["bob"] == 1 && bob->log.births["alice"] == 1;
    }));
    bob->process->Signal(SIGSTOP);
    ASSERT_TRUE(alice->Send(Sends("bob", "a", 0, 3)));
    const int last = int(alice->lines.size());
    ASSERT_TRUE(Await({alice.get()}, [&] { return alice->log.lastLine >= last; }));
    ASSERT_EQ(alice->Accepted().size(), 3u);
    auto undelivered = [&] {
      std::vector<json> of;
      for (const json& record : alice->log.network) {
        if (record["what"] == "undelivered") of.push_back(record);
      }
      return of;
    };
    if (std::string(c.reason) == "window") {
      ASSERT_TRUE(Await({alice.get()}, [&] { return !undelivered().empty(); }));
      std::vector<json> kept;
      for (const json& record : alice->log.network) {
        if (record["what"] == "unacknowledged") kept.push_back(record);
      }
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept[0]["count"], "3");
      EXPECT_EQ(kept[0]["window_ms"], "1000");
      EXPECT_LT(kept[0]["monotonic_ns"].get<long long>(),
                undelivered()[0]["monotonic_ns"].get<long long>());
    }
    ExpectEnds(*alice->process, 4);
    alice->log.Update();
    ASSERT_EQ(undelivered().size(), 1u);
    EXPECT_EQ(undelivered()[0]["name"], "bob");
    EXPECT_EQ(undelivered()[0]["count"], "3");
    EXPECT_EQ(undelivered()[0]["reason"], c.reason);
    const std::string errors = alice->process->Errors();
    EXPECT_EQ(LinesWith(errors, "kovrtc-host: 3 messages to bob were not delivered"), 1) << errors;
    EXPECT_EQ(LinesWith(errors, "were not delivered"), 1) << "no copy of the trace beside it";
    bob->process->Signal(SIGKILL);
    bob->process->Signal(SIGCONT);
    bob->process->Reap();
  }
}

}  // namespace
