/*
 * Declares the command-line options of the networked core and turns their values into
 * configurations for the core, for a peer's DHT source and for a DHT node run alone. Validators
 * check each value by itself during parsing, and some rewrite words or hex as decimal numbers that
 * CLI11 can convert. KOVHostCheckNetworkValues then checks what depends on several options
 * together, and KOVHostReadTurnSecret loads the relay secret. The configuration builders come
 * last: they parse addresses again without reporting errors, so they rely on the earlier checks,
 * and the relay secret must be loaded before KOVHostNetworkConfig copies it.
 */
#include "NetworkOptions.h"

#include <arpa/inet.h>

#include <CLI/CLI.hpp>

#include "HostText.h"
#include "Identity/KOVP2PSecretFile.h"
#include "OptionParser.h"

namespace {
// Longest heartbeat interval taken: an hour. A longer one would leave a vanished peer
// looking present for most of a day.
constexpr int kMaxHeartbeatMilliseconds = 3600 * 1000;
// The bounds from here down are upper limits given to Parser::WholeNumber. They keep the values
// small enough for the int fields that receive them and for the casts to size_t in
// KOVHostNetworkConfig.
constexpr int kMaxHeartbeatMisses = 1000;
// Longest resend window taken: a day.
constexpr int kMaxResendWindowSeconds = 24 * 3600;
constexpr int kMostPeers = 1000000;
constexpr int kMostHandshakesPerAddress = 100000;
constexpr int kMostPeerMemoryMiB = 4096;

// Derived from the DHT code's own minimum so that the two stay equal; a count of 15000 gives 15.
// The help text of --dht-record-lifetime writes 15 out, so it has to be changed along with that
// minimum.
constexpr int kMinRecordLifetimeSeconds =
    static_cast<int>(kKOVP2PDhtMinimumRecordLifetime.count() / 1000);
constexpr int kMaxRecordLifetimeSeconds = 24 * 3600;

bool IsIpLiteral(const std::string& host) {
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// The address `text` names, once the declaration's check has found it good.
KOVP2PNetworkAddress CheckedAddress(const std::string& text) {
  KOVP2PNetworkAddress address;
  KOVP2PParseAddress(text, address);
  return address;
}

// A value that `accepts` takes as it stands; any other is refused as "needs <what>, not
// '<value>'".
CLI::Validator Taking(bool (*accepts)(const std::string&), const std::string& what) {
  // CLI11 takes an empty result as acceptance and any other string as the error message. The
  // lambda copies `what`, because the validator outlives this call. `accepts` is a plain function
  // pointer, so the checks passed in must be lambdas without captures.
  return CLI::Validator(
      [accepts, what](std::string& text) -> std::string {
        if (accepts(text)) return "";
        return "needs " + what + ", not '" + KOVHostOneLine(text) + "'";
      },
      "");
}

CLI::Validator Address() {
  return Taking(
      [](const std::string& text) {
        KOVP2PNetworkAddress address;
        return KOVP2PParseAddress(text, address);
      },
      "HOST:PORT (an IPv6 address in brackets, [::1]:7001)");
}

// An address a DHT node binds: an IP literal and a port.
CLI::Validator BindAddress() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // The general form is checked first, so a malformed value gets the HOST:PORT message.
        // "localhost:7001" passes that step and is refused by the next one, since a node binds an
        // address and not a name.
        std::string error = Address()(text);
        if (!error.empty()) return error;
        const KOVP2PNetworkAddress address = CheckedAddress(text);
        if (IsIpLiteral(address.host)) return "";
        return "needs an IP address for the DHT node to bind, not '" +
               KOVHostOneLine(address.host) + "'";
      },
      "");
}

// A STUN server: a numeric address and a port.
CLI::Validator StunServer() {
  // Uses the endpoint parser instead of the address parser behind Address(), since a host name is
  // not wanted here; KOVHostNetworkConfig parses the value with the same function.
  return Taking(
      [](const std::string& text) {
        KOVP2PNetworkAddress address;
        return KOVP2PParseEndpoint(text, address);
      },
      "ADDR:PORT with a numeric address ([2001:db8::2]:3478 for IPv6)");
}

