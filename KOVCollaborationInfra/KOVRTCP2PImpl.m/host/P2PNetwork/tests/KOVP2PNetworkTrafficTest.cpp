// Messages, data and sessions between two cores over TLS on 127.0.0.1: complete, in order,
// byte for byte, from the authenticated sender; bounded queues answer negatively when full.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "NetworkTestSupport.h"
#include "Protocol/KOVP2PNetworkLimits.h"
#include "TraceCapture.h"

namespace {

using namespace kovnet_test;

// alice and bob, connected and agreed; `adjust` tunes each one's settings.
class TwoPeers : public ::testing::Test {
 protected:
  // Brings alice up before bob is built, because bob's configuration needs the address she listens
  // on. It returns once each has seen the other's birth, so a test can send in either direction
  // straight away. Calling it again replaces both peers, and their recorders start empty.
  void Connect(const std::function<void(KOVP2PNetworkConfig&)>& aliceAdjust = nullptr,
               const std::function<void(KOVP2PNetworkConfig&)>& bobAdjust = nullptr) {
    alice = std::make_unique<NetPeer>("alice", aliceAdjust);
    Up(*alice);
    bob = std::make_unique<NetPeer>("bob", [&](KOVP2PNetworkConfig& c) {
      c.peers = {alice->Address()};
      // Runs after the peers are set, so a test's own adjustment has the last word. A null
      // function means no tuning and must not be called.
      if (bobAdjust) bobAdjust(c);
    });
    Up(*bob);
    ASSERT_TRUE(WaitFor({alice.get(), bob.get()}, [&] {
      return alice->Count(kBirth, "bob") == 1 && bob->Count(kBirth, "alice") == 1;
    }));
  }
  // Picks the message notifications out of everything the recorder saw, in arrival order. The
  // pointers lead into the recorder's own list, so take them afresh after each wait instead of
  // keeping them while more is delivered.
  std::vector<const Seen*> Messages(const NetPeer& p) const {
    std::vector<const Seen*> out;
    for (const Seen& s : p.recorder->seen) {
      if (s.className == kMessage) out.push_back(&s);
    }
    return out;
  }
  // A text payload as the module sends it: UTF-8, then zeros up to 4 bytes per character.
  static std::vector<unsigned char> TextPayload(const std::string& text) {
    // The size counts UTF-8 bytes, not characters: "ping 0" is 6 bytes and becomes 24, 6 of text
    // and then 18 zeros. The receiver has to see the padding too, since tests compare the whole
    // payload.
    std::vector<unsigned char> bytes(text.size() * 4, 0);
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
  }

  // Held by pointer so that Connect can create them in order and a test can end them early. Left
  // alone, bob is destroyed before alice, in reverse order of declaration.
  std::unique_ptr<NetPeer> alice;
  std::unique_ptr<NetPeer> bob;
};

TEST_F(TwoPeers, ManyMessagesEachWayArriveCompleteAndInOrder) {
  Connect();
  const int kCount = 5000;
  // All 10,000 sends are queued without waiting for any delivery, so the queues of both sides have
  // to take the whole burst; a single refusal ends the test.
  for (int i = 0; i < kCount; ++i) {
    auto a = TextPayload("alice says " + std::to_string(i));
    auto b = TextPayload("bob says \xC3\xA9 " + std::to_string(i));
    ASSERT_EQ(S_OK, alice->peer()->SendToPeer(U("bob"), '0', U(""), a.data(),
                                              static_cast<int>(a.size())));
    ASSERT_EQ(S_OK, bob->peer()->SendToPeer(U("alice"), '0', U(""), b.data(),
                                            static_cast<int>(b.size())));
  }
  ASSERT_TRUE(WaitFor({alice.get(), bob.get()}, [&] {
    return Messages(*alice).size() == kCount && Messages(*bob).size() == kCount;
  }));
  auto atBob = Messages(*bob);
  auto atAlice = Messages(*alice);
  // Position i must hold the text numbered i. Together with the exact totals awaited above, this
  // exposes a lost, doubled or swapped message at the first index where it matters.
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(atBob[i]->name, "alice");
    EXPECT_EQ(atBob[i]->kind, '0');
    // An empty type string arrives as a type that is present but empty, not as a missing one.
    EXPECT_TRUE(atBob[i]->hasType);
    EXPECT_EQ(atBob[i]->type, "");
    EXPECT_EQ(atBob[i]->bytes, TextPayload("alice says " + std::to_string(i)));
    EXPECT_EQ(atAlice[i]->name, "bob");
    ASSERT_EQ(atAlice[i]->bytes, TextPayload("bob says \xC3\xA9 " + std::to_string(i)));
  }
}

