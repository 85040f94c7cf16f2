// One node of the distributed hash table (OpenDHT) in which peers publish their presence
// records: the DHT discovery source runs one, and a group's bootstrap node is one alone.
//
// Every node binds only the address it is given, joins only through the bootstrap addresses
// it is given, never looks for nodes on the LAN nor announces itself there, and speaks only
// to nodes of the same network identifier (ours by default), so it cannot join a public
// network by accident. Each registers the presence record's value type: records live for
// `recordLifetime` on the nodes that store them unless their publisher refreshes them, and
// are stored for others only when they are valid records of the user whose key they are put
// under (a node serves what it published itself unchecked, so watchers judge every record).
//
// Keys: the presence records of a user live under the SHA-1 of kKOVP2PDhtKeyPrefix followed
// by the UTF-8 user name (OpenDHT's 160-bit key). Values: the record's bytes as they are,
// one value id per version of a record (the network refuses to change a stored value, and
// a listener is told only of ids it has not seen).
//
// Threading: Start and Stop on one thread (the owner's); the other methods from any thread
// while running. Handlers are called on the node's own thread, never after Stop returns,
// and must not call Stop.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KOVP2PNetwork_export.h"
#include "KOVResult.h"
#include "Transport/KOVP2PNetworkAddress.h"

// Our network identifier, so that our nodes never talk to nodes of another network.
constexpr uint32_t kKOVP2PDhtNetworkId = 0x6b6f7672;  // "kovr"
// The value type of presence records.
constexpr uint16_t kKOVP2PDhtRecordType = 0x4b56;
// The value type of sealed messages in inboxes, the largest one stored, and how long one
// stays (it is put once, never refreshed: longer than an offer stays fresh).
constexpr uint16_t kKOVP2PDhtInboxType = 0x4b57;
constexpr size_t kKOVP2PDhtInboxMaxBytes = 4096;
constexpr std::chrono::milliseconds kKOVP2PDhtInboxLifetime{90000};
// The shortest record lifetime a node accepts: OpenDHT re-announces a value 10 s before it
// expires, so a lifetime of 10 s or less would have the publisher re-announce it without end.
constexpr std::chrono::milliseconds kKOVP2PDhtMinimumRecordLifetime{15000};
extern KOVP2PNETWORK_EXPORT const char kKOVP2PDhtKeyPrefix[];
// The inbox of an identity lives under the SHA-1 of this prefix followed by the identity's
// fingerprint (64 lower-case hex digits).
extern KOVP2PNETWORK_EXPORT const char kKOVP2PDhtInboxPrefix[];

struct KOVP2PNETWORK_EXPORT KOVP2PDhtNodeConfig {
  // An IPv4 or IPv6 literal ("0.0.0.0": every interface's IPv4; "::": every interface, both
  // families, each its own socket) and a UDP port (0: any free port; BoundAddress tells which).
  std::string bindHost = "127.0.0.1";
  uint16_t bindPort = 0;
  // Nodes to join through, "host:port". None: this node waits to be joined (a bootstrap
  // node).
  std::vector<std::string> bootstrap;
  uint32_t networkId = kKOVP2PDhtNetworkId;
  // How long a stored record lives without a refresh; the same on every node of a group.
  std::chrono::milliseconds recordLifetime{60000};
  // A client node only asks: every message it sends says so (the protocol's client flag), and
  // the nodes it reaches answer it but keep it out of their routing tables, so none of them
  // ever stores a record on it or hands it out to others as a node to ask. A peer's own node
  // is one (the DHT source's): a node that leaves stays in the tables that hold it for ten
  // minutes, and every search that meets it waits a second for it, so the nodes that route
  // and store are the group's (a node alone, kovrtc-host --dht-node), which stay.
  bool client = false;
};

class KOVP2PNETWORK_EXPORT KOVP2PDhtNode {
 public:
  // A value seen under a listened key: its bytes and id.
  struct Value {
    std::vector<uint8_t> bytes;
    uint64_t id = 0;
  };
  // The values of one answer of the network under a listened key, together (so that a
  // watcher sees every identity that one node serves under a name before it acts on any);
  // `expired` when a node that stored them let them go.
  using RecordHandler = std::function<void(const std::vector<Value>& values, bool expired)>;

  KOVP2PDhtNode();
  // Stops.
  ~KOVP2PDhtNode();
  KOVP2PDhtNode(const KOVP2PDhtNode&) = delete;
  KOVP2PDhtNode& operator=(const KOVP2PDhtNode&) = delete;

  // Binds and starts the node, then contacts the bootstrap addresses. S_OK (also when
  // running already); E_FAIL with an error trace for a bind address that is no IP literal,
  // a bootstrap text that is not HOST:PORT, a lifetime under the minimum, or a bind that
  // fails. Nothing runs after a failure.
  HRESULT Start(const KOVP2PDhtNodeConfig& config);
  // Leaves the network without a word (records this node published stay on other nodes until
  // they expire), and ends the node's thread. Idempotent.
  void Stop();
  bool IsRunning() const;
  // The bound host and UDP port while running; empty and 0 otherwise.
  KOVP2PNetworkAddress BoundAddress() const;
  // The nodes this node currently counts as reachable.
  size_t KnownNodes() const;
  // What this node stores now, for others and itself: per key, its values as OpenDHT exports
  // them (each value's bytes within). For tests and diagnostics; empty when not running.
  std::vector<std::vector<uint8_t>> StoredValues() const;

  // Publishes `record` under the key of `name` with `valueId` (not 0) and refreshes it until
  // Withdraw or Stop. Ignored when not running. `announced`, when given, is called once on the
  // node's thread when the first announcement to the nodes closest to the key has ended: true
  // when one of them took it.
  void Publish(const std::string& name, uint64_t valueId, std::vector<uint8_t> record,
               std::function<void(bool)> announced = {});
  // Stops refreshing that value; nodes holding it let it expire.
  void Withdraw(const std::string& name, uint64_t valueId);
  // Calls `handler` for every presence-record value under the key of `name`, those there now
  // and those to come, until CancelListen. Returns a token (0 when not running).
  uint64_t Listen(const std::string& name, RecordHandler handler);
  void CancelListen(uint64_t token);
  // Puts `sealed` (at most kKOVP2PDhtInboxMaxBytes) into the inbox of the identity
  // `fingerprint`, once, under a new value id; it stays kKOVP2PDhtInboxLifetime. Ignored when
  // not running. Nothing tells when it arrived: the recipient's answer does.
  void PostToInbox(const std::string& fingerprint, std::vector<uint8_t> sealed);
  // Calls `handler` for every message in the inbox of `fingerprint`, there now and to come
  // (each once), until CancelListen. Returns a token (0 when not running).
  uint64_t ListenToInbox(const std::string& fingerprint,
                         std::function<void(const std::vector<uint8_t>& sealed)> handler);
  // The presence-record values under the key of `name` that the network returns within
  // `timeout` (empty when not running).
  std::vector<std::vector<uint8_t>> Get(const std::string& name, std::chrono::milliseconds timeout);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
