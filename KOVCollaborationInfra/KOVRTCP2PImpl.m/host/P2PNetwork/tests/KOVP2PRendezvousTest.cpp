// Cores meeting through sealed offers and answers, on 127.0.0.1: a test source finds the
// other core as a DHT record would (its name, fingerprint and certificate) and carries the
// sealed messages between the cores as the DHT's inboxes would. What the ways to a peer do
// when its address does not answer (ICE), when it does (the direct connection), when both
// offer at once, and what the recipient makes of messages that are replayed, forged, stale,
// misaddressed or too long.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "Identity/KOVP2PSealing.h"
#include "Protocol/KOVP2POffer.h"
#include "TraceCapture.h"
#include "Discovery/KOVP2PNetworkPresenceRecord.h"
#include "NetworkTestSupport.h"
#include "Transport/KOVP2PTcpTransport.h"

namespace {
using namespace kovnet_test;

// The inboxes of the cores of one test: what one core posts to a fingerprint reaches that
// core's sink, and is kept for the test to deliver again.
class PostOffice {
 public:
  void Register(const std::string& fingerprint, KOVP2PDiscoverySink* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_[fingerprint] = sink;
  }
  void Unregister(const std::string& fingerprint) {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.erase(fingerprint);
  }
  // From a core's network thread. The sink is its core's, alive as long as the test's core.
  bool Deliver(const std::string& fingerprint, std::vector<uint8_t> sealed) {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.emplace_back(fingerprint, sealed);
    auto sink = sinks_.find(fingerprint);
    if (sink != sinks_.end()) sink->second->SealedMessage(std::move(sealed));
    return true;
  }
  std::vector<std::vector<uint8_t>> PostedTo(const std::string& fingerprint) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::vector<uint8_t>> found;
    for (const auto& entry : posted_) {
      if (entry.first == fingerprint) found.push_back(entry.second);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, KOVP2PDiscoverySink*> sinks_;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> posted_;
};

class MeetingSource : public KOVP2PDiscoverySource {
 public:
  explicit MeetingSource(PostOffice& office) : office_(office) {}
  void Start(KOVP2PDiscoverySink& sink, const KOVP2PLocalAnnouncement& local) override {
    sink_ = &sink;
    fingerprint_ = local.fingerprint;
    certificate_ = sink.Signer().CertificateDer();
    office_.Register(fingerprint_, sink_);
  }
  void LocalStatusChanged(const KOVP2PLocalAnnouncement&) override {}
  void Stop() override { office_.Unregister(fingerprint_); }
  bool PostSealed(const std::string& fingerprint, std::vector<uint8_t> sealed) override {
    return office_.Deliver(fingerprint, std::move(sealed));
  }
  // The cores of a test follow each other: each answers the other's offers.
  KOVP2PFollowing Following(const std::string&, const std::string&) const override {
    return KOVP2PFollowing::Followed;
  }
  // What a record of `other`'s user `name` would hand over: its identity, at `where`.
  void Find(const MeetingSource& other, const std::string& name, KOVP2PNetworkAddress where) {
    KOVP2PDiscoveredAddress found;
    found.address = where;
    found.claimedName = name;
    found.claimedFingerprint = other.fingerprint_;
    found.certificateDer = other.certificate_;
    found.source = "test";
    sink_->OfferAddress(found);
  }
  const std::string& Fingerprint() const { return fingerprint_; }
  const std::vector<uint8_t>& Certificate() const { return certificate_; }
  KOVP2PDiscoverySink& Sink() { return *sink_; }

 private:
  PostOffice& office_;
  KOVP2PDiscoverySink* sink_ = nullptr;
  std::string fingerprint_;
  std::vector<uint8_t> certificate_;
};

// Where no TCP connection gets through (as between two homes behind NATs): the listener is
// TCP's, every dial is refused; only ICE reaches the other side.
class NoTcpThrough : public KOVP2PTransport {
 public:
  std::unique_ptr<KOVP2PListener> Listen(const asio::any_io_executor& executor,
                                         const KOVP2PNetworkAddress& address) override {
    return tcp_.Listen(executor, address);
  }
  std::unique_ptr<KOVP2PDialer> MakeDialer(const asio::any_io_executor& executor) override {
    return std::make_unique<Refusing>(executor);
  }

 private:
  class Refusing : public KOVP2PDialer {
   public:
    explicit Refusing(asio::any_io_executor executor) : executor_(std::move(executor)) {}
    void Dial(const KOVP2PNetworkAddress&, Clock::time_point, Handler handler) override {
      asio::post(executor_, [handler] { handler(asio::error::connection_refused, nullptr); });
    }
    void CancelAll() override {}

