// The networked core attacked as a hostile peer would attack it, on 127.0.0.1. The victim,
// alice, is a core in a process of its own (ChildPeer.h), whose memory the test reads from
// /proc/PID/status beside a run of the same test without the attack; bob, a core of the
// test's, is connected to her throughout. Each attack checks that alice keeps serving bob
// during and after it (what bob says comes back), that her memory stays within the bounds
// she was given, and that nothing she stores is lost (bob's pin, her identity).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "Identity/KOVP2PNetworkKnownPeers.h"
#include "Identity/KOVP2PUserFiles.h"
#include "Protocol/KOVP2PNetworkLimits.h"
#include "tests/ChildPeer.h"
#include "tests/NetworkTestSupport.h"
#include "tests/Swarm.h"

namespace {

using namespace kovnet_test;
using std::chrono::seconds;

constexpr long kMiB = 1024;  // in the KiB of /proc

// The memory bounds are bounds on the core's own allocations. Under a sanitizer the allocator
// keeps freed blocks in quarantine and every byte touched has shadow bytes beside it, so an
// attacked run's peak says more about the sanitizer than about the core: there the figure is
// printed, and it is held to its bound in the build without one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

void ExpectPeakGrowthBelow(long growth, long allowed) {
  if (kSanitized) {
    std::printf("%ld KiB more at the peak (bound %ld KiB, held in the build without a sanitizer)\n",
                growth, allowed);
    return;
  }
  EXPECT_LT(growth, allowed) << "KiB more at the peak";
}

// The wire form of a frame's header alone: a body of `length` announced for `kind`, in
// version 1, which the scripted peers speak.
std::vector<uint8_t> Header(KOVP2PFrameKind kind, uint32_t length) {
  return {static_cast<uint8_t>(kKOVP2PProtocolVersion),
          static_cast<uint8_t>(kind),
          static_cast<uint8_t>(length >> 24),
          static_cast<uint8_t>(length >> 16),
          static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length)};
}

std::vector<uint8_t> Encoded(const KOVP2PFrame& frame) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(KOVP2PEncodeFrame(frame, bytes));
  return bytes;
}

// `count` frames of `frame`, one after the other.
std::vector<uint8_t> Repeated(const KOVP2PFrame& frame, size_t count) {
  const std::vector<uint8_t> one = Encoded(frame);
  std::vector<uint8_t> all;
  all.reserve(one.size() * count);
  for (size_t i = 0; i < count; ++i) all.insert(all.end(), one.begin(), one.end());
  return all;
}

// One run of a test: alice in her own process, bob connected to her.
class Victim {
 public:
  // `adjust` sets alice's configuration; bob and `pins` are pinned in her known-peers file
  // before she starts (so that strict mode lets them in), and `beforeStart` runs in her
  // process.
  explicit Victim(const std::function<void(KOVP2PNetworkConfig&)>& adjust,
                  const std::vector<SwarmIdentity>& pins = {},
                  const std::function<void()>& beforeStart = nullptr) {
    // No thread of this process may run when alice's is forked: bob's identity is made and
    // the pins written (the writer ends with `known`) before, bob's core started after.
    KOVP2PIdentity bobIdentity;
    EXPECT_EQ(S_OK, bobIdentity.LoadOrCreate(bobStorage_.path(), "bob"));
    bobFingerprint_ = bobIdentity.Fingerprint();
    {
      KOVP2PKnownPeers::Limits limits;  // all of them in one go
      limits.maxNewPinsPerMinute = pins.size() + 1;
      KOVP2PKnownPeers known(limits);
      EXPECT_EQ(S_OK, known.Load(storage_ / KOVP2PUserFilesOf("alice").knownPeers));
      known.Check("bob", bobFingerprint_, false);
      for (const SwarmIdentity& pin : pins) known.Check(pin.name, pin.fingerprint, false);
      EXPECT_EQ(S_OK, known.Flush());
    }
    ChildPeer::Options options;
    options.storage = storage_.path();
    options.adjust = adjust;
    options.beforeStart = beforeStart;
    alice_ = std::make_unique<ChildPeer>(options);
    fingerprint_ = alice_->Fingerprint();
    bob_ = std::make_unique<NetPeer>("bob", [&](KOVP2PNetworkConfig& config) {
      config.storageDirectory = bobStorage_.path();
      config.peers = {alice_->Address()};
    });
    Up(*bob_);
    EXPECT_TRUE(WaitFor({bob_.get()}, [&] { return bob_->Count(kBirth, "alice") == 1; }))
        << alice_->Lines();
  }
  ~Victim() {
    bob_.reset();
    alice_.reset();
  }