// What an idle core costs after such an exchange is measured beside a bare TLS program in
// bench/network_bench.cpp (IdleAfterAnswers).
TEST_F(TwoPeers, AnswersComeBackWhateverTheBusyPoll) {
  // Zero and 10,000 microseconds are the two ends of the accepted range, with one value between
  // them; the settings test below tries the values just outside.
  for (const auto busyPoll : {std::chrono::microseconds(0), std::chrono::microseconds(200),
                              std::chrono::microseconds(10000)}) {
    SCOPED_TRACE(busyPoll.count());
    const auto adjust = [&](KOVP2PNetworkConfig& c) { c.busyPoll = busyPoll; };
    Connect(adjust, adjust);
    // Ping-pong: each of alice's messages answered by bob once it is delivered to him.
    for (int i = 0; i < 20; ++i) {
      const auto ping = TextPayload("ping " + std::to_string(i));
      ASSERT_EQ(S_OK, alice->peer()->SendToPeer(U("bob"), '0', U(""), ping.data(),
                                                static_cast<int>(ping.size())));
      // Only bob is waited on here and only alice after his answer, so each leg depends on one
      // host being woken. The recorders keep earlier messages, so round i expects i + 1 of them.
      ASSERT_TRUE(WaitFor({bob.get()}, [&] { return Messages(*bob).size() == size_t(i) + 1; }));
      ASSERT_EQ(S_OK, bob->peer()->SendToPeer(U("alice"), '0', U(""), ping.data(),
                                              static_cast<int>(ping.size())));
      ASSERT_TRUE(WaitFor({alice.get()}, [&] { return Messages(*alice).size() == size_t(i) + 1; }));
      ASSERT_EQ(Messages(*alice).back()->bytes, ping);
    }
    // Both cores end before the next round. Otherwise the old bob would still be running while
    // Connect brings up a new alice.
    alice.reset();
    bob.reset();
  }
}

TEST(KOVP2PNetworkSettings, ABusyPollOutsideZeroToTenMillisecondsIsRefused) {
  for (const auto busyPoll : {std::chrono::microseconds(-1), std::chrono::microseconds(10001)}) {
    SCOPED_TRACE(busyPoll.count());
    TraceCapture traces;
    NetPeer alice("alice", [&](KOVP2PNetworkConfig& c) { c.busyPoll = busyPoll; });
    EXPECT_EQ(E_FAIL, alice.peer()->Initialize());
    EXPECT_TRUE(traces.Has(3, "the busy poll after work must be between 0 and 10 ms"))
        << traces.All();
  }
}

TEST_F(TwoPeers, AMebibyteOfDataAndOfTypedDataArrivesByteForByte) {
  Connect();
  std::vector<unsigned char> data(1 << 20);
  // The fixed seed yields the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(12345);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  const int size = static_cast<int>(data.size());
  ASSERT_EQ(S_OK, alice->peer()->SendToPeer(U("bob"), '1', U("application/octet-stream"),
                                            data.data(), size));
  ASSERT_EQ(S_OK,
            alice->peer()->SendToPeer(U("bob"), '2', U("svc.\xE2\x82\xAC"), data.data(), size));
  // Null bytes are acceptable when the count is 0. The message still arrives, with count 0 and no
  // content, as the last checks show.
  ASSERT_EQ(S_OK, alice->peer()->SendToPeer(U("bob"), '1', U("empty"), nullptr, 0));
  ASSERT_TRUE(WaitFor({alice.get(), bob.get()}, [&] { return Messages(*bob).size() == 3; }));
  auto got = Messages(*bob);
  EXPECT_EQ(got[0]->kind, '1');
  EXPECT_EQ(got[0]->type, "application/octet-stream");
  EXPECT_EQ(got[0]->count, size);
  EXPECT_TRUE(got[0]->bytes == data);
  EXPECT_EQ(got[1]->kind, '2');
  EXPECT_EQ(got[1]->type, "svc.\xE2\x82\xAC");
  EXPECT_TRUE(got[1]->bytes == data);
  EXPECT_EQ(got[2]->count, 0);
  EXPECT_FALSE(got[2]->hasContent);
}

