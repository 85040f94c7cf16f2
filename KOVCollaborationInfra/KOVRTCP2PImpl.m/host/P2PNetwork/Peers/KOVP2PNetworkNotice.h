// What the networked core and its discovery sources tell the person at the host, beside
// their traces: typed records, a kind and the fields of that kind, never sentences. Whoever
// shows them (kovrtc-host, a test) turns them into lines and records of its own.
//
// Texts are as they came: names UTF-8 as received, fingerprints lower-case hex, addresses as
// parsed; whoever shows them escapes them for where they go.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "KOVP2PNetwork_export.h"
#include "Transport/KOVP2PNetworkAddress.h"

struct KOVP2PNETWORK_EXPORT KOVP2PNetworkNotice {
  enum class Kind {
    // The core.
    Listening,       // it listens on `address` (the port it bound)
    Stopped,         // it no longer listens on `address`
    NameRefused,     // `fingerprint` from `remote` claimed `name`, pinned to `pinned`
    NotListed,       // strict: `fingerprint` from `remote` claimed `name`, listed nowhere
    ClaimNotProven,  // `source` offered `claimedName` at `address`; the peer there proved to
                     // be `name`, `fingerprint`
    // A stranger (`fingerprint` from `remote` claimed `name`, pinned to nobody) refused for
    // the bounds of the known peers. These come at most once an interval for each kind;
    // `count` says how many were refused since the last one of that kind (this one included).
    PinsMayBeLost,    // a damaged copy of the known-peers file lies beside it
    KnownPeersFull,   // the known peers hold `limit` names, the most they may
    TooManyNewPeers,  // `limit` new names were pinned in the last minute, the most there may be
    RefusedBy,        // `name` (`fingerprint`, at `remote`) refused this peer's connection,
                      // saying `reason` (its words, as received)
    Unacknowledged,   // `name` (`fingerprint`) is gone with `count` messages it has not
                      // acknowledged: sent again should it come back within `window`
    NotDelivered,     // `count` messages to `name` (`fingerprint`) will not reach it: `reason`
                      // "window" (it did not come back in time), "stopped" (the local peer
                      // stopped), "identity" (the name came back with another identity),
                      // "version" (it came back speaking version 1)
    // A discovery source (`source`).
    DaemonUnreachable,  // its daemon cannot be reached: `reason`
    DaemonReachable,    // its daemon answers again
    ServiceRenamed,     // the service name `name` is taken on the LAN: published as `renamed`
    NotAnnounced,       // listening on the loopback `address`: not announced, only browsing
    DhtNode,            // its node of the distributed hash table is bound to `address`
    NameConflict,       // the identities `claimants` all publish under the followed `name`,
                        // none pinned: none is connected until the person trusts one
    OldFormRecord,      // `name`, `fingerprint` publishes the old form of record, with its
                        // addresses: an older peer, reached there
    // The core's reach beyond a NAT.
    PortMapping,  // the router's mapping of the listening port: `state` "mapped", "renewed",
                  // "lost", "failed" or "removed"; `address` the public address (none when
                  // failed), `source` how ("natpmp", "upnp"), `reason` why it failed or was lost
    Connected,    // the connection agreed with `name`, `fingerprint` went `path` ("direct",
                  // "mapped", "ice-direct", "relay") over `family` ("IPv4", "IPv6") to `remote`
    NoWayThrough,  // no connection to `name`, `fingerprint` could be made: `reason`
    TurnRelay,     // the TURN relay at `address` (`source` "udp" or "tcp") was checked at the
                   // start: `state` "works", "refused" (the credentials), "no-answer" or
                   // "error", `reason` what it said
  };
  // Whether the notice refuses somebody (the core's from NameRefused to TooManyNewPeers); a
  // refusal comes with an error trace that the core marks (KOVP2PTracingANotice).
  bool IsRefusal() const {
    return kind == Kind::NameRefused || kind == Kind::NotListed || kind == Kind::ClaimNotProven ||
           kind == Kind::PinsMayBeLost || kind == Kind::KnownPeersFull ||
           kind == Kind::TooManyNewPeers;
  }

  Kind kind = Kind::Listening;
  std::string name;
  std::string fingerprint;
  std::string pinned;
  std::string remote;
  std::string source;  // "dns-sd", "dht", or the name a test gives its own
  std::string claimedName;
  std::string renamed;
  std::string reason;
  std::string state;
  std::string path;
  std::string family;
  KOVP2PNetworkAddress address;
  size_t count = 0;
  std::chrono::milliseconds window{0};
  size_t limit = 0;
  std::vector<std::string> claimants;  // fingerprints
};

// True on a thread while it writes the error trace of a refusal (made or met) or of
// undelivered messages that is handed over as a notice too: a trace sink of a host that
// shows the notice need not copy that line as well.
// The core marks such traces with a KOVP2PNoticeTrace around them.
KOVP2PNETWORK_EXPORT bool KOVP2PTracingANotice();

class KOVP2PNETWORK_EXPORT KOVP2PNoticeTrace {
 public:
  KOVP2PNoticeTrace();
  ~KOVP2PNoticeTrace();
  KOVP2PNoticeTrace(const KOVP2PNoticeTrace&) = delete;
  KOVP2PNoticeTrace& operator=(const KOVP2PNoticeTrace&) = delete;
};