  ChildPeer& alice() { return *alice_; }
  NetPeer& bob() { return *bob_; }
  const std::string& AliceFingerprint() const { return fingerprint_; }

  // bob says something and alice says it back; he is still there for her.
  bool BobIsServed() {
    const std::string text = "still there " + std::to_string(++said_);
    const int before = bob_->Count(kMessage, "alice");
    if (bob_->peer()->SendToPeer(U("alice"), '0', U(""),
                                 reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size())) != S_OK) {
      return false;
    }
    return WaitFor({bob_.get()}, [&] { return bob_->Count(kMessage, "alice") == before + 1; }) &&
           bob_->Count(kDeath, "alice") == 0;
  }

  // alice stops (her files written); what she stores is all there: bob's pin, her identity.
  void ExpectNothingLost() {
    ASSERT_TRUE(alice_->Command(ChildPeer::kStop));
    KOVP2PKnownPeers known;
    ASSERT_EQ(S_OK, known.Load(storage_ / KOVP2PUserFilesOf("alice").knownPeers));
    EXPECT_EQ(known.PinnedFingerprint("bob"), bobFingerprint_);
    KOVP2PIdentity identity;
    ASSERT_EQ(S_OK, identity.LoadOrCreate(storage_.path(), "alice"));
    EXPECT_EQ(identity.Fingerprint(), fingerprint_);
  }

  // The most alice's process has held, in KiB.
  long Peak() const { return alice_->StatusKiB("VmHWM"); }
  uint16_t Port() { return alice_->Port(); }

 private:
  TempDir storage_;  // alice's
  TempDir bobStorage_;
  std::string bobFingerprint_;
  std::unique_ptr<ChildPeer> alice_;
  std::unique_ptr<NetPeer> bob_;
  std::string fingerprint_;
  int said_ = 0;
};

// Runs `scenario` twice, without the attack and with it, each on a fresh alice made by
// `start`; returns how much more the attacked alice held at her peak, in KiB.
long PeakGrowth(const std::function<std::unique_ptr<Victim>()>& start,
                const std::function<void(Victim&, bool attack)>& scenario) {
  long peak[2] = {0, 0};
  for (bool attack : {false, true}) {
    SCOPED_TRACE(attack ? "attacked" : "not attacked");
    std::unique_ptr<Victim> run = start();
    scenario(*run, attack);
    EXPECT_TRUE(run->BobIsServed()) << "after the attack";
    peak[attack] = run->Peak();
    run->ExpectNothingLost();
  }
  return peak[1] - peak[0];
}

// Row: a 6-byte header announcing 64 MiB before the hello, from 16 connections at once, in
// trust-on-first-use and in strict mode. Each is closed at its header, and alice holds
// nothing for them; before, each made her hold 64 MiB.
TEST(KOVP2PNetworkAttack, AHeaderAnnouncing64MiBBeforeTheHelloIsRefusedAtOnce) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "trust on first use");
    TempDir malloryStorage;
    const auto start = [&] {
      return std::make_unique<Victim>(
          [&](KOVP2PNetworkConfig& config) { config.strictKnownPeers = strict; });
    };
    const long growth = PeakGrowth(start, [&](Victim& run, bool attack) {
      std::vector<std::unique_ptr<ScriptedPeer>> mallories;
      for (int i = 0; i < 16; ++i) {
        mallories.push_back(std::make_unique<ScriptedPeer>("mallory", malloryStorage.path()));
        ASSERT_TRUE(mallories.back()->ConnectTls(run.Port()));
        if (attack) mallories.back()->SendRaw(Header(KOVP2PFrameKind::Hello, 64u << 20));
      }
      if (attack) {
        for (auto& mallory : mallories) EXPECT_TRUE(mallory->WaitClosed(milliseconds(10000)));
        EXPECT_TRUE(run.alice().WaitForLine("sent a malformed frame: frame larger than the limit"))
            << run.alice().Lines();
      }
      EXPECT_TRUE(run.BobIsServed()) << "during the attack";
    });
    ExpectPeakGrowthBelow(growth, 8 * kMiB);
  }
}

