// kovrtc-host's options for the networked core, all in one place: what they hold, their
// declaration (value checks, help, what they need and exclude), the checks of values that
// depend on one another, and the core configuration they make. An option of the networked
// core (a discovery source's, say) is added here only: a field, its declaration in
// KOVHostDeclareNetworkOptions and its use in KOVHostNetworkConfig or KOVHostMakeNetworkCore
// (NetworkCore.h).
#pragma once
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkDht.h"
#include "Discovery/KOVP2PNetworkDhtNode.h"
#include "KOVP2PNetworkConfig.h"

class KOVHostOptionParser;
namespace CLI {
class Option;
}

struct KOVHostNetworkOptions {
  std::string listen;                // --listen ADDR:PORT; empty: the in-process core
  std::vector<std::string> peers;    // --peer ADDR:PORT, repeatable
  std::string peersFile;             // --peers-file FILE
  bool strictKnownPeers = false;     // --strict-known-peers
  int maxKnownPeers = 10000;         // --max-known-peers
  int maxNewPeersPerMinute = 60;     // --max-new-peers-per-minute
  int heartbeatMilliseconds = 2000;  // --heartbeat-ms
  int heartbeatMisses = 3;           // --heartbeat-misses
  int resendWindowSeconds = 600;     // --resend-window
  int maxPeers = 0;                  // --max-peers; 0: the core's default
  int maxHandshakesPerAddress = 64;  // --max-handshakes-per-address
  int peerMemoryMiB = 16;            // --peer-memory-mib
  bool discovery = true;             // --no-discovery turns DNS-SD off
  KOVP2PPortMappingMode portMapping = KOVP2PPortMappingMode::kAuto;  // --port-mapping
  std::string stun;                  // --stun ADDR:PORT; empty: none
  std::vector<std::string> turn;     // --turn turn:USER@ADDR:PORT[?transport=tcp], repeatable
  std::string turnSecretFile;        // --turn-secret-file FILE (needed by --turn)
  std::string turnSecret;            // read from it by KOVHostReadTurnSecret, never shown

  // The DHT discovery source (KOVP2PNetworkDht.h), and the DHT node alone.
  std::vector<std::string> dhtBootstrap;      // --dht-bootstrap ADDR:PORT, repeatable; none: off
  std::string dhtListen;                      // --dht-listen ADDR:PORT; empty: --listen's host
  uint32_t dhtNetwork = kKOVP2PDhtNetworkId;  // --dht-network HEX
  int dhtRecordLifetimeSeconds = 60;          // --dht-record-lifetime SECONDS
  // --answer-offers followed|anyone: whose connection offers through the DHT are answered.
  KOVP2PNetworkConfig::AnswerOffers answerOffers = KOVP2PNetworkConfig::AnswerOffers::Followed;
  bool dhtNode = false;                       // --dht-node: only a DHT node, bound to --listen

  // True when kovrtc-host runs on the networked core.
  bool Enabled() const { return !listen.empty() && !dhtNode; }
};

// The options of kovrtc-host's own that a --dht-node run, which runs no client, refuses;
// `demo` among them (it runs on the in-process core, so it refuses --listen too).
struct KOVHostClientOptions {
  CLI::Option* demo;
  std::vector<CLI::Option*> all;
};

// Declares the networked core's options to `parser`, filling `options`: every one of them
// needs --listen, and --dht-node excludes the client's.
void KOVHostDeclareNetworkOptions(KOVHostOptionParser& parser, KOVHostNetworkOptions& options,
                                  const KOVHostClientOptions& client);

// After the parser has read the line: the checks of values that depend on another option
// (the DHT node binds an IP address, so --listen must be one in --dht-node mode, and
// --dht-listen is needed when --listen's host is a name). False with `error` naming the
// option and what is wrong; `options` is not to be used then.
bool KOVHostCheckNetworkValues(const KOVHostNetworkOptions& options, std::string& error);

// With --turn: reads the relay's secret from --turn-secret-file (a file of mode 0600, its
// first line) into `options.turnSecret`. False with `error` naming the file and what is
// wrong with it (never its content). True at once without --turn.
bool KOVHostReadTurnSecret(KOVHostNetworkOptions& options, std::string& error);

// The networked core's configuration for local user `user` (UTF-8) with its identity and
// known-peers files in `storageDirectory` (beside the buddy lists). `options` must have
// passed KOVHostCheckNetworkValues.
KOVP2PNetworkConfig KOVHostNetworkConfig(const KOVHostNetworkOptions& options,
                                         const std::string& user,
                                         const std::string& storageDirectory);

// The DHT source's configuration (the source stays off without a bootstrap address), and
// the node of --dht-node. `options` must have passed KOVHostCheckNetworkValues.
KOVP2PDhtConfig KOVHostDhtConfig(const KOVHostNetworkOptions& options);
KOVP2PDhtNodeConfig KOVHostDhtNodeConfig(const KOVHostNetworkOptions& options);

// A DHT network identifier as lines and records show it: eight lower-case hex digits.
std::string KOVHostNetworkIdText(uint32_t id);