TEST_F(TwoPeers, SessionsReachTheOtherSideWithTheirTypeAndEventCode) {
  Connect();
  ASSERT_EQ(S_OK, alice->peer()->OpenPeerSession(U("bob"), 0));
  ASSERT_EQ(S_OK, alice->peer()->OpenPeerSession(U("bob"), 1));
  ASSERT_EQ(S_OK, alice->peer()->ClosePeerSession(U("bob"), 1));
  // The session type travels as one character: 0 arrives as '0' and 1 as '1', while 12 does not
  // fit a single digit and arrives as '?'.
  ASSERT_EQ(S_OK, alice->peer()->OpenPeerSession(U("bob"), 12));
  // A peer that is not connected is refused at the call, so this attempt adds nothing to the four
  // events awaited from alice.
  EXPECT_EQ(E_FAIL, alice->peer()->OpenPeerSession(U("carol"), 0));
  ASSERT_TRUE(
      WaitFor({alice.get(), bob.get()}, [&] { return bob->Count(kSession, "alice") == 4; }));
  std::vector<std::pair<int, char>> seen;
  for (const Seen& s : bob->recorder->seen) {
    if (s.className == kSession) seen.emplace_back(s.eventCode, s.sessionType);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, char>>{{kKOVP2PSessionOpened, '0'},
                                                     {kKOVP2PSessionOpened, '1'},
                                                     {kKOVP2PSessionClosed, '1'},
                                                     {kKOVP2PSessionOpened, '?'}}));
}

TEST_F(TwoPeers, SendsThatCannotBeCarriedAreRefusedWithTheirCode) {
  TraceCapture traces;
  Connect(nullptr, [](KOVP2PNetworkConfig& c) { c.maxFrameBodyBytes = 4096; });
  const unsigned char byte = 1;
  std::vector<unsigned char> big(4096);
  // The largest payload that still fits: the limit less the size of a version 2 body with a
  // one-byte type ("t") and no content. The two cases at the boundary send exactly this much and
  // one byte more.
  const int atTheLimit = 4096 - static_cast<int>(KOVP2PMessageBodySize(2, 1, 0));
  struct Case {
    const char* what;
    std::function<HRESULT()> send;
    HRESULT expected;
  } cases[] = {
      {"to a peer not connected",
       [&] { return bob->peer()->SendToPeer(U("carol"), '0', U(""), &byte, 1); }, E_FAIL},
      {"to itself", [&] { return bob->peer()->SendToPeer(U("bob"), '0', U(""), &byte, 1); },
       E_FAIL},
      {"a negative count",
       [&] { return bob->peer()->SendToPeer(U("alice"), '0', U(""), &byte, -1); }, E_INVALIDARG},
      {"null bytes with a count",
       [&] { return bob->peer()->SendToPeer(U("alice"), '1', U(""), nullptr, 3); }, E_INVALIDARG},
      {"a frame over the limit",
       [&] {
         return bob->peer()->SendToPeer(U("alice"), '1', U("t"), big.data(),
                                        static_cast<int>(big.size()));
       },
       E_INVALIDARG},
      {"one byte over the limit in its largest form (version 2's, with a sequence number)",
       [&] {
         return bob->peer()->SendToPeer(U("alice"), '1', U("t"), big.data(), atTheLimit + 1);
       },
       E_INVALIDARG},
      {"at the limit",
       [&] { return bob->peer()->SendToPeer(U("alice"), '1', U("t"), big.data(), atTheLimit); },
       S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.send(), c.expected);
  }
  EXPECT_TRUE(traces.Has(3, "over the frame limit of 4096"));
  // Only the last case is accepted, so exactly one message reaches alice. It also shows that the
  // refusals before it left the connection usable.
  ASSERT_TRUE(WaitFor({alice.get(), bob.get()}, [&] { return Messages(*alice).size() == 1; }));
}

// The local side keeps to what its peers accept (KOVP2PNetworkLimits.h): a description of
// 4,096 bytes and a type of 1,024 go through, one byte more is refused before anything is
// sent.
TEST_F(TwoPeers, DescriptionsAndTypesUpToTheirLimitsArriveAndLongerOnesAreRefused) {
  TraceCapture traces;
  Connect();
  const std::string description(kKOVP2PMaxDescriptionBytes, 'd');
  // Two bytes short of the limit, 1,022. Adding "tt" gives 1,024 and passes; adding the three-byte
  // euro sign gives 1,025 and is refused, although that is only 1,023 characters. The limit counts
  // bytes.
  const std::string type(kKOVP2PMaxMessageTypeBytes - 2, 't');
  const std::string euro = type + "\xE2\x82\xAC";  // a character that passes the limit
  const unsigned char byte = 1;
  EXPECT_EQ(E_INVALIDARG, alice->peer()->ChangeStatus(2, U(description + "d")));
  EXPECT_TRUE(traces.Has(3, "a status description of 4097 bytes is too long (at most 4096)"))
      << traces.All();
  EXPECT_EQ(E_INVALIDARG, alice->peer()->SendToPeer(U("bob"), '1', U(euro), &byte, 1));
  EXPECT_TRUE(traces.Has(3, "a message type of 1025 bytes is too long (at most 1024)"))
      << traces.All();
  ASSERT_EQ(S_OK, alice->peer()->ChangeStatus(2, U(description)));
  ASSERT_EQ(S_OK, alice->peer()->SendToPeer(U("bob"), '1', U(type + "tt"), &byte, 1));
  // The status was changed before the message was sent, so once the message has arrived bob is
  // expected to know alice's new description as well.
  ASSERT_TRUE(WaitFor({alice.get(), bob.get()}, [&] { return Messages(*bob).size() == 1; }));
  EXPECT_EQ(Messages(*bob)[0]->type, type + "tt");
  int status = 0;
  KOVUnicodeString shown;
  ASSERT_EQ(S_OK, bob->peer()->GetPeerStatus(U("alice"), status, shown));
  EXPECT_EQ(status, 2);
  EXPECT_EQ(std::string(shown.ConvertToChar()), description);
}

