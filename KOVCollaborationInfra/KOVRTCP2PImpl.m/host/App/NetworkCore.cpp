#include "NetworkCore.h"

#include <sys/epoll.h>
#include <unistd.h>

#include "HostText.h"

namespace {
const char* KindName(KOVP2PNetworkNotice::Kind kind) {
  switch (kind) {
    case KOVP2PNetworkNotice::Kind::NameRefused:
      return "name-refused";
    case KOVP2PNetworkNotice::Kind::NotListed:
      return "not-listed";
    case KOVP2PNetworkNotice::Kind::ClaimNotProven:
      return "claim-not-proven";
  }
  return "refused";
}

std::string Joined(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : ", ") + word;
  return joined;
}
}  // namespace

namespace {
void Watch(int epoll, int fd) {
  epoll_event readable{};
  readable.events = EPOLLIN;
  readable.data.fd = fd;
  ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &readable);
}
}  // namespace

KOVHostNetworkCore::KOVHostNetworkCore(const KOVP2PNetworkConfig& config)
    : config_(config), core_(config), wake_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (wake_ >= 0) Watch(wake_, core_.WakeFd());
}

KOVHostNetworkCore::~KOVHostNetworkCore() {
  if (wake_ >= 0) ::close(wake_);
}

std::string KOVHostNetworkCore::ListeningAddress(uint16_t port) const {
  return KOVP2PNetworkAddress{config_.listenHost, port}.ToString();
}

bool KOVHostNetworkCore::Start() {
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
  std::vector<std::string> dials = config_.peers;
  if (!config_.peersFile.empty()) dials.push_back("those in " + config_.peersFile);
  text += dials.empty() ? "; dials nobody (peers dial it)" : "; dials " + Joined(dials);
  if (config_.strictKnownPeers) text += "; only known peers";
  if (discovery_) text += "; finds peers on the LAN through DNS-SD";
  waiting_.push_back({"setup",
                      KOVHostOneLine(text),
                      false,
                      {{"listen", ListeningAddress(config_.listenPort)},
                       {"peers", Joined(config_.peers)},
                       {"peers_file", config_.peersFile},
                       {"strict_known_peers", config_.strictKnownPeers ? "yes" : "no"},
                       {"discovery", discovery_ ? "dns-sd" : "off"}}});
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
  dht_ = std::make_shared<KOVP2PDhtSource>(config_, dht);
  core_.AddDiscoverySource(dht_);
}

void KOVHostNetworkCore::Follow(KOVIRTCClientEx* client) {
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
  waiting_.push_back({"dht-follows",
                      KOVHostOneLine(names.empty() ? "DHT: follows nobody (no buddy, no watch list)"
                                                   : "DHT: follows " + joined),
                      false,
                      {{"names", joined}}});
}

void KOVHostNetworkCore::DhtNotices(std::vector<KOVHostCoreNotice>& notices) {
  if (!dht_) return;
  const uint16_t port = dht_->IsRunning() ? dht_->BoundAddress().port : 0;
  if (port == reportedDhtPort_) return;
  reportedDhtPort_ = port;
  if (port == 0) return;
  const std::string address = dht_->BoundAddress().ToString();
  notices.push_back({"dht-node",
                     "DHT node on " + address,
                     false,
                     {{"address", address}, {"port", std::to_string(port)}}});
}

void KOVHostNetworkCore::UseDiscovery(std::shared_ptr<KOVP2PNetworkDnsSd> source) {
  discovery_ = source;
  // Its notes come from its own thread, with nothing queued in the core: they wake the
  // host's loop too, so that they show when they happen.
  if (wake_ >= 0) Watch(wake_, discovery_->NoteFd());
  core_.AddDiscoverySource(std::move(source));
}

std::vector<KOVHostCoreNotice> KOVHostNetworkCore::TakeNotices() {
  if (askBuddyList_ && client_) {
    // Outside any delivery: its event prints after those of the login, and the names it
    // brings are followed (a "dht-follows" notice, taken just below).
    askBuddyList_ = false;
    const size_t before = waiting_.size();
    client_->RequestBuddyList();
    // Said also when nothing changed: it tells what that BuddyList event was for.
    if (waiting_.size() == before && followed_) TellFollowed(followed_->Names());
  }
  std::vector<KOVHostCoreNotice> notices;
  notices.swap(waiting_);
  // Up or down since the last look: Login and Logout (and a subscriber) start and stop it.
  const uint16_t port = core_.IsUp() ? core_.BoundPort() : 0;
  if (port != reportedPort_) {
    if (reportedPort_ != 0) {
      const std::string address = ListeningAddress(reportedPort_);
      notices.push_back(
          {"stopped", "stopped listening on " + address, false, {{"address", address}}});
    }
    if (port != 0) {
      const std::string address = ListeningAddress(port);
      notices.push_back(
          {"listening",
           "listening on " + address,
           false,
           {{"address", address}, {"host", config_.listenHost}, {"port", std::to_string(port)}}});
    }
    reportedPort_ = port;
  }
  DhtNotices(notices);
  if (discovery_) {
    for (const std::string& note : discovery_->TakeNotes()) {
      const bool unreachable = note.rfind(KOVP2PNetworkDnsSd::kUnreachableNote, 0) == 0;
      notices.push_back({"discovery", KOVHostOneLine(note), unreachable, {{"text", note}}});
    }
  }
  for (KOVP2PNetworkNotice& notice : core_.TakeNotices()) {
    notices.push_back({"refused",
                       KOVHostOneLine(notice.text),
                       true,
                       {{"kind", KindName(notice.kind)},
                        {"name", notice.name},
                        {"fingerprint", notice.fingerprint},
                        {"text", notice.text}}});
  }
  return notices;
}

bool KOVHostNetworkCore::TraceShownAsNotice(const std::string& line) {
  return KOVP2PNetworkCore::IsNoticeTrace(line);
}

std::unique_ptr<KOVHostNetworkCore> KOVHostMakeNetworkCore(const KOVHostNetworkOptions& options,
                                                           const std::string& user,
                                                           const std::string& storageDirectory) {
  auto core =
      std::make_unique<KOVHostNetworkCore>(KOVHostNetworkConfig(options, user, storageDirectory));
  core->UseDht(KOVHostDhtConfig(options));
  if (options.discovery) core->UseDiscovery(std::make_shared<KOVP2PNetworkDnsSd>());
  return core;
}
