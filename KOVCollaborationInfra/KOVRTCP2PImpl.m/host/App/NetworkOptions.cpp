#include "NetworkOptions.h"

#include <arpa/inet.h>

#include <CLI/CLI.hpp>

#include "HostText.h"

namespace {
// Longest heartbeat interval taken: an hour. A longer one would leave a vanished peer
// looking present for most of a day.
constexpr int kMaxHeartbeatMilliseconds = 3600 * 1000;
constexpr int kMaxHeartbeatMisses = 1000;

const char kUsage[] =
    R"(Networked core (peers in other processes and on other machines, over TLS with a
certificate on both sides; the identity and the known-peers file live in the preference
directory, mode 0600):
  --listen ADDR:PORT run on the networked core, listening on ADDR:PORT from login on
                     (port 0: a free port, printed once bound) [the in-process core]
  --peer ADDR:PORT   a peer to dial at login and again whenever it is gone; may be given
                     more than once
  --peers-file FILE  more peers to dial: one ADDR:PORT a line, # starts a comment
  --strict-known-peers  accept only identities listed beforehand in the known-peers file
                     [a name is pinned to the first identity that uses it]
  --heartbeat-ms N   a heartbeat to every peer each N milliseconds [2000]
  --heartbeat-misses N  a peer silent for N heartbeat intervals is gone [3]
  --no-discovery     neither announce this peer nor look for others on the LAN through
                     DNS-SD (avahi-daemon); only the peers given are dialed [on]

Beyond one LAN, through a distributed hash table (OpenDHT; no server of ours in the path):
  --dht-bootstrap ADDR:PORT  join the DHT through this node (a group's bootstrap node, or
                     any peer's DHT node); may be given more than once [none: DHT off]
  --dht-listen ADDR:PORT  the IP address and UDP port this peer's DHT node binds (port 0:
                     a free port) [--listen's host, a free port]
  --dht-network HEX  the group's network identifier, the same on every node [6b6f7672]
  --dht-record-lifetime SECONDS  how long a presence record lives without its refresh, at
                     least 15; the same on every node of the group [60]
  --dht-node         run only a DHT node, no client: it binds --listen ADDR:PORT (UDP),
                     prints its address and runs until SIGINT or SIGTERM; with
                     --dht-bootstrap, --dht-network and --dht-record-lifetime only
)";

constexpr int kMinRecordLifetimeSeconds =
    static_cast<int>(kKOVP2PDhtMinimumRecordLifetime.count() / 1000);
constexpr int kMaxRecordLifetimeSeconds = 24 * 3600;

// The options that do nothing beside --dht-node (it runs no client and no core).
const char* const kNotWithDhtNode[] = {
    "--peer",
    "--peers-file",
    "--strict-known-peers",
    "--heartbeat-ms",
    "--heartbeat-misses",
    "--no-discovery",
    "--dht-listen",
    "--demo",
    "--script",
    "--keep-going",
    "--user",
    "--prefs",
    "--events",
    "--plugin",
    "--session",
};

// Reads `text` into `out` when it is a decimal in [low, high]; else says so in `error`.
bool ReadBounded(const char* name, const std::string& text, int low, int high, int& out,
                 std::string& error) {
  int value = 0;
  if (!KOVHostParseInt32(text, value) || value < low || value > high) {
    error = std::string(name) + " needs a whole number from " + std::to_string(low) + " to " +
            std::to_string(high) + ", not '" + KOVHostOneLine(text) + "'";
    return false;
  }
  out = value;
  return true;
}