// Row: the same after agreeing, then a byte a second. Alice's silence limit is 2 s (250 ms x
// 8): the bytes of a frame under way are no heartbeat, and the frame must come at 16 KiB/s
// once that limit has passed, so each connection ends within a few seconds; before, every
// byte counted as a heartbeat and each connection held 64 MiB for as long as it trickled.
TEST(KOVP2PNetworkAttack, AnAgreedPeerTricklingAnAnnouncedFrameIsEndedAndHoldsNothing) {
  const auto start = [] {
    return std::make_unique<Victim>([](KOVP2PNetworkConfig& config) {
      config.heartbeatInterval = milliseconds(250);
      config.heartbeatMisses = 8;
    });
  };
  constexpr int kTricklers = 8;
  const long growth = PeakGrowth(start, [&](Victim& run, bool attack) {
    std::vector<std::unique_ptr<ScriptedPeer>> tricklers;
    for (int i = 0; i < kTricklers; ++i) {
      tricklers.push_back(std::make_unique<ScriptedPeer>("trickler" + std::to_string(i)));
      ScriptedPeer& trickler = *tricklers.back();
      trickler.SetCoreFingerprint(run.AliceFingerprint());
      ASSERT_TRUE(trickler.ConnectTls(run.Port()));
      ASSERT_TRUE(trickler.Introduce(trickler.Name()));
    }
    if (!attack) return;
    const auto began = Clock::now();
    for (auto& trickler : tricklers) trickler->SendRaw(Header(KOVP2PFrameKind::Message, 64u << 20));
    std::vector<bool> ended(kTricklers, false);
    int left = kTricklers;
    while (left > 0 && Clock::now() - began < seconds(10)) {
      for (int i = 0; i < kTricklers; ++i) {
        if (ended[i]) continue;
        if (tricklers[i]->WaitClosed(milliseconds(0)) || !tricklers[i]->SendRaw({'x'})) {
          ended[i] = true;
          --left;
        }
      }
      EXPECT_TRUE(run.BobIsServed()) << "during the attack";
      std::this_thread::sleep_for(milliseconds(1000) / kTricklers);
    }
    EXPECT_EQ(left, 0) << "tricklers still connected after 10 s";
    EXPECT_TRUE(run.alice().WaitForLine("sent a frame too slowly")) << run.alice().Lines();
    EXPECT_EQ(run.alice().Count("missed its heartbeats"), 0) << run.alice().Lines();
  });
  ExpectPeakGrowthBelow(growth, 8 * kMiB);
}

