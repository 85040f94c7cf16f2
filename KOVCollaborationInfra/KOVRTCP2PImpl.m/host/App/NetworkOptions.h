// kovrtc-host's options for the networked core, all in one place: what they hold, how the
// command line declares them, their help, their checks, and the core configuration they
// make. An option of the networked core (a discovery source's, say) is added here only:
// a field, a line in KOVHostNetworkOptionForms, its CLI11 declaration, its help and its use
// in KOVHostNetworkConfig or KOVHostMakeNetworkCore (NetworkCore.h).
#pragma once
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkDht.h"
#include "Discovery/KOVP2PNetworkDhtNode.h"
#include "KOVP2PNetworkConfig.h"

namespace CLI {
class App;
}

struct KOVHostNetworkOptions {
  std::string listen;                // --listen ADDR:PORT; empty: the in-process core
  std::vector<std::string> peers;    // --peer ADDR:PORT, repeatable
  std::string peersFile;             // --peers-file FILE
  bool strictKnownPeers = false;     // --strict-known-peers
  int heartbeatMilliseconds = 2000;  // --heartbeat-ms
  int heartbeatMisses = 3;           // --heartbeat-misses
  bool discovery = true;             // --no-discovery turns DNS-SD off

  // The DHT discovery source (KOVP2PNetworkDht.h), and the DHT node alone.
  std::vector<std::string> dhtBootstrap;      // --dht-bootstrap ADDR:PORT, repeatable; none: off
  std::string dhtListen;                      // --dht-listen ADDR:PORT; empty: --listen's host
  uint32_t dhtNetwork = kKOVP2PDhtNetworkId;  // --dht-network HEX
  int dhtRecordLifetimeSeconds = 60;          // --dht-record-lifetime SECONDS
  bool dhtNode = false;                       // --dht-node: only a DHT node, bound to --listen

  // True when kovrtc-host runs on the networked core.
  bool Enabled() const { return !listen.empty() && !dhtNode; }

  // As the command line gave them, before KOVHostFinishNetworkOptions reads them.
  std::string heartbeatText;
  std::string missesText;
  std::string dhtNetworkText;
  std::string dhtLifetimeText;
};

// How an option is written on the command line, for the checks made before CLI11 reads it.
struct KOVHostOptionForm {
  const char* name;  // "--listen"
  bool takesValue;
  bool repeatable;  // may be given more than once
};
const std::vector<KOVHostOptionForm>& KOVHostNetworkOptionForms();

// Declares the options of KOVHostNetworkOptionForms to CLI11, filling `options`.
void KOVHostDeclareNetworkOptions(CLI::App& app, KOVHostNetworkOptions& options);

// After CLI11 has read the line: reads the numbers and checks the addresses and what goes
// together (an option of the networked core needs --listen; --demo runs on the in-process
// core; --dht-node runs no client, so no option of one goes with it). False with `error`
// naming the option and what is wrong; `options` is not to be used then.
bool KOVHostFinishNetworkOptions(const CLI::App& app, bool demo, KOVHostNetworkOptions& options,
                                 std::string& error);

// The help of these options, lines as wide as the rest of the usage, ending in a newline.
std::string KOVHostNetworkUsage();

// The networked core's configuration for local user `user` (UTF-8) with its identity and
// known-peers files in `storageDirectory` (beside the buddy lists). `options` must have
// passed KOVHostFinishNetworkOptions.
KOVP2PNetworkConfig KOVHostNetworkConfig(const KOVHostNetworkOptions& options,
                                         const std::string& user,
                                         const std::string& storageDirectory);

// The DHT source's configuration (the source stays off without a bootstrap address), and
// the node of --dht-node. `options` must have passed KOVHostFinishNetworkOptions.
KOVP2PDhtConfig KOVHostDhtConfig(const KOVHostNetworkOptions& options);
KOVP2PDhtNodeConfig KOVHostDhtNodeConfig(const KOVHostNetworkOptions& options);

// A DHT network identifier as lines and records show it: eight lower-case hex digits.
std::string KOVHostNetworkIdText(uint32_t id);
