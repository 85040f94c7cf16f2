// What the core tells a discovery source about an offer it dialed (the outcome of its
// claim), once, on real connections over 127.0.0.1.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DhtTestSupport.h"
#include "NetworkTestSupport.h"
#include "TraceCapture.h"

namespace {

using namespace kovnet_test;

// The outcomes an offer was told, in order.
struct Told {
  // Taken both by the callback that appends and by Count, so a poll from WaitFor never reads the
  // vector in the middle of a push.
  std::mutex mutex;
  std::vector<KOVP2PClaimOutcome> outcomes;
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return outcomes.size();
  }
};

TEST(ClaimOutcome, TheCoreTellsOnceWhatTheDialOfAnOfferShowed) {
  TraceCapture traces;
  NetPeer alice("alice", [](KOVP2PNetworkConfig& config) {
    // Ends the dial to the silent listener, which accepts but never answers the handshake; it has
    // to run out before WaitFor gives up.
    config.handshakeTimeout = std::chrono::milliseconds(1500);
  });
  NetPeer bob("bob");
  Up(alice);
  Up(bob);
  // Borrows a port and gives it back: the number must be read before the reset, after which
  // nothing listens there.
  auto closed = std::make_unique<CountingListener>();
  const KOVP2PNetworkAddress nobody{"127.0.0.1", closed->Port()};
  closed.reset();
  CountingListener silent;  // accepts, never speaks TLS

  struct Case {
    const char* what;
    KOVP2PDiscoveredAddress offer;
    KOVP2PClaimOutcome outcome;
  };
  // Proven comes last because its connection stays open, and an offer for a name already connected
  // is not dialed.
  const std::vector<Case> cases = {
      {"another name at that address",
       {bob.AddressValue(), "carol", "", "test"},
       KOVP2PClaimOutcome::Disproved},
      {"another identity at that address",
       {bob.AddressValue(), "bob", std::string(64, 'a'), "test"},
       KOVP2PClaimOutcome::Disproved},
      {"nobody listens there", {nobody, "bob", "", "test"}, KOVP2PClaimOutcome::Unreachable},
      {"no TLS comes in time",
       {{"127.0.0.1", silent.Port()}, "bob", "", "test"},
       KOVP2PClaimOutcome::Unreachable},
      {"the one claimed",
       {bob.AddressValue(), "bob", bob.core->Fingerprint(), "test"},
       KOVP2PClaimOutcome::Proven},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Shared with the callback, so a late call still finds it alive after this round of the loop.
    auto told = std::make_shared<Told>();
    KOVP2PDiscoveredAddress offer = c.offer;
    offer.outcome = [told](KOVP2PClaimOutcome outcome) {
      std::lock_guard<std::mutex> lock(told->mutex);
      told->outcomes.push_back(outcome);
    };
    alice.core->DiscoverySink().OfferAddress(offer);
    // The bool compares as 0 or 1: Proven needs exactly one open connection, any other outcome
    // none, so a failed dial leaves nothing behind for the next case.
    ASSERT_TRUE(WaitFor({&alice, &bob}, [&] {
      return told->Count() > 0 &&
             alice.core->OpenConnectionCount() == (c.outcome == KOVP2PClaimOutcome::Proven);
    })) << traces.All();
    // Comparing the whole vector also catches an outcome told twice by now.
    EXPECT_EQ(std::vector<KOVP2PClaimOutcome>{c.outcome}, told->outcomes);
  }
  ASSERT_TRUE(WaitFor({&alice, &bob}, [&] { return alice.Count(kBirth, "bob") == 1; }));

  // An offer the core does not dial (that name is connected) is never answered.
  auto told = std::make_shared<Told>();
  KOVP2PDiscoveredAddress again{bob.AddressValue(), "bob", "", "test"};
  again.outcome = [told](KOVP2PClaimOutcome outcome) {
    std::lock_guard<std::mutex> lock(told->mutex);
    told->outcomes.push_back(outcome);
  };
  alice.core->DiscoverySink().OfferAddress(again);
  // The result is ignored since running out the 500 ms is the expected end; a wrong answer would
  // cut the wait short.
  WaitFor(
      {&alice, &bob}, [&] { return told->Count() > 0; }, std::chrono::milliseconds(500));
  EXPECT_EQ(0u, told->Count());
}

}  // namespace
