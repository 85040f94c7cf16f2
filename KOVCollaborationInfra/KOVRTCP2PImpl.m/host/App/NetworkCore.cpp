/*
 * Sets up the networked peer core for the host and gathers what the person there is told. UseDht
 * and UseDiscovery come before Start, because Start words its notices from the sources added by
 * then. Start and TellFollowed queue their notices in waiting_; TakeNotices empties that queue and
 * puts the core's own notices, converted to the host's form, after it. The follower made by Follow
 * does not ask for the buddy list itself: it raises askBuddyList_, and the next TakeNotices makes
 * the request.
 */
#include "NetworkCore.h"

#include "HostText.h"
#include "NetworkNotices.h"

namespace {
std::string Joined(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : ", ") + word;
  return joined;
}
}  // namespace

KOVHostNetworkCore::KOVHostNetworkCore(const KOVP2PNetworkConfig& config)
    : config_(config), core_(config) {}

KOVHostNetworkCore::~KOVHostNetworkCore() = default;

std::string KOVHostNetworkCore::ListeningAddress(uint16_t port) const {
  return KOVP2PNetworkAddress{config_.listenHost, port}.ToString();
}

bool KOVHostNetworkCore::Start() {
  // The fingerprint can be read only once the identity is prepared, so this comes first; on
  // failure nothing is queued and the caller sees just the false.
  if (FAILED(core_.PrepareIdentity())) return false;
  const std::string printable = core_.PrintableFingerprint();
  waiting_.push_back(
      {"identity",
       "fingerprint of " + KOVHostQuote(KOVStringOfUtf8(config_.userName)) + ": " + printable,
       false,
       {{"user", config_.userName},
        {"fingerprint", core_.Fingerprint()},
        {"printable", printable}}});
  std::string text = "listens on " + ListeningAddress(config_.listenPort) + " from login on";
  if (config_.listenPort == 0) text += " (a free port)";
  // A copy, so that the entry for the peers file shows in the sentence but not in the "peers"
  // field, which is built from config_.peers alone.
  std::vector<std::string> dials = config_.peers;
  if (!config_.peersFile.empty()) dials.push_back("those in " + config_.peersFile);
  text += dials.empty() ? "; dials nobody (peers dial it)" : "; dials " + Joined(dials);
  if (config_.strictKnownPeers) text += "; only known peers";
  if (discovery_) text += "; finds peers on the LAN through DNS-SD";
  // Both must hold: mapping is enabled and the listening host is one that needs it. The sentence
  // and the "port_mapping" field share this result, so they cannot disagree.
  const bool mapping = config_.portMapping != KOVP2PPortMappingMode::kOff &&
                       KOVP2PNeedsPortMapping(config_.listenHost);
  if (mapping) {
    text += std::string("; asks the router to map its port (") +
            KOVP2PPortMappingModeName(config_.portMapping) + ")";
  }
  std::vector<std::string> relays;
  for (const KOVP2PTurnServer& turn : config_.turn) {
    // Built from the user and the server address; the relay's secret is left out because this text
    // is shown and logged.
    relays.push_back("turn:" + turn.user + "@" + turn.server.ToString() + (turn.tcp ? " (TCP)" : ""));
  }
  const std::string stun = config_.stun ? config_.stun->ToString() : std::string();
  if (!stun.empty()) text += "; STUN " + stun;
  if (!relays.empty()) text += "; relays through " + Joined(relays);
  waiting_.push_back({"setup",
                      KOVHostOneLine(text),
                      false,
                      {{"listen", ListeningAddress(config_.listenPort)},
                       {"peers", Joined(config_.peers)},
                       {"peers_file", config_.peersFile},
                       {"strict_known_peers", config_.strictKnownPeers ? "yes" : "no"},
                       {"discovery", discovery_ ? "dns-sd" : "off"},
                       {"port_mapping",
                        mapping ? KOVP2PPortMappingModeName(config_.portMapping) : "off"},
                       {"stun", stun},
                       {"turn", Joined(relays)}}});
  // A source without a bootstrap address still gets a notice, so the person learns that the DHT is
  // off; without UseDht nothing is said of it at all.
  if (dht_ && dhtConfig_.bootstrap.empty()) {
    waiting_.push_back({"dht", "no bootstrap address: DHT off", false, {{"state", "off"}}});
  } else if (dht_) {
    const KOVP2PNetworkAddress bind{
        dhtConfig_.bindHost.empty() ? config_.listenHost : dhtConfig_.bindHost,
        dhtConfig_.bindPort};
    const std::string network = KOVHostNetworkIdText(dhtConfig_.networkId);
    std::string joins = "DHT: joins through " + Joined(dhtConfig_.bootstrap) +
                        " from login on; its node binds " + bind.ToString();
    if (bind.port == 0) joins += " (a free port)";
    waiting_.push_back({"dht",
                        KOVHostOneLine(joins),
                        false,
                        {{"state", "joins"},
                         {"bootstrap", Joined(dhtConfig_.bootstrap)},
                         {"listen", bind.ToString()},
                         {"network", network}}});
  }
  return true;
}