// Row: an agreed peer sending 16 MiB status descriptions or message types while alice's host
// does not deliver, and the same within the limits, as fast as it can. Alice holds at most
// 1 MiB of what one peer sent and 4 MiB in all: the oversized are refused (a description
// from its frame's header, a type once its frame is read), the others pause reading from
// that peer alone, and bob's messages of meanwhile all come back once she delivers. Before,
// only payloads were counted: 275 MiB a second, until the process was killed.
TEST(KOVP2PNetworkAttack, DescriptionsAndTypesWhileTheHostIsSlowAreCountedOrRefused) {
  constexpr size_t kFrameLimit = 17u << 20;
  const auto start = [] {
    return std::make_unique<Victim>([](KOVP2PNetworkConfig& config) {
      config.maxFrameBodyBytes = kFrameLimit;
      config.maxUndeliveredBytesPerConnection = 1u << 20;
      config.maxUndeliveredBytes = 4u << 20;
    });
  };
  KOVP2PFrame status;
  status.kind = KOVP2PFrameKind::Status;
  status.status = 2;
  KOVP2PFrame message;
  message.kind = KOVP2PFrameKind::Message;
  message.messageKind = '1';
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> bytes;
    bool refused;
    long allowed;  // KiB more at the peak than without the attack
  } cases[] = {
      {"16 MiB descriptions",
       [&] {
         status.description.assign(16u << 20, 'd');
         return Repeated(status, 4);
       },
       true, 8 * kMiB},
      {"16 MiB message types",
       [&] {
         message.type.assign(16u << 20, 't');
         return Repeated(message, 4);
       },
       true,
       // The one frame read before it is refused: its read buffer, and the type decoded.
       static_cast<long>(2 * kFrameLimit / 1024) + 8 * kMiB},
      {"4 KiB descriptions, as many as it takes",
       [&] {
         status.description.assign(kKOVP2PMaxDescriptionBytes, 'd');
         return Repeated(status, 4096);
       },
       false, 8 * kMiB},
      {"1 KiB message types, as many as it takes",
       [&] {
         message.type.assign(kKOVP2PMaxMessageTypeBytes, 't');
         return Repeated(message, 16384);
       },
       false, 8 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const long growth = PeakGrowth(start, [&](Victim& run, bool attack) {
      ScriptedPeer mallory("mallory");
      mallory.SetCoreFingerprint(run.AliceFingerprint());
      ASSERT_TRUE(mallory.ConnectTls(run.Port()));
      ASSERT_TRUE(mallory.Introduce("mallory"));
      ASSERT_TRUE(run.alice().Command(ChildPeer::kHoldDeliveries));
      if (attack) mallory.SendRaw(c.bytes(), milliseconds(3000));  // made here: not in her memory
      // bob talks meanwhile: alice reads him still, and answers once she delivers.
      const int before = run.bob().Count(kMessage, "alice");
      for (int i = 0; i < 20; ++i) {
        const std::string text = "meanwhile " + std::to_string(i);
        ASSERT_EQ(S_OK,
                  run.bob().peer()->SendToPeer(U("alice"), '0', U(""),
                                               reinterpret_cast<const unsigned char*>(text.data()),
                                               static_cast<int>(text.size())));
      }
      DeliverOnce({&run.bob()});
      ASSERT_TRUE(run.alice().Command(ChildPeer::kDeliver));
      ASSERT_TRUE(
          WaitFor({&run.bob()}, [&] { return run.bob().Count(kMessage, "alice") == before + 20; }));
      int next = 0;
      for (const Seen& seen : run.bob().recorder->seen) {
        if (seen.className != kMessage ||
            std::string(seen.bytes.begin(), seen.bytes.end()).rfind("meanwhile ", 0) != 0) {
          continue;
        }
        EXPECT_EQ(std::string(seen.bytes.begin(), seen.bytes.end()),
                  "meanwhile " + std::to_string(next++));
      }
      if (attack) {
        EXPECT_EQ(mallory.WaitClosed(milliseconds(c.refused ? 10000 : 500)), c.refused);
        if (c.refused) {
          EXPECT_TRUE(run.alice().Count("sent a malformed frame: frame larger than the limit") +
                          run.alice().Count("sent a field over its limit") ==
                      1)
              << run.alice().Lines();
        }
      }
    });
    ExpectPeakGrowthBelow(growth, c.allowed);
  }
}

