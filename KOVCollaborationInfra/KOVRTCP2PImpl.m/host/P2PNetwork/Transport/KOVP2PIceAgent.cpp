/*
 * Checks and splits the texts that name ICE servers, and forwards the agent's calls to a shared
 * core that does the work. The parsers fill a local value first and assign `out` only at the end.
 */
#include "Transport/KOVP2PIceAgent.h"

#include "Transport/KOVP2PAddressKind.h"
#include "Transport/KOVP2PIceCore.h"

bool KOVP2PParseEndpoint(const std::string& text, KOVP2PNetworkAddress& out) {
  KOVP2PNetworkAddress address;
  // Brackets around an IPv6 literal only.
  if (!KOVP2PParseAddress(text, address) || address.port == 0 ||
      KOVP2PClassifyAddress(address.host) == KOVP2PAddressKind::kInvalid ||
      (text.front() == '[') != (address.host.find(':') != std::string::npos)) {
    return false;
  }
  out = address;
  return true;
}

bool KOVP2PParseTurnUrl(const std::string& text, KOVP2PTurnServer& out) {
  static const std::string kScheme = "turn:";
  static const std::string kTcp = "?transport=tcp";
  static const std::string kUdp = "?transport=udp";
  if (text.compare(0, kScheme.size(), kScheme) != 0) return false;
  std::string rest = text.substr(kScheme.size());
  bool tcp = false;
  for (const std::string* suffix : {&kTcp, &kUdp}) {
    // Strictly longer, so something is left to parse once the suffix is cut off.
    if (rest.size() > suffix->size() &&
        rest.compare(rest.size() - suffix->size(), suffix->size(), *suffix) == 0) {
      tcp = suffix == &kTcp;
      rest.erase(rest.size() - suffix->size());
      break;
    }
  }
  // Splits at the last '@', so a user name may itself contain one; it must be 1 to 128 characters
  // long.
  auto at = rest.rfind('@');
  if (at == std::string::npos || at == 0 || at > 128) return false;
  KOVP2PTurnServer turn;
  turn.user = rest.substr(0, at);
  for (unsigned char c : turn.user) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  if (!KOVP2PParseEndpoint(rest.substr(at + 1), turn.server)) return false;
  turn.tcp = tcp;
  // Replaces all of `out`, its secret included, so a secret has to be filled in after parsing.
  out = std::move(turn);
  return true;
}

KOVP2PIceAgent::KOVP2PIceAgent(KOVP2PGlibLoop& loop, asio::any_io_executor executor,
                               KOVP2PIceOptions options)
    : core_(std::make_shared<KOVP2PIceCore>(loop, std::move(executor), std::move(options))) {}

KOVP2PIceAgent::~KOVP2PIceAgent() {
  // After the hand-over the stream works on this same core, and closing it here would cut a
  // connection in use.
  if (!core_->HandedOver()) core_->Close();
}

void KOVP2PIceAgent::Gather(GatherHandler handler) { core_->Gather(std::move(handler)); }

void KOVP2PIceAgent::Connect(const KOVP2PIceParameters& remote, ConnectHandler handler) {
  core_->Connect(remote, std::move(handler));
}