TEST_F(TwoPeers, AFullSendQueueAnswersNegativelyAndWhatWasAcceptedArrivesInOrder) {
  // bob's host stops delivering: after 2 undelivered notifications bob stops reading, TCP
  // fills up, then alice's queue of at most 4 frames / 1 MiB, and her sends are refused.
  Connect(
      [](KOVP2PNetworkConfig& c) {
        c.maxQueuedFrames = 4;
        c.maxQueuedBytes = 1 << 20;
      },
      [](KOVP2PNetworkConfig& c) { c.maxUndeliveredNotifications = 2; });
  std::vector<unsigned char> chunk(256 * 1024);
  int accepted = 0;
  int refused = 0;
  // Each chunk starts with the number of sends accepted so far. A refused send leaves that number
  // unchanged and the next try reuses it, so the accepted chunks carry 0, 1, 2 and so on without
  // gaps, however many refusals fall between them.
  auto send = [&] {
    std::memcpy(chunk.data(), &accepted, sizeof accepted);
    HRESULT hr = alice->peer()->SendToPeer(U("bob"), '1', U("seq"), chunk.data(),
                                           static_cast<int>(chunk.size()));
    if (hr == S_OK) ++accepted;
    if (hr != S_OK) ++refused;
    return hr;
  };
  // Stops at the first refusal, which is why exactly one is expected below. Reaching 100 accepted
  // sends would end the loop with none.
  while (send() == S_OK && accepted < 100) {
  }
  EXPECT_EQ(refused, 1) << "4 frames / 1 MiB cannot take 100 sends of 256 KiB at once";
  // Keep offering for up to 3 s while alice's network thread drains her queue. Unpaused,
  // bob would read 200 chunks (50 MiB) in a fraction of that; paused, TCP stops alice.
  const auto until = Clock::now() + milliseconds(3000);
  while (accepted < 200 && Clock::now() < until) {
    // After a refusal, the wait whose condition is never true serves as a 5 ms pause. It names
    // only alice, because including bob would deliver his notifications and let him read again.
    if (send() != S_OK)
      WaitFor(
          {alice.get()}, [] { return false; }, milliseconds(5));
  }
  EXPECT_LT(accepted, 200) << "bob kept reading although his host delivered nothing";
  // The burst above already caused one refusal; a further one shows that the queue filled up again
  // while bob was paused.
  EXPECT_GT(refused, 1);
  // bob's host delivers again: everything accepted arrives, in order, and bob stays alive.
  ASSERT_TRUE(WaitFor({alice.get(), bob.get()},
                      [&] { return static_cast<int>(Messages(*bob).size()) == accepted; }));
  auto got = Messages(*bob);
  for (int i = 0; i < accepted; ++i) {
    int seq;
    std::memcpy(&seq, got[i]->bytes.data(), sizeof seq);
    ASSERT_EQ(seq, i);
  }
  // A reader that has paused must not be taken for a dead peer, on either side.
  EXPECT_EQ(bob->Count(kDeath, "alice"), 0);
  EXPECT_EQ(alice->Count(kDeath, "bob"), 0);
  // Sending works again once bob's acknowledgement is back: until then what he has not
  // acknowledged fills alice's bound.
  EXPECT_TRUE(WaitFor({alice.get(), bob.get()}, [&] {
    // The condition itself sends: it is tried again until one small message is accepted. It comes
    // after the order check, so the extra message cannot disturb the sequence.
    return alice->peer()->SendToPeer(U("bob"), '1', U("seq"), chunk.data(), 16) == S_OK;
  }));
}

}  // namespace