bool CheckAddress(const char* name, const std::string& text, std::string& error) {
  KOVP2PNetworkAddress address;
  if (KOVP2PParseAddress(text, address)) return true;
  error = std::string(name) + " needs HOST:PORT (an IPv6 address in brackets, [::1]:7001), not '" +
          KOVHostOneLine(text) + "'";
  return false;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// The address `text` names, once CheckAddress has found it good.
KOVP2PNetworkAddress CheckedAddress(const std::string& text) {
  KOVP2PNetworkAddress address;
  KOVP2PParseAddress(text, address);
  return address;
}

// An address a DHT node binds: an IP literal and a port.
bool CheckBindAddress(const char* name, const std::string& text, std::string& error) {
  if (!CheckAddress(name, text, error)) return false;
  const KOVP2PNetworkAddress address = CheckedAddress(text);
  if (IsIpLiteral(address.host)) return true;
  error = std::string(name) + " needs an IP address for the DHT node to bind, not '" +
          KOVHostOneLine(address.host) + "'";
  return false;
}

// One to eight hex digits (an optional 0x first), not 0: the public network's identifier.
bool ReadNetworkId(const std::string& text, uint32_t& out, std::string& error) {
  std::string digits = text.rfind("0x", 0) == 0 ? text.substr(2) : text;
  uint32_t value = 0;
  bool ok = !digits.empty() && digits.size() <= 8;
  for (char c : digits) {
    const int digit = KOVHexDigitValue(c);
    ok = ok && digit >= 0;
    value = value * 16 + static_cast<uint32_t>(digit < 0 ? 0 : digit);
  }
  if (!ok || value == 0) {
    error = "--dht-network needs 1 to 8 hex digits, not 0 (the public network), not '" +
            KOVHostOneLine(text) + "'";
    return false;
  }
  out = value;
  return true;
}

// What --dht-node takes: --listen, an IP address to bind, and no option of a client.
bool FinishDhtNode(const CLI::App& app, KOVHostNetworkOptions& options, std::string& error) {
  if (app.count("--listen") == 0) {
    error = "--dht-node needs --listen ADDR:PORT, the address the node binds";
    return false;
  }
  for (const char* name : kNotWithDhtNode) {
    if (app.count(name) > 0) {
      error = std::string(name) + " does nothing with --dht-node, which runs no client";
      return false;
    }
  }
  return CheckBindAddress("--listen", options.listen, error);
}
}  // namespace

const std::vector<KOVHostOptionForm>& KOVHostNetworkOptionForms() {
  static const std::vector<KOVHostOptionForm> forms = {
      {"--listen", true, false},
      {"--peer", true, true},
      {"--peers-file", true, false},
      {"--strict-known-peers", false, false},
      {"--heartbeat-ms", true, false},
      {"--heartbeat-misses", true, false},
      {"--no-discovery", false, false},
      {"--dht-bootstrap", true, true},
      {"--dht-listen", true, false},
      {"--dht-network", true, false},
      {"--dht-record-lifetime", true, false},
      {"--dht-node", false, false},
  };
  return forms;
}

void KOVHostDeclareNetworkOptions(CLI::App& app, KOVHostNetworkOptions& options) {
  app.add_option("--listen", options.listen);
  app.add_option("--peer", options.peers);
  app.add_option("--peers-file", options.peersFile);
  app.add_flag("--strict-known-peers", options.strictKnownPeers)->disable_flag_override();
  app.add_option("--heartbeat-ms", options.heartbeatText);
  app.add_option("--heartbeat-misses", options.missesText);
  app.add_flag("--no-discovery{false}", options.discovery)->disable_flag_override();
  app.add_option("--dht-bootstrap", options.dhtBootstrap);
  app.add_option("--dht-listen", options.dhtListen);
  app.add_option("--dht-network", options.dhtNetworkText);
  app.add_option("--dht-record-lifetime", options.dhtLifetimeText);
  app.add_flag("--dht-node", options.dhtNode)->disable_flag_override();
}

