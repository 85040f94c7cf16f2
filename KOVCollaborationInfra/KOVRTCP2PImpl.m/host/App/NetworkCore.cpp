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
       "fingerprint of " + KOVHostQuote(KOVHostString(config_.userName)) + ": " + printable,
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
  return true;
}

void KOVHostNetworkCore::UseDiscovery(std::shared_ptr<KOVP2PNetworkDnsSd> source) {
  discovery_ = source;
  // Its notes come from its own thread, with nothing queued in the core: they wake the
  // host's loop too, so that they show when they happen.
  if (wake_ >= 0) Watch(wake_, discovery_->NoteFd());
  core_.AddDiscoverySource(std::move(source));
}

std::vector<KOVHostCoreNotice> KOVHostNetworkCore::TakeNotices() {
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
  // The core traces each refusal it hands over as a notice as
  //   "KOVP2PNetwork: connection <n> refused \"<name>\" ..." (a name not to be used by that
  //   identity) or "KOVP2PNetwork: connection <n>: ignored ..." (a claim not proven);
  // its other refusals ("connection <n> refused: ...") come with no notice.
  static const char kPrefix[] = "KOVP2PNetwork: connection ";
  if (line.rfind(kPrefix, 0) != 0) return false;
  size_t at = sizeof kPrefix - 1;
  const size_t digits = at;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
  if (at == digits) return false;
  return line.compare(at, 10, " refused \"") == 0 || line.compare(at, 10, ": ignored ") == 0;
}

std::unique_ptr<KOVHostNetworkCore> KOVHostMakeNetworkCore(const KOVHostNetworkOptions& options,
                                                           const std::string& user,
                                                           const std::string& storageDirectory) {
  auto core =
      std::make_unique<KOVHostNetworkCore>(KOVHostNetworkConfig(options, user, storageDirectory));
  if (options.discovery) core->UseDiscovery(std::make_shared<KOVP2PNetworkDnsSd>());
  return core;
}
