// The claims that records found in the DHT make to the names the DHT source follows
// (KOVP2PNetworkDht.h): for each name, the newest record of each identity that claims it, for
// at most kKOVP2PDhtMaxClaimsPerName identities at once.
//
// The rule: a name is offered to the core only while one identity stands for it, the one
// pinned for the name, or, with nobody pinned, the only identity that claims it (a first
// contact, which the connection then pins). Two or more identities claiming a name that
// nobody pinned are a conflict (Conflict): none of them is offered, however the connections
// might go, until the person pins one or all but one of the records expire. Hence:
//   - the record of the identity pinned for the name is always taken, and the claims of
//     other identities go (the core would refuse their connections);
//   - a claim that a connection disproved goes (an older peer's record whose address led to
//     someone else);
//   - a record turned away only because the name was full is not remembered: once the name
//     has room again, NamesToHearAgain returns it, for the source to have the DHT hand that
//     name's records over again.
// The records handed in are judged already (valid, of that name, of no identity other than
// the pinned one). Not thread-safe: the source guards it with its mutex.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkPresenceRecord.h"
#include "KOVP2PNetwork_export.h"
#include "Transport/KOVP2PBackoff.h"

// Identities whose records are kept for one name at once: only a name pinned to nobody has
// more than one, and then it is a conflict that the person settles.
constexpr size_t kKOVP2PDhtMaxClaimsPerName = 8;
// A claim whose identity no connection has proven yet (its name is pinned to nobody) is
// offered again after 1, 2, 4... re-offer intervals, at most this many: a forged first
// contact that the core refuses each time is not dialed at full pace for its whole life.
constexpr unsigned kKOVP2PDhtMaxUnprovenGap = 16;

class KOVP2PNETWORK_EXPORT KOVP2PDhtClaims {
 public:
  struct Claim {
    KOVP2PPresenceRecord record;
    uint64_t valueId = 0;
    size_t nextAddress = 0;  // the record's address to offer next, in turn
    // Re-offer intervals between two offers while nobody pinned the name, and those left
    // before the next.
    KOVP2PBackoff<unsigned> gaps{1, kKOVP2PDhtMaxUnprovenGap};
    unsigned wait = 0;
  };
  using ClaimsOfName = std::map<std::string, Claim>;  // by fingerprint

  enum class Taken {
    Added,     // a new claim
    Replaced,  // a newer record of a claim held
    NotNewer,  // not newer than the record held for that identity: nothing changed
    Full,      // turned away for room alone: not remembered
  };
  // Takes `record`, found under `name` as value `valueId`; `pinned` is the fingerprint pinned
  // for the name (empty: none). Sets `*claim` to the claim that holds it (Added, Replaced;
  // null otherwise) and adds to `*gaveWay` the fingerprints of the claims that went for it.
  Taken Take(const std::string& name, KOVP2PPresenceRecord record, uint64_t valueId,
             const std::string& pinned, Claim** claim, std::vector<std::string>* gaveWay);
  // The claim held under value `valueId` of `name` expired: its fingerprint, empty when none.
  std::string Expire(const std::string& name, uint64_t valueId);

  // A connection to the claim of `fingerprint` to `name` disproved it: the claim goes; its
  // value id (0 when none was held), for the source to take no more.
  uint64_t Disproved(const std::string& name, const std::string& fingerprint);

  // The fingerprints of the identities claiming `name` when they are a conflict: two or more,
  // and `pinned` (the name's pin, empty: none) empty. Empty otherwise: the name may be offered.
  std::vector<std::string> Conflict(const std::string& name, const std::string& pinned);

  // Keeps only the claim of `pinned` (not empty) to `name`: the fingerprints of those dropped.
  std::vector<std::string> KeepOnly(const std::string& name, const std::string& pinned);
  // The names that turned a record away for room and have room now, each once per turning
  // away; oldest first.
  std::vector<std::string> NamesToHearAgain();

  // The claims to `name`; null when none. The claim of `fingerprint` to `name`; null when none.
  ClaimsOfName* ClaimsOf(const std::string& name);
  const ClaimsOfName* ClaimsOf(const std::string& name) const;
  Claim* Held(const std::string& name, const std::string& fingerprint);
  std::vector<std::string> Names() const;
  // The name is followed no more, or nothing is: its claims and what it waited for go.
  void Forget(const std::string& name);
  void Clear();

 private:
  // `name` has room again: heard again when it turned a record away.
  void Freed(const std::string& name);

  std::map<std::string, ClaimsOfName> claims_;
  std::set<std::string> waiting_;  // turned a record away since its records were last heard
  std::vector<std::string> hearAgain_;
};