bool KOVHostFinishNetworkOptions(const CLI::App& app, bool demo, KOVHostNetworkOptions& options,
                                 std::string& error) {
  if (options.dhtNode && !FinishDhtNode(app, options, error)) return false;
  if (app.count("--listen") == 0) {
    for (const KOVHostOptionForm& form : KOVHostNetworkOptionForms()) {
      if (app.count(form.name) > 0) {
        error = std::string(form.name) +
                " is for the networked core: give --listen ADDR:PORT to run on it";
        return false;
      }
    }
    return true;
  }
  if (demo) {
    error = "--demo runs on the in-process core's simulated peers: --listen does not go with it";
    return false;
  }
  if (!CheckAddress("--listen", options.listen, error)) return false;
  for (const std::string& peer : options.peers) {
    if (!CheckAddress("--peer", peer, error)) return false;
  }
  if (app.count("--peers-file") && options.peersFile.empty()) {
    error = "--peers-file needs a non-empty value";
    return false;
  }
  if (app.count("--heartbeat-ms") &&
      !ReadBounded("--heartbeat-ms", options.heartbeatText, 1, kMaxHeartbeatMilliseconds,
                   options.heartbeatMilliseconds, error)) {
    return false;
  }
  if (app.count("--heartbeat-misses") &&
      !ReadBounded("--heartbeat-misses", options.missesText, 1, kMaxHeartbeatMisses,
                   options.heartbeatMisses, error)) {
    return false;
  }
  for (const std::string& node : options.dhtBootstrap) {
    if (!CheckAddress("--dht-bootstrap", node, error)) return false;
  }
  if (app.count("--dht-listen") && !CheckBindAddress("--dht-listen", options.dhtListen, error)) {
    return false;
  }
  if (app.count("--dht-network") &&
      !ReadNetworkId(options.dhtNetworkText, options.dhtNetwork, error)) {
    return false;
  }
  if (app.count("--dht-record-lifetime") &&
      !ReadBounded("--dht-record-lifetime", options.dhtLifetimeText, kMinRecordLifetimeSeconds,
                   kMaxRecordLifetimeSeconds, options.dhtRecordLifetimeSeconds, error)) {
    return false;
  }
  if (!options.dhtNode && !options.dhtBootstrap.empty() && options.dhtListen.empty()) {
    const KOVP2PNetworkAddress listen = CheckedAddress(options.listen);
    if (!IsIpLiteral(listen.host)) {
      error =
          "--dht-bootstrap needs --dht-listen ADDR:PORT here: the DHT node binds an IP "
          "address, and --listen's host '" +
          KOVHostOneLine(listen.host) + "' is none";
      return false;
    }
  }
  return true;
}

std::string KOVHostNetworkUsage() { return kUsage; }

std::string KOVHostNetworkIdText(uint32_t id) { return KOVHex32(id); }

KOVP2PNetworkConfig KOVHostNetworkConfig(const KOVHostNetworkOptions& options,
                                         const std::string& user,
                                         const std::string& storageDirectory) {
  KOVP2PNetworkConfig config;
  config.userName = user;
  config.storageDirectory = storageDirectory;
  const KOVP2PNetworkAddress listen = CheckedAddress(options.listen);  // by FinishNetworkOptions
  config.listenHost = listen.host;
  config.listenPort = listen.port;
  config.peers = options.peers;
  config.peersFile = options.peersFile;
  config.strictKnownPeers = options.strictKnownPeers;
  config.heartbeatInterval = std::chrono::milliseconds(options.heartbeatMilliseconds);
  config.heartbeatMisses = options.heartbeatMisses;
  return config;
}

namespace {
// What a peer's DHT node and a node alone take alike: where to bind (`bind`, checked by
// KOVHostFinishNetworkOptions), whom to join, the network and the lifetime.
template <typename Config>
void DhtSettings(const KOVHostNetworkOptions& options, const std::string& bind, Config& config) {
  KOVP2PNetworkAddress address;
  if (KOVP2PParseAddress(bind, address)) {
    config.bindHost = address.host;
    config.bindPort = address.port;
  }
  config.bootstrap = options.dhtBootstrap;
  config.networkId = options.dhtNetwork;
  config.recordLifetime = std::chrono::seconds(options.dhtRecordLifetimeSeconds);
}
}  // namespace

KOVP2PDhtConfig KOVHostDhtConfig(const KOVHostNetworkOptions& options) {
  KOVP2PDhtConfig config;  // without --dht-listen, the source binds --listen's host
  DhtSettings(options, options.dhtListen, config);
  return config;
}

KOVP2PDhtNodeConfig KOVHostDhtNodeConfig(const KOVHostNetworkOptions& options) {
  KOVP2PDhtNodeConfig config;
  DhtSettings(options, options.listen, config);
  return config;
}
