// A discovery source beyond the LAN: the local peer runs a node of a distributed hash table
// (OpenDHT, see KOVP2PNetworkDhtNode.h), publishes a signed presence record under the key of
// its user name (KOVP2PNetworkPresenceRecord.h) and listens under the keys of the names the
// host cares about, handing the identities it finds to the core, which signals them through
// the inboxes this source carries. No server of ours is in the
// path: any node of the group, typically one it runs for itself (kovrtc-host --dht-node),
// serves as the way in. The peer's node is a client node (see KOVP2PDhtNodeConfig::client):
// it asks the group's nodes and is never asked, so a peer that comes and goes leaves nothing
// behind that would slow the searches of others.
//
// How a host adds it:
//   KOVP2PDhtConfig dht;  dht.bootstrap = {"203.0.113.7:4222"};
//   auto source = std::make_shared<KOVP2PDhtSource>("alice", dht);  // the core's user
//   core.AddDiscoverySource(source);
//   source->SetNamesOfInterest({"bob", "carol"});   // and again whenever the set changes
//
// What it publishes: while the core is up, one record (the user name, the identity
// fingerprint and certificate, a sequence that only grows; KOVP2PNetworkPresenceRecord.h),
// signed by the core's identity (the signer its sink hands over: the source reads no file),
// published at Start and refreshed by the node until the core stops. It says nothing of
// where the peer is or of its status, so nothing in the DHT changes when either does: a
// watcher that finds it seals a connection offer to its certificate, and the addresses and
// ICE parameters travel only in that offer and its answer (KOVP2PRendezvous.h), the status
// only over the connection. The record of a stopped or killed peer lives on until its
// lifetime ends.
//
// What it accepts: a record found under the key of a name of interest is ignored, with an
// error trace (once per value), when it is not a valid record (malformed, certificate and
// fingerprint not matching, signature failing), names another user, or is signed by another
// identity than the one the core's known peers pin for that name (asked of its sink each
// time: the pins the core's connections make count at once). Otherwise the newest record
// of each identity is kept until it expires (KOVP2PDhtClaims.h), and, while that identity
// alone stands for the name (pinned, or the only one claiming it), it is offered to the core
// at once and again every `reofferInterval`: its certificate, with the claimed name and
// fingerprint, and no address; the core signals it. A record of the old form (an older peer)
// also brings its addresses, offered one at a time in turn; that the peer publishes its
// address is said once, in a notice and a trace. While a name is pinned to nobody, its
// records are offered after 1, 2, 4... up to 16 intervals. A record of an identity other
// than the one pinned since it came is dropped, with an error trace. Records never make
// births, deaths or status changes: those come from the connections.
//
// Conflicts: when two or more identities claim a followed name that nobody pinned, none is
// offered, and the source says so once (a NameConflict notice naming every fingerprint, and
// an error trace) until the person pins one (KOVP2PNetworkCore::Trust, or the known-peers
// file) or all records but one expire. Following answers Contested for such a name, so that
// the core neither offers to nor answers any of them.
//
// Signalling: while running, the source listens to the local identity's inbox in the DHT
// (its key made from the fingerprint, KOVP2PNetworkDhtNode.h) and hands every message there
// to the sink as it came; PostSealed puts a message into another identity's inbox.
//
// Off: without a bootstrap address the source never runs and says so once, in a trace
// (severity 1) "KOVP2PNetwork: dht: no bootstrap address: DHT off". A node that cannot start
// is an error trace, and the core goes on without the DHT.
//
// Threading: construction, Start, LocalStatusChanged, Stop, SetNamesOfInterest and the
// destructor on the host's thread (the core calls the first three). Records are judged on
// the node's thread and re-offered on a thread of this source.
//
// Ownership: the source owns its state alone, and every callback it gives away (the node's
// record handlers, the re-offering thread) refers to that state by plain pointer. That is
// safe because the state never outlives the source and no callback outlives a run: Stop
// (which the destructor calls) ends the re-offering thread and then the node's thread
// before it returns, and nothing of this source runs, or touches the sink, after it. The
// one exception is what the core tells about an offer's dial (its outcome), which may come
// after Stop and even after the source has gone: it goes through a gate of the run, shared
// with the core's copies of the offers, which Stop closes.
//
// Claims (KOVP2PDhtClaims.h): a name is offered only while one identity stands for it (the
// pinned one, or the only one claiming it); a claim that a connection disproves (an older
// peer's address that led to someone else) is dropped; the pinned identity's record always
// finds room; and a record turned away for room alone is not remembered: the name's records
// are heard again (a listen anew) once a claim goes, so the real peer is found at the latest
// one record lifetime after its forgers stop, and at once when it is pinned.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkDhtNode.h"
#include "Discovery/KOVP2PNetworkDiscovery.h"
#include "KOVP2PNetwork_export.h"

struct KOVP2PNETWORK_EXPORT KOVP2PDhtConfig {
  // Nodes to join through ("host:port"). Empty: the source stays off.
  std::vector<std::string> bootstrap;
  // Where the node binds (an IP literal; empty: the core's listening host) and its UDP port
  // (0: any free port).
  std::string bindHost;
  uint16_t bindPort = 0;
  uint32_t networkId = kKOVP2PDhtNetworkId;
  // How long a record lives without its refresh (at least kKOVP2PDhtMinimumRecordLifetime);
  // the same on every node of the group.
  std::chrono::milliseconds recordLifetime{60000};
  // How often the addresses of known records are offered again (a lost connection to a
  // live peer is dialed again at this pace).
  std::chrono::milliseconds reofferInterval{5000};
};

class KOVP2PNETWORK_EXPORT KOVP2PDhtSource : public KOVP2PDiscoverySource {
 public:
  // For the core whose local user is `localName` (UTF-8), whose records it never follows.
  KOVP2PDhtSource(const std::string& localName, const KOVP2PDhtConfig& dht);
  // Stops.
  ~KOVP2PDhtSource() override;
  KOVP2PDhtSource(const KOVP2PDhtSource&) = delete;
  KOVP2PDhtSource& operator=(const KOVP2PDhtSource&) = delete;

  // KOVP2PDiscoverySource: starts the node, publishes, listens (see above). A source that
  // cannot start traces why and stays off until the next Start.
  void Start(KOVP2PDiscoverySink& sink, const KOVP2PLocalAnnouncement& local) override;
  // Changes nothing: the record says nothing of the status.
  void LocalStatusChanged(const KOVP2PLocalAnnouncement& local) override;
  void Stop() override;
  // Into the inbox of `fingerprint` in the DHT, while the node runs (any thread).
  bool PostSealed(const std::string& fingerprint, std::vector<uint8_t> sealed) override;
  // Followed: `name` is of interest, and one identity is pinned for it (the pin then
  // decides), or `fingerprint`'s record is the only one found under it; Contested: other
  // identities' records are found under it, nobody pinned; Unfound: of interest, no record
  // found under it yet; NotFollowed: not of interest (any thread).
  KOVP2PFollowing Following(const std::string& name,
                            const std::string& fingerprint) const override;

  // The user names (UTF-8) whose records are followed, replacing the previous set; kept
  // across Stop and Start. The local user's own name and empty names are left out.
  void SetNamesOfInterest(const std::vector<std::string>& names);
  std::vector<std::string> NamesOfInterest() const;

  bool IsRunning() const;
  // The node's bound address while running.
  KOVP2PNetworkAddress BoundAddress() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