   private:
    asio::any_io_executor executor_;
  };
  KOVP2PTcpTransport tcp_;
};

// A port on 127.0.0.1 where nothing listens: a dial there is refused at once.
KOVP2PNetworkAddress Nowhere() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const uint16_t port = acceptor.local_endpoint().port();
  return {"127.0.0.1", port};
}

struct Meeting : ::testing::Test {
  struct Side {
    Side(const std::string& name, PostOffice& office, bool tcpThrough)
        : peer(name, nullptr, tcpThrough ? nullptr : std::make_shared<NoTcpThrough>()),
          source(std::make_shared<MeetingSource>(office)) {
      peer.core->AddDiscoverySource(source);
    }
    NetPeer peer;
    std::shared_ptr<MeetingSource> source;
  };
  // Alice and bob, up; TCP gets through between them or not.
  void Start(bool tcpThrough) {
    alice = std::make_unique<Side>("alice", office, tcpThrough);
    bob = std::make_unique<Side>("bob", office, tcpThrough);
    ASSERT_NO_FATAL_FAILURE(Up(alice->peer));
    ASSERT_NO_FATAL_FAILURE(Up(bob->peer));
  }
  // Both born, and both have told the way their connection went (a notice may come a moment
  // after the birth it goes with).
  bool BothBorn() {
    return WaitFor({&alice->peer, &bob->peer}, [&] {
      return alice->peer.Count(kBirth, "bob") == 1 && bob->peer.Count(kBirth, "alice") == 1 &&
             alice->peer.PathTo("bob") != "none" && bob->peer.PathTo("alice") != "none";
    });
  }
  // `key` loaded with the identity of "alice" in `storage` (made there if none is).
  static void LoadAlicesKey(KOVP2PSealer& key, const std::string& storage) {
    KOVP2PIdentity identity;
    ASSERT_EQ(S_OK, identity.LoadOrCreate(storage, "alice"));
    ASSERT_TRUE(key.Load(identity.CertificatePem(), identity.PrivateKeyPem()));
  }
  // A message under alice's name to bob, as her core writes an offer (her address, the time
  // now, a nonce of its own), changed by `change`, sealed with `key` to bob's certificate.
  std::vector<uint8_t> ToBob(const KOVP2PSealer& key, void (*change)(KOVP2POffer&)) {
    KOVP2POffer offer;
    offer.from = "alice";
    offer.to = bob->source->Fingerprint();
    char digits[33];
    std::snprintf(digits, sizeof digits, "%032x", ++nonces);
    offer.nonce = digits;
    offer.timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    offer.addresses = {{alice->peer.AddressValue(), false}};
    if (change) change(offer);
    std::string plain, why;
    EXPECT_TRUE(KOVP2PEncodeOffer(offer, plain, why)) << why;
    std::vector<uint8_t> out;
    EXPECT_TRUE(key.Seal(plain, bob->source->Certificate(), out, why)) << why;
    return out;
  }
  PostOffice office;
  std::unique_ptr<Side> alice, bob;
  int nonces = 0;
};

TEST_F(Meeting, APeerNoTcpConnectionReachesIsReachedOverIce) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  alice->source->Find(*bob->source, "bob", Nowhere());
  ASSERT_TRUE(BothBorn());
  EXPECT_EQ(alice->peer.PathTo("bob"), "ice-direct IPv4");
  EXPECT_EQ(bob->peer.PathTo("alice"), "ice-direct IPv4");
  // The connection carries what any does.
  const std::string text = "over ICE";
  ASSERT_EQ(S_OK, alice->peer.peer()->SendToPeer(U("bob"), '0', U(""),
                                                  reinterpret_cast<const unsigned char*>(text.data()),
                                                  static_cast<int>(text.size())));
  ASSERT_TRUE(WaitFor({&alice->peer, &bob->peer}, [&] { return bob->peer.Count(kMessage, "alice"); }));
  // Its end is a death, as on any path.
  ASSERT_EQ(S_OK, bob->peer.peer()->Stop());
  ASSERT_TRUE(WaitFor({&alice->peer, &bob->peer}, [&] { return alice->peer.Count(kDeath, "bob"); }));
}

// An address that answers is preferred: its connection is agreed before the ICE checks would
// begin, and no second connection is made.
TEST_F(Meeting, AnAddressThatAnswersWinsAndIceStepsAside) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  alice->source->Find(*bob->source, "bob", bob->peer.AddressValue());
  ASSERT_TRUE(BothBorn());
  EXPECT_EQ(alice->peer.PathTo("bob"), "direct IPv4");
  ASSERT_TRUE(WaitFor({&alice->peer, &bob->peer}, [&] {
    return alice->peer.core->OpenConnectionCount() == 1 && bob->peer.core->OpenConnectionCount() == 1;
  }));
  DeliverOnce({&alice->peer, &bob->peer});
  EXPECT_EQ(alice->peer.Count(kBirth, "bob"), 1);
  EXPECT_EQ(bob->peer.Count(kBirth, "alice"), 1);
}

// Both find each other at the same moment and both offer: one meeting, one connection.
TEST_F(Meeting, TwoOffersAtOnceMakeOneConnection) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  alice->source->Find(*bob->source, "bob", Nowhere());
  bob->source->Find(*alice->source, "alice", Nowhere());
  ASSERT_TRUE(BothBorn());
  ASSERT_TRUE(WaitFor({&alice->peer, &bob->peer}, [&] {
    return alice->peer.core->AgreedConnectionCount() == 1 &&
           bob->peer.core->AgreedConnectionCount() == 1;
  }));
  EXPECT_EQ(alice->peer.PathTo("bob"), "ice-direct IPv4");
}

