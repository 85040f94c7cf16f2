// The DHT source's claims to a name: one identity alone or the pinned one may be offered,
// several unpinned ones are a conflict; a record turned away for room is heard again once
// there is room, a disproved claim goes, and the pinned identity always finds room.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Discovery/KOVP2PDhtClaims.h"

namespace {

using Taken = KOVP2PDhtClaims::Taken;

KOVP2PPresenceRecord RecordOf(const std::string& fingerprint, uint64_t sequence = 1) {
  KOVP2PPresenceRecord record;
  record.userName = "bob";
  record.fingerprint = fingerprint;
  record.sequence = sequence;
  return record;
}

std::string Forged(size_t i) { return "forged" + std::to_string(i); }

class DhtClaimsTest : public ::testing::Test {
 protected:
  Taken Take(const std::string& fingerprint, uint64_t valueId, uint64_t sequence = 1,
             const std::string& pinned = "") {
    KOVP2PDhtClaims::Claim* claim = nullptr;
    gaveWay.clear();
    const Taken taken =
        claims.Take("bob", RecordOf(fingerprint, sequence), valueId, pinned, &claim, &gaveWay);
    EXPECT_EQ(taken == Taken::Added || taken == Taken::Replaced, claim != nullptr);
    return taken;
  }
  // The name full of forged claims (values 1 to 8), and the real record turned away.
  void FullOfForgeries() {
    for (size_t i = 1; i <= kKOVP2PDhtMaxClaimsPerName; ++i) {
      ASSERT_EQ(Taken::Added, Take(Forged(i), i));
    }
    ASSERT_EQ(Taken::Full, Take("real", 100));
    ASSERT_TRUE(claims.NamesToHearAgain().empty()) << "no room yet";
  }
  size_t Held() {
    KOVP2PDhtClaims::ClaimsOfName* ofName = claims.ClaimsOf("bob");
    return ofName ? ofName->size() : 0;
  }

  KOVP2PDhtClaims claims;
  std::vector<std::string> gaveWay;
};

TEST_F(DhtClaimsTest, ARecordTurnedAwayForRoomIsHeardAgainOnceThereIsRoom) {
  struct Case {
    const char* what;
    std::function<void(KOVP2PDhtClaims&)> makeRoom;
    std::vector<std::string> gaveWayToReal;  // the claims that go when the real record comes
  };
  const std::vector<Case> cases = {
      {"a forged claim expires",
       [](KOVP2PDhtClaims& c) { EXPECT_EQ(Forged(3), c.Expire("bob", 3)); },
       {}},
      {"a forged claim is disproved",
       [](KOVP2PDhtClaims& c) { EXPECT_EQ(5u, c.Disproved("bob", Forged(5))); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    claims.Clear();
    ASSERT_NO_FATAL_FAILURE(FullOfForgeries());
    c.makeRoom(claims);
    EXPECT_EQ(std::vector<std::string>{"bob"}, claims.NamesToHearAgain());
    EXPECT_TRUE(claims.NamesToHearAgain().empty()) << "once per turning away";
    EXPECT_EQ(Taken::Added, Take("real", 100));
    EXPECT_EQ(c.gaveWayToReal, gaveWay);
    EXPECT_NE(nullptr, claims.Held("bob", "real"));
    EXPECT_EQ(kKOVP2PDhtMaxClaimsPerName, Held());
  }
}

TEST_F(DhtClaimsTest, ThePinnedIdentityAlwaysFindsRoomAndTheOthersGo) {
  ASSERT_NO_FATAL_FAILURE(FullOfForgeries());
  EXPECT_EQ(Taken::Added, Take("real", 100, 1, "real"));
  EXPECT_EQ(kKOVP2PDhtMaxClaimsPerName, gaveWay.size());
  EXPECT_EQ(1u, Held());
  EXPECT_EQ(std::vector<std::string>{"bob"}, claims.NamesToHearAgain())
      << "what was turned away is heard again, to be judged against the pin";
  // A pin that came after the claims: KeepOnly drops the others.
  claims.Clear();
  ASSERT_EQ(Taken::Added, Take("real", 100));
  ASSERT_EQ(Taken::Added, Take(Forged(1), 1));
  EXPECT_EQ(std::vector<std::string>{Forged(1)}, claims.KeepOnly("bob", "real"));
  EXPECT_EQ(1u, Held());
}

// Whether a name may be offered: one identity alone, or the pinned one, yes; two or more
// that nobody pinned, no, whatever their records or connections.
TEST_F(DhtClaimsTest, TwoUnpinnedIdentitiesUnderOneNameAreAConflict) {
  struct Case {
    const char* what;
    std::vector<std::string> claimants;
    std::string pinned;
    std::vector<std::string> conflict;
  };
  const Case cases[] = {
      {"nobody claims it", {}, "", {}},
      {"one identity, nothing pinned (first contact)", {"a"}, "", {}},
      {"two identities, nothing pinned", {"a", "b"}, "", {"a", "b"}},
      {"three identities, nothing pinned", {"a", "b", "c"}, "", {"a", "b", "c"}},
      {"two identities, one of them pinned", {"a", "b"}, "b", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    claims.Clear();
    uint64_t id = 0;
    for (const std::string& claimant : c.claimants) ASSERT_EQ(Taken::Added, Take(claimant, ++id));
    EXPECT_EQ(c.conflict, claims.Conflict("bob", c.pinned));
  }
  // A conflict ends when all but one record expire, or once one identity is pinned (KeepOnly).
  claims.Clear();
  ASSERT_EQ(Taken::Added, Take("a", 1));
  ASSERT_EQ(Taken::Added, Take("b", 2));
  ASSERT_EQ(Taken::Added, Take("c", 3));
  EXPECT_EQ("c", claims.Expire("bob", 3));
  EXPECT_EQ(2u, claims.Conflict("bob", "").size());
  EXPECT_EQ("a", claims.Expire("bob", 1));
  EXPECT_TRUE(claims.Conflict("bob", "").empty());
  ASSERT_EQ(Taken::Added, Take("a", 4));
  EXPECT_EQ(std::vector<std::string>{"b"}, claims.KeepOnly("bob", "a"));
  EXPECT_TRUE(claims.Conflict("bob", "").empty());
  // A newer record of a claim held is taken whatever the room; an older one is not.
  EXPECT_EQ(Taken::Replaced, Take("a", 22, 2));
  EXPECT_EQ(22u, claims.Held("bob", "a")->valueId);
  EXPECT_EQ(Taken::NotNewer, Take("a", 23, 2));
}

TEST_F(DhtClaimsTest, RoomWithNothingTurnedAwayHearsNothingAgain) {
  ASSERT_EQ(Taken::Added, Take(Forged(1), 1));
  EXPECT_EQ(Forged(1), claims.Expire("bob", 1));
  EXPECT_EQ("", claims.Expire("bob", 1));
  EXPECT_EQ(0u, claims.Disproved("bob", Forged(1)));
  EXPECT_EQ(0u, claims.Disproved("bob", "nobody"));
  EXPECT_TRUE(claims.NamesToHearAgain().empty());
  // A name no longer followed forgets that it waited.
  ASSERT_NO_FATAL_FAILURE(FullOfForgeries());
  claims.Forget("bob");
  EXPECT_EQ(0u, Held());
  EXPECT_EQ(0u, claims.Disproved("bob", Forged(1)));
  EXPECT_TRUE(claims.NamesToHearAgain().empty());
}

}  // namespace
