#include "NetworkOptions.h"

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
)";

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
}  // namespace

const std::vector<KOVHostOptionForm>& KOVHostNetworkOptionForms() {
  static const std::vector<KOVHostOptionForm> forms = {
      {"--listen", true, false},        {"--peer", true, true},
      {"--peers-file", true, false},    {"--strict-known-peers", false, false},
      {"--heartbeat-ms", true, false},  {"--heartbeat-misses", true, false},
      {"--no-discovery", false, false},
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
}

bool KOVHostFinishNetworkOptions(const CLI::App& app, bool demo, KOVHostNetworkOptions& options,
                                 std::string& error) {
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
  return true;
}

std::string KOVHostNetworkUsage() { return kUsage; }

KOVP2PNetworkConfig KOVHostNetworkConfig(const KOVHostNetworkOptions& options,
                                         const std::string& user,
                                         const std::string& storageDirectory) {
  KOVP2PNetworkConfig config;
  config.userName = user;
  config.storageDirectory = storageDirectory;
  KOVP2PNetworkAddress listen;
  KOVP2PParseAddress(options.listen, listen);  // checked by KOVHostFinishNetworkOptions
  config.listenHost = listen.host;
  config.listenPort = listen.port;
  config.peers = options.peers;
  config.peersFile = options.peersFile;
  config.strictKnownPeers = options.strictKnownPeers;
  config.heartbeatInterval = std::chrono::milliseconds(options.heartbeatMilliseconds);
  config.heartbeatMisses = options.heartbeatMisses;
  return config;
}