// Row: 1,000 TCP connections that never speak, reopened as soon as they are closed, from the
// address bob and carol come from too. Each new one makes room by closing the one idle
// longest, a silent one before one that spoke: carol, born meanwhile, gets in at once, and
// the closures make one line every ten seconds, with their count. Before, 256 of them held
// every slot: no peer was born for 40 s, and thousands of error lines a second.
TEST(KOVP2PNetworkAttack, AThousandSilentConnectionsReopenedKeepNoPeerOut) {
  const auto start = [] { return std::make_unique<Victim>(nullptr); };
  const long growth = PeakGrowth(start, [&](Victim& run, bool attack) {
    std::unique_ptr<Swarm> silent;
    if (attack) {
      Swarm::Options options;
      options.mode = Swarm::Mode::Silent;
      options.port = run.Port();
      options.reopen = true;
      silent = std::make_unique<Swarm>(options);
      silent->Open(1000);
      ASSERT_TRUE(silent->WaitUntil([&] { return silent->Ended() >= 2000; }, milliseconds(30000)))
          << "alice closed " << silent->Ended() << " of them";
    }
    NetPeer carol("carol",
                  [&](KOVP2PNetworkConfig& config) { config.peers = {run.alice().Address()}; });
    Up(carol);
    const auto dialed = Clock::now();
    ASSERT_TRUE(WaitFor(
        {&carol, &run.bob()}, [&] { return carol.Count(kBirth, "alice") == 1; },
        milliseconds(20000)))
        << run.alice().Lines();
    EXPECT_LT(Clock::now() - dialed, seconds(10));
    EXPECT_TRUE(run.BobIsServed()) << "during the attack";
    if (attack) {
      EXPECT_GE(silent->Ended(), 2000u) << "the silent ones kept being closed";
      const int lines = run.alice().Count("is closed for a new one");
      EXPECT_GE(lines, 1);
      EXPECT_LE(lines, 3) << "one line per ten seconds";
      EXPECT_LE(run.alice().Count("\n3 "), 10) << run.alice().Lines();
    }
  });
  ExpectPeakGrowthBelow(growth, 16 * kMiB);
}

// Row: 1,013 agreed connections with a limit of 1,024 descriptors. Alice keeps her agreed
// peers to half the limit, 512 (bob and 511 of them): the hello of each one more is refused
// with a goodbye, the listener keeps accepting without spinning, a peer is born as soon as a
// slot is free, and the buddy list is saved. Before, accept() failed with EMFILE and was
// tried again at once: 124 % CPU, no birth, no save.
TEST(KOVP2PNetworkAttack, AThousandAgreedConnectionsLeaveRoomUnderTheDescriptorLimit) {
  constexpr size_t kCrowd = 1013;
  constexpr rlim_t kDescriptors = 1024;
  TempDir crowdStorage;
  std::vector<SwarmIdentity> crowd = MakeSwarmIdentities(crowdStorage.path(), "peer", kCrowd);
  ASSERT_EQ(crowd.size(), kCrowd);
  TempDir carolStorage;
  KOVP2PIdentity carolIdentity;
  ASSERT_EQ(S_OK, carolIdentity.LoadOrCreate(carolStorage.path(), "carol"));
  std::vector<SwarmIdentity> pins = crowd;
  pins.push_back({"carol", "", "", carolIdentity.Fingerprint()});
  // Strict: alice pins nobody new (the crowd is listed beforehand), so the test is about
  // slots and descriptors alone.
  Victim run([](KOVP2PNetworkConfig& config) { config.strictKnownPeers = true; }, pins,
             [] {
               const rlimit limit = {kDescriptors, kDescriptors};
               if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(4);
             });
  Swarm::Options options;
  options.mode = Swarm::Mode::Peers;
  options.port = run.Port();
  options.identities = crowd;
  options.underWay = 32;  // peers come one by one, not all at one instant
  Swarm swarm(options);
  swarm.Open(kCrowd);
  ASSERT_TRUE(swarm.WaitUntil([&] { return swarm.Ready() + swarm.Refused() >= kCrowd; },
                              milliseconds(60000)))
      << swarm.Ready() << " agreed, " << swarm.Refused() << " refused\n"
      << run.alice().Lines();
  EXPECT_EQ(swarm.Ready(), 511u) << "half the descriptors, bob included";
  EXPECT_EQ(swarm.Refused(), kCrowd - 511);
  EXPECT_TRUE(run.BobIsServed()) << "with the crowd in";
  // Nothing spins: a second of the crowd holding on costs alice little.
  const auto cpu = run.alice().Cpu();
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_LT(run.alice().Cpu() - cpu, milliseconds(300));
  EXPECT_EQ(run.alice().Count("accept failed"), 0) << run.alice().Lines();
  EXPECT_LE(run.alice().Count("peers are connected or agreeing, the most there may be"), 2);
  // The buddy list is saved.
  ASSERT_TRUE(run.alice().Command(ChildPeer::kSaveList));
  EXPECT_EQ(run.alice().Count("saved 0"), 1) << run.alice().Lines();
  // One of the crowd leaves: carol, refused until then, is born in its slot.
  NetPeer carol("carol", [&](KOVP2PNetworkConfig& config) {
    config.storageDirectory = carolStorage.path();
    config.peers = {run.alice().Address()};
  });
  Up(carol);
  EXPECT_FALSE(WaitFor(
      {&carol, &run.bob()}, [&] { return carol.Count(kBirth, "alice") > 0; }, milliseconds(1500)))
      << "no slot is free yet";
  swarm.CloseOne();
  ASSERT_TRUE(WaitFor(
      {&carol, &run.bob()}, [&] { return carol.Count(kBirth, "alice") == 1; }, milliseconds(20000)))
      << run.alice().Lines();
  EXPECT_TRUE(run.BobIsServed()) << "after the crowd";
  run.ExpectNothingLost();
}