// Alice answers an offer bob's core never made (one of a run of his that is over, as when
// both restarted within the minute an offer stays fresh). Nobody found anybody and TCP gets
// nowhere: only the call bob makes on that answer can bring them together.
TEST_F(Meeting, AnAnswerToAnOfferOfARunThatIsOverBringsAFreshCall) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  KOVP2PSealer aliceKey;
  ASSERT_NO_FATAL_FAILURE(LoadAlicesKey(aliceKey, alice->peer.storage.path()));
  TraceCapture traces;
  bob->source->Sink().SealedMessage(ToBob(aliceKey, [](KOVP2POffer& o) {
    o.kind = KOVP2POffer::Kind::Answer;
    o.replyTo = std::string(32, 'e');
  }));
  ASSERT_TRUE(BothBorn()) << traces.All();
  EXPECT_EQ(bob->peer.PathTo("alice"), "ice-direct IPv4");
  EXPECT_TRUE(traces.Has(1, "calling it afresh")) << traces.All();
}

// What bob makes of messages in his inbox once alice's identity is pinned: each kind of bad
// one ignored, said once however often it comes, and never a connection or a birth for it.
TEST_F(Meeting, ReplayedForgedStaleMisaddressedAndOversizedMessagesAreIgnoredOnceEach) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  alice->source->Find(*bob->source, "bob", Nowhere());
  ASSERT_TRUE(BothBorn());
  const std::vector<std::vector<uint8_t>> toBob = office.PostedTo(bob->source->Fingerprint());
  ASSERT_FALSE(toBob.empty());

  // Messages written with alice's own key (her identity file), and with another identity
  // that claims her name.
  KOVP2PSealer aliceKey, impostorKey;
  ASSERT_NO_FATAL_FAILURE(LoadAlicesKey(aliceKey, alice->peer.storage.path()));
  TempDir elsewhere;
  ASSERT_NO_FATAL_FAILURE(LoadAlicesKey(impostorKey, elsewhere.path()));
  auto sealed = [&](const KOVP2PSealer& key, void (*change)(KOVP2POffer&)) {
    return ToBob(key, change);
  };
  const std::string aliceFingerprint = alice->source->Fingerprint();
  const struct {
    const char* what;
    std::vector<uint8_t> message;
    int severity;
    const char* said;
  } cases[] = {
      {"alice's offer again", toBob.front(), 2, "is a replay (its nonce was met before)"},
      {"an offer a minute and more old", sealed(aliceKey, [](KOVP2POffer& o) { o.timeMs -= 61000; }),
       2, "is stale"},
      {"an answer to nothing", sealed(aliceKey, [](KOVP2POffer& o) {
         o.kind = KOVP2POffer::Kind::Answer;
         o.replyTo = std::string(32, 'e');
       }),
       2, "answers no offer this peer waits on"},
      {"an offer alice wrote to someone else", sealed(aliceKey, [](KOVP2POffer& o) {
         o.to = std::string(64, 'c');
       }),
       3, "is addressed to another identity"},
      {"an offer of another identity under alice's name", sealed(impostorKey, nullptr), 3,
       "comes from an identity other than the one known for that name"},
      {"an offer of alice's that claims another name",
       sealed(aliceKey, [](KOVP2POffer& o) { o.from = "carol"; }), 3,
       "claims a name its certificate does not name"},
      {"bytes that are no sealed message", std::vector<uint8_t>(100, 0x30), 3,
       "it is not a sealed message"},
      {"more than 4 KiB", std::vector<uint8_t>(kKOVP2PSealedMaxBytes + 1, 0x30), 3,
       "it is longer than 4 KiB"},
  };
  TraceCapture traces;
  const size_t answersBefore = office.PostedTo(aliceFingerprint).size();
  for (const auto& c : cases) {
    for (int i = 0; i < 3; ++i) bob->source->Sink().SealedMessage(c.message);
  }
  ASSERT_TRUE(WaitFor({&alice->peer, &bob->peer}, [&] {
    return traces.Has(3, "it is longer than 4 KiB");
  }));
  // What was queued before that last one has been judged by now (one network thread).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(traces.Count(c.severity, c.said), 1) << traces.All();
  }
  // None of them was dialed or answered: bob still has his one connection, alice was born
  // once, and nothing went to her.
  DeliverOnce({&alice->peer, &bob->peer});
  EXPECT_EQ(bob->peer.core->OpenConnectionCount(), 1u);
  EXPECT_EQ(bob->peer.Count(kBirth, "alice"), 1);
  EXPECT_EQ(office.PostedTo(aliceFingerprint).size(), answersBefore);
  EXPECT_FALSE(traces.Has(1, "offered:")) << "an ignored offer was acted on:\n" << traces.All();
}

}  // namespace