// A TURN relay's URL, without its secret.
CLI::Validator TurnUrl() {
  return Taking(
      [](const std::string& text) {
        // The parsed relay is thrown away: the option keeps the URL text, which
        // KOVHostNetworkConfig parses again when it adds the secret.
        KOVP2PTurnServer turn;
        return KOVP2PParseTurnUrl(text, turn);
      },
      "turn:USER@ADDR:PORT (a numeric address; ?transport=tcp for TCP)");
}

// auto, natpmp, upnp or off, rewritten as the number of its mode for CLI11 to convert.
CLI::Validator PortMappingMode() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        KOVP2PPortMappingMode mode;
        if (!KOVP2PParsePortMappingMode(text, mode)) {
          return "needs auto, natpmp, upnp or off, not '" + KOVHostOneLine(text) + "'";
        }
        // The option's variable is an enum, which CLI11 reads from its underlying number, so the
        // accepted word is replaced in place. On refusal the text is left as typed.
        text = std::to_string(static_cast<int>(mode));
        return "";
      },
      "");
}

// followed or anyone, rewritten as the number of its choice for CLI11 to convert.
CLI::Validator AnswerOffers() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        using Answer = KOVP2PNetworkConfig::AnswerOffers;
        // Both words are checked before the conversion, which then needs to test just one of them:
        // what is not "anyone" must be "followed".
        if (text != "followed" && text != "anyone") {
          return "needs followed or anyone, not '" + KOVHostOneLine(text) + "'";
        }
        text = std::to_string(static_cast<int>(text == "anyone" ? Answer::Anyone : Answer::Followed));
        return "";
      },
      "");
}

// One to eight hex digits (an optional 0x first), not 0: the public network's identifier.
// Rewritten as the decimal CLI11 converts.
CLI::Validator NetworkId() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // A rfind that starts at position 0 is a test for the prefix. A bare "0x" leaves no digits
        // and is refused below.
        const std::string digits = text.rfind("0x", 0) == 0 ? text.substr(2) : text;
        uint32_t value = 0;
        // Eight hex digits are exactly 32 bits, so an accepted value cannot overflow. Longer input
        // still runs through the loop, where unsigned arithmetic wraps harmlessly because ok is
        // already false.
        bool ok = !digits.empty() && digits.size() <= 8;
        for (char c : digits) {
          // A character that is no hex digit clears ok for good and counts as 0, so the loop needs
          // no early exit. For "1F" the value goes 1, then 1 * 16 + 15 = 31.
          const int digit = KOVHexDigitValue(c);
          ok = ok && digit >= 0;
          value = value * 16 + static_cast<uint32_t>(digit < 0 ? 0 : digit);
        }
        if (!ok || value == 0) {
          return "needs 1 to 8 hex digits, not 0 (the public network), not '" +
                 KOVHostOneLine(text) + "'";
        }
        // Decimal text leaves CLI11 no prefix or leading zero to interpret: "010" is hex 16 here
        // and is handed on as "16".
        text = std::to_string(value);
        return "";
      },
      "");
}
}  // namespace