// Row: a peer that never reads while alice sends to it (here, the echoes of its own
// messages). Once the sockets between them are full, alice's write takes nothing for her
// silence limit (250 ms x 8), and she ends the connection and lets go of its queue. Before,
// nothing ended it: its queue, up to its bound, was held for as long as the peer stayed.
TEST(KOVP2PNetworkAttack, APeerThatNeverReadsIsEndedWhenItsWritesStall) {
  const auto start = [] {
    return std::make_unique<Victim>([](KOVP2PNetworkConfig& config) {
      config.heartbeatInterval = milliseconds(250);
      config.heartbeatMisses = 8;
      config.maxQueuedBytes = 8u << 20;
    });
  };
  const std::vector<uint8_t> chunk(256 * 1024, 'm');
  KOVP2PFrame message;
  message.kind = KOVP2PFrameKind::Message;
  message.messageKind = '1';
  message.payload = chunk;
  const std::vector<uint8_t> bytes = Encoded(message);
  const long growth = PeakGrowth(start, [&](Victim& run, bool attack) {
    ScriptedPeer mallory("mallory");
    mallory.SetCoreFingerprint(run.AliceFingerprint());
    ASSERT_TRUE(mallory.ConnectTls(run.Port()));
    ASSERT_TRUE(mallory.Introduce("mallory"));
    const auto began = Clock::now();
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      // Each message is heard by alice, who answers with as much. Attacking, mallory reads
      // nothing, and knows that alice ended the connection when a write fails.
      ended = !mallory.SendRaw(bytes, milliseconds(1000));
      KOVP2PFrame echo;
      if (!attack) {
        ASSERT_EQ(mallory.ReadFrame(echo), ScriptedPeer::Read::Frame);
        continue;
      }
      if (i % 10 == 0) {
        EXPECT_TRUE(run.BobIsServed()) << "during the attack";
      }
      std::this_thread::sleep_for(milliseconds(100));
    }
    if (!attack) return;
    EXPECT_TRUE(ended) << "still connected after 100 messages unread";
    EXPECT_LT(Clock::now() - began, seconds(20));
    EXPECT_TRUE(run.alice().WaitForLine("took no byte for 2000 ms")) << run.alice().Lines();
  });
  // What alice may hold for mallory: her queue, what is being written, a message read.
  ExpectPeakGrowthBelow(growth, 24 * kMiB);
}

}  // namespace