void KOVHostNetworkCore::UseDht(const KOVP2PDhtConfig& dht) {
  dhtConfig_ = dht;
  dht_ = std::make_shared<KOVP2PDhtSource>(config_.userName, dht);
  core_.AddDiscoverySource(dht_);
}

void KOVHostNetworkCore::Follow(KOVIRTCClientEx* client) {
  // The old follower goes first, and its pending request is dropped with it, so a later
  // TakeNotices cannot ask the new client on behalf of the old one.
  followed_.reset();
  client_ = client;
  askBuddyList_ = false;
  if (!client || !dht_ || dhtConfig_.bootstrap.empty()) return;
  followed_ = std::make_unique<KOVHostFollowedNames>(
      [this](const std::vector<std::string>& names) {
        dht_->SetNamesOfInterest(names);
        TellFollowed(names);
      },
      [this] { askBuddyList_ = true; });
}

void KOVHostNetworkCore::TellFollowed(const std::vector<std::string>& names) {
  const std::string joined = Joined(names);
  // toldFollowed_ starts without a value, which differs even from an empty string, so a first
  // empty list is still reported as "follows nobody"; a second empty list is not.
  if (toldFollowed_ == joined) return;  // said once per change
  toldFollowed_ = joined;
  waiting_.push_back({"dht-follows",
                      KOVHostOneLine(names.empty() ? "DHT: follows nobody (no buddy, no watch list)"
                                                   : "DHT: follows " + joined),
                      false,
                      {{"names", joined}}});
}

void KOVHostNetworkCore::UseDiscovery(std::shared_ptr<KOVP2PNetworkDnsSd> source) {
  discovery_ = true;
  core_.AddDiscoverySource(std::move(source));
}

std::vector<KOVHostCoreNotice> KOVHostNetworkCore::TakeNotices() {
  if (askBuddyList_ && client_) {
    // Outside any delivery: its event prints after those of the login, and the names it
    // brings are followed (a "dht-follows" notice, taken just below).
    askBuddyList_ = false;
    // If the request changes the followed names, TellFollowed queues a notice and the size grows.
    // An unchanged size means nothing was said, so the current names are offered to TellFollowed,
    // which still drops them if they were the last ones told.
    const size_t before = waiting_.size();
    client_->RequestBuddyList();
    // Said the first time also when nothing changed: it tells what that BuddyList event was for.
    if (waiting_.size() == before && followed_) TellFollowed(followed_->Names());
  }
  std::vector<KOVHostCoreNotice> notices;
  // The swap leaves waiting_ empty, so each queued notice is handed over once, ahead of those the
  // core reports.
  notices.swap(waiting_);
  for (const KOVP2PNetworkNotice& notice : core_.TakeNotices()) {
    notices.push_back(KOVHostNetworkNotice(notice));
  }
  return notices;
}

bool KOVHostNetworkCore::TraceShownAsNotice() { return KOVP2PTracingANotice(); }

std::unique_ptr<KOVHostNetworkCore> KOVHostMakeNetworkCore(const KOVHostNetworkOptions& options,
                                                           const std::string& user,
                                                           const std::string& storageDirectory) {
  auto core =
      std::make_unique<KOVHostNetworkCore>(KOVHostNetworkConfig(options, user, storageDirectory));
  // Added even when no bootstrap address was given, so that Start can report the DHT as off.
  core->UseDht(KOVHostDhtConfig(options));
  if (options.discovery) core->UseDiscovery(std::make_shared<KOVP2PNetworkDnsSd>());
  return core;
}