void KOVHostDeclareNetworkOptions(KOVHostOptionParser& parser, KOVHostNetworkOptions& options,
                                  const KOVHostClientOptions& client) {
  using Parser = KOVHostOptionParser;
  parser.Group(
      "Networked core (peers in other processes and on other machines, over TLS with a "
      "certificate on both sides; the identity and the known-peers file live in the "
      "preference directory, mode 0600)");
  // Kept in a variable because the rules at the end refer to it: giving --listen is what selects
  // the networked core, and nearly every other option here depends on it.
  CLI::Option* listen =
      parser
          .Value("--listen", options.listen, "ADDR:PORT",
                 "run on the networked core, listening on ADDR:PORT from login on (port 0: a "
                 "free port, printed once bound)",
                 Address())
          ->default_str("the in-process core");
  // The options of a client on the networked core, which --dht-node refuses.
  std::vector<CLI::Option*> coreOptions = {
      parser.Value("--peer", options.peers, "ADDR:PORT",
                   "a peer to dial at login and again whenever it is gone; may be given more "
                   "than once",
                   Address()),
      parser.Value("--peers-file", options.peersFile, "FILE",
                   "more peers to dial: one ADDR:PORT a line, # starts a comment"),
      parser.Flag("--strict-known-peers", options.strictKnownPeers,
                  "accept only identities listed beforehand in the known-peers file [a name is "
                  "pinned to the first identity that uses it]"),
      parser.Value("--max-known-peers", options.maxKnownPeers, "N",
                   "the most names the known-peers file holds: a new name beyond them is "
                   "refused",
                   Parser::WholeNumber(1, static_cast<int>(kKOVP2PMaxKnownPeers))),
      parser.Value("--max-new-peers-per-minute", options.maxNewPeersPerMinute, "N",
                   "the most new names pinned in any minute: a new name beyond them is refused",
                   Parser::WholeNumber(1, 1000000)),
      parser.Value("--heartbeat-ms", options.heartbeatMilliseconds, "N",
                   "a heartbeat to every peer each N milliseconds",
                   Parser::WholeNumber(1, kMaxHeartbeatMilliseconds)),
      parser.Value("--heartbeat-misses", options.heartbeatMisses, "N",
                   "a peer silent for N heartbeat intervals is gone",
                   Parser::WholeNumber(1, kMaxHeartbeatMisses)),
      parser.Value("--resend-window", options.resendWindowSeconds, "SECONDS",
                   "messages a peer has not acknowledged when it goes are sent again if it is "
                   "back within SECONDS, and reported undelivered after",
                   Parser::WholeNumber(0, kMaxResendWindowSeconds)),
      parser
          .Value("--max-peers", options.maxPeers, "N",
                 "at most N peers connected at once; the hello of one more is refused",
                 Parser::WholeNumber(1, kMostPeers))
          ->default_str("half the limit on open descriptors, at most 4096"),
      parser.Value("--max-handshakes-per-address", options.maxHandshakesPerAddress, "N",
                   "at most N connections from one address waiting for their handshake; one "
                   "more closes the one of them idle longest",
                   Parser::WholeNumber(1, kMostHandshakesPerAddress)),
      parser.Value("--peer-memory-mib", options.peerMemoryMiB, "N",
                   "what one peer sent may hold N MiB while it waits for delivery; beyond, "
                   "that peer is not read from until it is delivered",
                   Parser::WholeNumber(1, kMostPeerMemoryMiB)),
      parser.Flag("--no-discovery", options.discovery,
                  "neither announce this peer nor look for others on the LAN through DNS-SD "
                  "(avahi-daemon); only the peers given are dialed [on]",
                  false),
  };

  parser.Group(
      "Behind a NAT (the listening port mapped on the home router; see also the DHT's "
      "signalling below)");
  // Added to coreOptions, so the loops at the end apply both rules to it: it needs --listen, and
  // it does not go with --dht-node. A new client option belongs in that list too.
  coreOptions.push_back(
      parser
          .Value("--port-mapping", options.portMapping, "MODE",
                 "while logged in on a private address (or 0.0.0.0, [::]), ask the router to "
                 "map the listening port: auto (NAT-PMP, then UPnP IGD), natpmp, upnp or off; "
                 "renewed, and removed at logout; peers are offered its public address",
                 PortMappingMode())
          ->default_str("auto"));
  coreOptions.push_back(parser.Value(
      "--stun", options.stun, "ADDR:PORT",
      "the STUN server that tells this peer its public address, for ICE toward peers met "
      "through the DHT (a group's coturn answers STUN too) [none]",
      StunServer()));
  CLI::Option* turn = parser.Value(
      "--turn", options.turn, "URL",
      "a TURN relay for ICE, turn:USER@ADDR:PORT (UDP) or with ?transport=tcp (TCP, where UDP "
      "is blocked); the last resort when no direct way works; may be given more than once",
      TurnUrl());
  CLI::Option* secret =
      parser.Value("--turn-secret-file", options.turnSecretFile, "FILE",
                   "the TURN relay's secret: the first line of FILE, which only its owner may "
                   "read (never on the command line)");
  coreOptions.insert(coreOptions.end(), {turn, secret});
  // The dependency is declared in both directions, each with its own message, so neither a relay
  // without a secret nor a secret without a relay gets past parsing.
  parser.Needs(turn, secret, "--turn needs --turn-secret-file FILE, which holds the relay's secret");
  parser.Needs(secret, turn, "--turn-secret-file is the secret of a --turn relay: give --turn too");

  parser.Group(
      "Beyond one LAN, through a distributed hash table (OpenDHT; no server of ours in the "
      "path)");
  // Not put in coreOptions, unlike --dht-listen below, because a node run alone also joins through
  // bootstrap addresses. The same holds for the network identifier and the record lifetime.
  CLI::Option* bootstrap =
      parser.Value("--dht-bootstrap", options.dhtBootstrap, "ADDR:PORT",
                   "join the DHT through this node (a group's bootstrap node, or any peer's "
                   "DHT node); may be given more than once [none: DHT off]",
                   Address());
  coreOptions.push_back(
      parser
          .Value("--dht-listen", options.dhtListen, "ADDR:PORT",
                 "the IP address and UDP port this peer's DHT node binds (port 0: a free port)",
                 BindAddress())
          ->default_str("--listen's host, a free port"));
  // The default is shown through KOVHostNetworkIdText, so the help prints it in the same hex form
  // that Start logs.
  CLI::Option* network =
      parser
          .Value("--dht-network", options.dhtNetwork, "HEX",
                 "the group's network identifier, the same on every node", NetworkId())
          ->default_str(KOVHostNetworkIdText(kKOVP2PDhtNetworkId));
  CLI::Option* lifetime = parser.Value(
      "--dht-record-lifetime", options.dhtRecordLifetimeSeconds, "SECONDS",
      "how long a presence record lives without its refresh, at least 15; the same on every "
      "node of the group",
      Parser::WholeNumber(kMinRecordLifetimeSeconds, kMaxRecordLifetimeSeconds));
  coreOptions.push_back(
      parser
          .Value("--answer-offers", options.answerOffers, "WHOM",
                 "whose connection offers through the DHT are answered (an answer tells the "
                 "caller where this peer is): followed, the users of the buddy list and the "
                 "watch lists whose identity is the one known (or a first contact), or anyone; "
                 "peers that reach the listening port connect either way",
                 AnswerOffers())
          ->default_str("followed"));
  // Kept out of coreOptions, as it would otherwise exclude itself; its need for --listen is
  // declared separately with a message of its own.
  CLI::Option* node = parser.Flag(
      "--dht-node", options.dhtNode,
      "run only a DHT node, no client: it binds --listen ADDR:PORT (UDP), prints its address "
      "and runs until SIGINT or SIGTERM; with --dht-bootstrap, --dht-network and "
      "--dht-record-lifetime only");

  parser.Excludes(client.demo, listen,
                  "--demo runs on the in-process core's simulated peers: --listen does not go "
                  "with it");
  parser.Needs(node, listen, "--dht-node needs --listen ADDR:PORT, the address the node binds");
  // The client's options plus the three DHT options shared with a lone node: all of them mean
  // nothing without --listen.
  std::vector<CLI::Option*> needListen = coreOptions;
  needListen.insert(needListen.end(), {bootstrap, network, lifetime});
  for (CLI::Option* option : needListen) {
    parser.Needs(
        option, listen,
        option->get_name() + " is for the networked core: give --listen ADDR:PORT to run on it");
  }
  // Starts again from coreOptions and not from needListen, so the three shared DHT options stay
  // allowed beside --dht-node. The options of the client in general are added, since no client
  // runs then.
  std::vector<CLI::Option*> notWithNode = coreOptions;
  notWithNode.insert(notWithNode.end(), client.all.begin(), client.all.end());
  for (CLI::Option* option : notWithNode) {
    parser.Excludes(option, node,
                    option->get_name() + " does nothing with --dht-node, which runs no client");
  }
}

