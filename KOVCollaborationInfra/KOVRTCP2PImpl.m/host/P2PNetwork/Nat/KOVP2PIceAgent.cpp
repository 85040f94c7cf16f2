/*
 * Reads endpoints and TURN URLs from text, and passes an ICE agent's calls on to its shared core.
 * KOVP2PParseTurnUrl strips the scheme, transport and user, then leaves the rest to
 * KOVP2PParseEndpoint; both fill their result only after every check has passed. The agent closes
 * its core on destruction unless the core has been handed over.
 */
#include "KOVP2PIceAgent.h"

#include "KOVP2PIceCore.h"
#include "KOVP2PNatAddress.h"

bool KOVP2PParseEndpoint(const std::string& text, KOVP2PNatEndpoint& out) {
  std::string address, port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("]:");
    if (close == std::string::npos) return false;
    address = text.substr(1, close - 1);
    port = text.substr(close + 2);
    if (KOVP2PClassifyAddress(address) != KOVP2PNatAddressKind::kIpv6 &&
        KOVP2PClassifyAddress(address) != KOVP2PNatAddressKind::kLoopback) {
      return false;
    }
  } else {
    auto colon = text.find(':');
    // A second colon is refused because an IPv6 address without brackets could not be told apart
    // from its port.
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return false;
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (address.find('.') == std::string::npos ||
        KOVP2PClassifyAddress(address) == KOVP2PNatAddressKind::kInvalid) {
      return false;
    }
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  // At most five digits remain here, so stoul cannot overflow or throw; 99999 gets this far and
  // fails the range check below.
  const unsigned long number = std::stoul(port);
  if (number == 0 || number > 65535) return false;
  out = {address, static_cast<uint16_t>(number)};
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
    if (rest.size() > suffix->size() &&
        rest.compare(rest.size() - suffix->size(), suffix->size(), *suffix) == 0) {
      tcp = suffix == &kTcp;
      rest.erase(rest.size() - suffix->size());
      break;
    }
  }
  // Splitting at the last '@' lets the user part contain one itself. The position is also the
  // user's length, hence the limits of 1 and 128.
  auto at = rest.rfind('@');
  if (at == std::string::npos || at == 0 || at > 128) return false;
  KOVP2PTurnServer turn;
  turn.user = rest.substr(0, at);
  for (unsigned char c : turn.user) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  if (!KOVP2PParseEndpoint(rest.substr(at + 1), turn.server)) return false;
  turn.tcp = tcp;
  out = std::move(turn);
  return true;
}

KOVP2PIceAgent::KOVP2PIceAgent(KOVP2PGlibLoop& loop, asio::any_io_executor executor,
                               KOVP2PIceOptions options)
    : core_(std::make_shared<KOVP2PIceCore>(loop, std::move(executor), std::move(options))) {}

KOVP2PIceAgent::~KOVP2PIceAgent() {
  if (!core_->HandedOver()) core_->Close();
}

void KOVP2PIceAgent::Gather(GatherHandler handler) { core_->Gather(std::move(handler)); }

void KOVP2PIceAgent::Connect(const KOVP2PIceDescription& remote, ConnectHandler handler) {
  core_->Connect(remote, std::move(handler));
}