bool KOVHostCheckNetworkValues(const KOVHostNetworkOptions& options, std::string& error) {
  // Without --listen the networked core is not used, and the parser has already refused the
  // options that need it, so there is nothing to check.
  if (options.listen.empty()) return true;
  const KOVP2PNetworkAddress listen = CheckedAddress(options.listen);
  // The declaration accepts a host name for --listen, which is fine for a client; a lone node
  // binds this very address, so the stricter test has to wait until --dht-node is known.
  if (options.dhtNode && !IsIpLiteral(listen.host)) {
    error = "--listen needs an IP address for the DHT node to bind, not '" +
            KOVHostOneLine(listen.host) + "'";
    return false;
  }
  if (!options.dhtNode && !options.dhtBootstrap.empty() && options.dhtListen.empty() &&
      !IsIpLiteral(listen.host)) {
    error =
        "--dht-bootstrap needs --dht-listen ADDR:PORT here: the DHT node binds an IP "
        "address, and --listen's host '" +
        KOVHostOneLine(listen.host) + "' is none";
    return false;
  }
  return true;
}

std::string KOVHostNetworkIdText(uint32_t id) { return KOVHex32(id); }

bool KOVHostReadTurnSecret(KOVHostNetworkOptions& options, std::string& error) {
  // With no relay there is no secret to read, and the file option cannot have been given alone.
  if (options.turn.empty()) return true;
  std::string why;
  // Fills options.turnSecret, which is why options is not const. The reason from the reader is
  // prefixed with the option's name so the person knows which file is meant.
  if (!KOVP2PReadSecretFile(options.turnSecretFile, options.turnSecret, why)) {
    error = "--turn-secret-file: " + why;
    return false;
  }
  return true;
}

KOVP2PNetworkConfig KOVHostNetworkConfig(const KOVHostNetworkOptions& options,
                                         const std::string& user,
                                         const std::string& storageDirectory) {
  KOVP2PNetworkConfig config;
  config.userName = user;
  config.storageDirectory = storageDirectory;
  const KOVP2PNetworkAddress listen = CheckedAddress(options.listen);  // checked by the declaration
  config.listenHost = listen.host;
  config.listenPort = listen.port;
  config.peers = options.peers;
  config.peersFile = options.peersFile;
  config.strictKnownPeers = options.strictKnownPeers;
  // The cast cannot meet a negative number, because the declaration accepts 1 as the smallest
  // value; the same goes for the other size_t limits below.
  config.maxKnownPeers = static_cast<size_t>(options.maxKnownPeers);
  config.maxNewPeersPerMinute = static_cast<size_t>(options.maxNewPeersPerMinute);
  config.heartbeatInterval = std::chrono::milliseconds(options.heartbeatMilliseconds);
  config.heartbeatMisses = options.heartbeatMisses;
  config.portMapping = options.portMapping;
  config.answerOffers = options.answerOffers;
  KOVP2PNetworkAddress stun;
  // The field is set only if the text parses, so with no --stun it stays unset and Start leaves
  // STUN out of its setup line.
  if (KOVP2PParseEndpoint(options.stun, stun)) config.stun = stun;  // checked by the declaration
  for (const std::string& url : options.turn) {
    KOVP2PTurnServer turn;
    KOVP2PParseTurnUrl(url, turn);
    // The URL never contains the secret, so it is added here. There is one secret file, so every
    // relay given gets the same secret.
    turn.secret = options.turnSecret;
    config.turn.push_back(turn);
  }
  config.resendWindow = std::chrono::seconds(options.resendWindowSeconds);
  // What the host is handed is acknowledged once its event log holds it (HostCore.h).
  config.hostAcknowledges = true;
  config.maxAgreedConnections = static_cast<size_t>(options.maxPeers);
  config.maxUnagreedConnectionsPerSource = static_cast<size_t>(options.maxHandshakesPerAddress);
  // Converts MiB to bytes: 8 becomes 8388608. The cast comes before the shift because the largest
  // accepted value, 4096, becomes 4294967296, which a 32-bit int cannot hold.
  config.maxUndeliveredBytesPerConnection = static_cast<size_t>(options.peerMemoryMiB) << 20;
  return config;
}

namespace {
// What a peer's DHT node and a node alone take alike: where to bind (`bind`, checked by
// the declaration), whom to join, the network and the lifetime.
template <typename Config>
void DhtSettings(const KOVHostNetworkOptions& options, const std::string& bind, Config& config) {
  KOVP2PNetworkAddress address;
  // An empty or unparsable address leaves the configuration's own bind defaults in place; it is
  // not an error here.
  if (KOVP2PParseAddress(bind, address)) {
    config.bindHost = address.host;
    config.bindPort = address.port;
  }
  // From here on a peer's node and a lone node get identical settings, which matters because nodes
  // of a group have to agree on the network and the record lifetime. The template works for both
  // types as long as their fields keep the same names.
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
  // A lone node has no separate DHT address: it binds the address of --listen, which
  // KOVHostCheckNetworkValues has confirmed to be an IP literal.
  DhtSettings(options, options.listen, config);
  return config;
}
