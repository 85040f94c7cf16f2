/*
 * Ties one local peer to the engine that does its networking, from the host's thread. A start
 * checks the settings, loads the identity and the known peers, parses the given addresses, and
 * only then builds an engine, runs it and starts the discovery sources. What the engine and the
 * sources produce goes into a queue, which the host empties by delivering notifications and taking
 * notices. A set engine_ is what being up means, and operations that need the network answer from
 * that pointer. The queue, the receipts, the identity and the sink belong to the core rather than
 * to a run, so they carry over from a stop to the next start.
 */
#include "KOVP2PNetworkCore.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "Discovery/KOVP2PNetworkPresenceRecord.h"
#include "Identity/KOVP2PNetworkIdentity.h"
#include "Identity/KOVP2PNetworkKnownPeers.h"
#include "Identity/KOVP2PSealing.h"
#include "Identity/KOVP2PUserFiles.h"
#include "KOVP2PNetworkEngine.h"
#include "KOVP2PNetworkLocalPeer.h"
#include "KOVPreferenceStoredFile.h"
#include "KOVRTCTrace.h"
#include "KOVSysPreferenceRepository.h"
#include "KOVText.h"
#include "Peers/KOVP2PNetworkQueue.h"
#include "Peers/KOVP2PReceipts.h"
#include "Protocol/KOVP2PNetworkLimits.h"
#include "Protocol/KOVP2PPeerName.h"
#include "Transport/KOVP2PTcpTransport.h"

namespace {

constexpr size_t kMaxPeersFileBytes = 1024 * 1024;
// Room for a message's kind, type and lengths beside its bytes, within an int count.
constexpr size_t kLargestFrameBody = static_cast<size_t>(INT_MAX) - 4096;
}  // namespace

// What is derived from the local key, together with the table of pinned names. It sits behind a
// pointer, so its address stays fixed for the sink, which keeps a reference to it.
struct KOVP2PNetworkCore::Identity {
  explicit Identity(const KOVP2PNetworkConfig& config)
      : knownPeers({config.maxKnownPeers, config.maxNewPeersPerMinute}) {}
  KOVP2PIdentity identity;
  KOVP2PPresenceSigner signer;  // the identity's key and certificate, for the sources
  KOVP2PSealer sealer;          // and for the offers and answers of the rendezvous
  KOVP2PKnownPeers knownPeers;
};

// Hands offered addresses to the running engine, if any; safe from any thread.
class KOVP2PNetworkCore::Sink : public KOVP2PDiscoverySink {
 public:
  // Keeps references only. The core declares its queue and identity before the sink, so they are
  // built before it and destroyed after it; moving those members would break that.
  Sink(KOVP2PNetworkQueue& queue, Identity& identity) : queue_(queue), identity_(identity) {}
  void OfferAddress(const KOVP2PDiscoveredAddress& offered) override {
    // Engine() returns a shared reference, so the engine stays alive through this call even if the
    // host's thread stops the core meanwhile. With no engine running the address is dropped, not
    // kept for the next run.
    if (auto engine = Engine()) engine->Offer(offered);
  }
  void SealedMessage(std::vector<uint8_t> sealed) override {
    if (auto engine = Engine()) engine->SealedMessage(std::move(sealed));
  }
  // Notices bypass the engine, so a source can tell the host something while the core is down too.
  void Notify(const KOVP2PNetworkNotice& notice) override { queue_.PushNotice(notice); }
  const KOVP2PPresenceSigner& Signer() override { return identity_.signer; }
  std::string PinnedFingerprint(const std::string& name) override {
    return identity_.knownPeers.PinnedFingerprint(name);
  }
  // Called with the engine once it runs and with null before it stops. The pointer kept is weak,
  // so the sink never prolongs the life of a stopped engine.
  void Set(const std::shared_ptr<KOVP2PNetworkEngine>& engine) {
    std::lock_guard<std::mutex> lock(mutex_);
    engine_ = engine;
  }

 private:
  // The lock covers only the making of the shared reference, not the call into the engine that
  // follows, so a slow engine call does not hold up Set.
  std::shared_ptr<KOVP2PNetworkEngine> Engine() {
    std::lock_guard<std::mutex> lock(mutex_);
    return engine_.lock();
  }

  KOVP2PNetworkQueue& queue_;
  Identity& identity_;
  std::mutex mutex_;
  std::weak_ptr<KOVP2PNetworkEngine> engine_;
};

KOVP2PNetworkCore::KOVP2PNetworkCore(const KOVP2PNetworkConfig& config, KOVNotifier* notifier,
                                     std::shared_ptr<KOVP2PTransport> transport)
    : config_(config),
      transport_(transport ? std::move(transport) : std::make_shared<KOVP2PTcpTransport>()),
      queue_(std::make_unique<KOVP2PNetworkQueue>()),
      receipts_(std::make_unique<KOVP2PReceipts>()),
      identity_(std::make_unique<Identity>(config)),
      sink_(std::make_unique<Sink>(*queue_, *identity_)) {
  // A caller's notifier gets an extra reference for the peer to own, which leaves the caller's own
  // reference untouched.
  if (notifier) {
    notifier->AddRef();
  } else {
    notifier = new KOVNotifier;
  }
  peer_ = new KOVP2PNetworkLocalPeer(this, KOVStringOfUtf8(config.userName), notifier);
  // Read back from the peer rather than taken from the configuration, so that files, frames and
  // notifications use the very name the module gets from GetPeerName().
  name_ = KOVUtf8Of(*peer_->GetPeerName());
}

KOVP2PNetworkCore::~KOVP2PNetworkCore() {
  // The engine ends before the queue is cleared, since the engine is what fills it. StopEngine is
  // used rather than PeerStop because the latter would queue a close notification that nobody will
  // collect.
  StopEngine();
  KOVIP2PPeerFactory::ClearLocalPeerIf(peer_);
  queue_->Clear();
  // Another holder may keep the peer after this Release, so it has to lose its pointer to the core
  // first; otherwise its next operation would reach a destroyed object.
  peer_->DetachCore();
  peer_->Release();
}

KOVIP2PPeer* KOVP2PNetworkCore::LocalPeer() const { return peer_; }

KOVNotifier* KOVP2PNetworkCore::Notifier() const { return peer_->Notifier(); }

void KOVP2PNetworkCore::InstallAsLocalPeer() { KOVIP2PPeerFactory::SetLocalPeer(peer_); }

bool KOVP2PNetworkCore::IsInstalled() const { return KOVIP2PPeerFactory::IsLocalPeer(peer_); }

bool KOVP2PNetworkCore::IsUp() const { return engine_ != nullptr; }

HRESULT KOVP2PNetworkCore::PrepareIdentity() {
  KOVP2PIdentity& identity = identity_->identity;
  // Makes repeated calls cheap: the host, Trust and PeerInitialize may each ask, and only the
  // first success touches the files.
  if (identity.IsLoaded()) return S_OK;
  // What the peers would refuse in a hello is no name to make an identity for.
  if (const char* problem = KOVP2PPeerNameProblem(config_.userName)) {
    KOVRTCTrace::Trace(1, 3,
                       "KOVP2PNetwork: cannot start: the local user's name \"%s\" %s, and a "
                       "peer's name must be one a person can read (1 to 256 bytes of UTF-8, no "
                       "control or invisible characters, no blank at either end)",
                       KOVEscapedForTrace(config_.userName).c_str(), problem);
    return E_FAIL;
  }
  if (FAILED(identity.LoadOrCreate(config_.storageDirectory, name_))) return E_FAIL;
  // A signer that cannot load leaves the sources that sign off (they say so); a sealer that
  // cannot, the offers (each attempt says so).
  identity_->signer.Load(identity.CertificatePem(), identity.PrivateKeyPem());
  identity_->sealer.Load(identity.CertificatePem(), identity.PrivateKeyPem());
  return S_OK;
}

std::string KOVP2PNetworkCore::Fingerprint() const { return identity_->identity.Fingerprint(); }

std::string KOVP2PNetworkCore::PrintableFingerprint() const {
  return KOVP2PPrintableFingerprint(identity_->identity.Fingerprint());
}

uint16_t KOVP2PNetworkCore::BoundPort() const { return engine_ ? engine_->BoundPort() : 0; }

int KOVP2PNetworkCore::WakeFd() const { return queue_->Fd(); }

int KOVP2PNetworkCore::Pending() const { return static_cast<int>(queue_->Size()); }

std::vector<KOVP2PNetworkNotice> KOVP2PNetworkCore::TakeNotices() {
  auto notices = queue_->TakeNotices();
  // Comes after the take, so that the wake descriptor is set by what still waits and not by the
  // notices just removed.
  queue_->Rearm();
  return notices;
}

int KOVP2PNetworkCore::DeliverPending() {
  // A subscriber may call this from inside Publish. Without the guard the nested call would
  // deliver later notifications before the current one has reached the remaining subscribers.
  if (delivering_) return 0;
  delivering_ = true;
  // Bounds one call even when subscribers keep queueing. With 5 waiting at the start the limit is
  // 1005, so a subscriber that queues one more for each it receives is cut off there and the
  // host's loop gets its turn.
  const size_t limit = queue_->Size() + kMaxQueuedDuringDelivery;
  KOVNotifier* notifier = peer_->Notifier();
  size_t delivered = 0;
  KOVP2PReceipt receipt;
  while (delivered < limit) {
    KOVNotification* notification = queue_->Pop(receipt);
    if (!notification) break;
    notifier->Publish(notification);
    // Popping hands over a reference, which is given up only once every subscriber has returned.
    notification->Release();
    // A sequence of 0 means there is no message to acknowledge. The receipt is recorded after
    // Publish, so a message counts as handed over only when its subscribers have run.
    if (receipt.sequence != 0) receipts_->Handed(receipt);
    ++delivered;
  }
  delivering_ = false;
  if (!config_.hostAcknowledges) Acknowledge();
  // A subscriber may have stopped or restarted the core: ask whichever engine runs now.
  if (engine_) engine_->ResumeReading();
  queue_->Rearm();
  return static_cast<int>(delivered);
}

void KOVP2PNetworkCore::Acknowledge() {
  // The receipts are asked even while down, because they outlive the engine; only the sending of
  // the result needs one.
  const std::vector<KOVP2PReceipt> acknowledgements = receipts_->Acknowledge();
  if (engine_ && !acknowledgements.empty()) engine_->Acknowledge(acknowledgements);
}

void KOVP2PNetworkCore::AddDiscoverySource(std::shared_ptr<KOVP2PDiscoverySource> source) {
  if (!source) return;
  sources_.push_back(source);
  if (engine_) source->Start(*sink_, Announcement());
}

KOVP2PDiscoverySink& KOVP2PNetworkCore::DiscoverySink() { return *sink_; }

size_t KOVP2PNetworkCore::OpenConnectionCount() const {
  return engine_ ? engine_->OpenConnections() : 0;
}

size_t KOVP2PNetworkCore::AgreedConnectionCount() const {
  return engine_ ? engine_->AgreedConnections() : 0;
}

KOVP2PLocalAnnouncement KOVP2PNetworkCore::Announcement() const {
  KOVP2PLocalAnnouncement local;
  local.userName = name_;
  local.fingerprint = identity_->identity.Fingerprint();
  local.listenHost = config_.listenHost;
  // This is 0 while down, so the sources are told of the local peer only after engine_ has been
  // set.
  local.listenPort = BoundPort();
  local.status = myStatus_;
  local.description = KOVUtf8Of(myDescription_);
  return local;
}

// --- The local peer's operations.

namespace {
// The given addresses: the configuration's list, then the peers file. False (traced) when
// one is not an address or the file cannot be read.
bool GivenAddresses(const KOVP2PNetworkConfig& config, std::vector<KOVP2PNetworkAddress>& out) {
  // List and file entries are gathered first and parsed in one loop below, so both get the same
  // check and the trace can say where a bad one came from.
  std::vector<std::pair<std::string, std::string>> texts;  // (where, text)
  for (const std::string& text : config.peers) texts.emplace_back("the configuration", text);
  if (!config.peersFile.empty()) {
    std::string content;
    if (FAILED(
            KOVPreferenceStoredFile(config.peersFile).Read(kMaxPeersFileBytes, false, &content))) {
      KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: cannot read the peers file %s",
                         config.peersFile.c_str());
      return false;
    }
    size_t start = 0;
    // A last line without a newline still counts. For "a:1\r\n#x\nb:2" the rounds see "a:1" after
    // trimming, then "#x", which is skipped, then "b:2", where no newline is found and end becomes
    // 11; start is then 12 and the loop ends.
    while (start < content.size()) {
      size_t end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();
      std::string line = content.substr(start, end - start);
      start = end + 1;
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      // Only the end of a line is trimmed, so '#' marks a comment only as the very first
      // character; a line with a blank before it is parsed as an address.
      if (!line.empty() && line[0] != '#') texts.emplace_back(config.peersFile, line);
    }
  }
  for (const auto& entry : texts) {
    KOVP2PNetworkAddress address;
    if (!KOVP2PParseAddress(entry.second, address)) {
      KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: \"%s\" in %s is not HOST:PORT",
                         KOVEscapedForTrace(entry.second).c_str(), entry.first.c_str());
      // One bad entry refuses the whole start. Addresses parsed before it are already in `out`, so
      // a caller must not use `out` after false.
      return false;
    }
    out.push_back(address);
  }
  return true;
}

// Stops at the first problem, so a configuration with several reports them one start at a time.
bool SettingsAreSound(const KOVP2PNetworkConfig& config) {
  const char* problem = nullptr;
  // Interval times misses is the silence that ends a connection: the defaults give 2000 ms x 3 = 6
  // s. A zero in either would leave no time at all.
  if (config.heartbeatInterval.count() <= 0 || config.heartbeatMisses < 1) {
    problem = "the heartbeat needs a positive interval and at least one miss";
  } else if (config.handshakeTimeout.count() <= 0 || config.redialInitialDelay.count() <= 0 ||
             config.redialMaximumDelay < config.redialInitialDelay) {
    // The maximum needs no test against zero of its own: it must be at least the first delay,
    // which is already known to be positive.
    problem = "timeouts and redial delays must be positive, the maximum at least the first";
  } else if (config.busyPoll.count() < 0 || config.busyPoll > std::chrono::milliseconds(10)) {
    problem = "the busy poll after work must be between 0 and 10 ms";
  } else if (config.maxFrameBodyBytes < 64 || config.maxFrameBodyBytes > kLargestFrameBody) {
    problem = "the frame size limit must be between 64 bytes and 2 GiB";
  } else if (config.maxQueuedFrames < 1 || config.maxQueuedBytes < 1 ||
             config.maxUndeliveredNotifications < 1 || config.maxUndeliveredBytes < 1 ||
             config.maxUndeliveredBytesPerConnection < 1 || config.maxUnagreedConnections < 1 ||
             config.maxUnagreedConnectionsPerSource < 1 || config.maxUnacknowledgedBytes < 1) {
    problem = "queue bounds must be at least 1";
  } else if (config.maxKnownPeers < 1 || config.maxKnownPeers > kKOVP2PMaxKnownPeers ||
             config.maxNewPeersPerMinute < 1) {
    // The 20000 in this text is kKOVP2PMaxKnownPeers written out; a change to the constant has to
    // be made here as well.
    problem = "the known peers must hold 1 to 20000 names, and take at least 1 new a minute";
  } else if (config.resendWindow.count() < 0) {
    problem = "the resend window must not be negative";
  }
  if (problem) KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: cannot start: %s", problem);
  return problem == nullptr;
}
}  // namespace

KOVP2PNetworkNotice KOVP2PNetworkCore::ListeningNotice(KOVP2PNetworkNotice::Kind kind,
                                                       uint16_t port) const {
  KOVP2PNetworkNotice notice;
  notice.kind = kind;
  notice.address = {config_.listenHost, port};
  return notice;
}

HRESULT KOVP2PNetworkCore::Trust(const std::string& name, const std::string& fingerprint) {
  std::string digits;
  if (name.empty() || !KOVP2PParseFingerprint(fingerprint, digits)) return E_INVALIDARG;
  // While down, the file is loaded before the pin is added, because Flush below rewrites it and
  // the pins it already holds must be in memory by then. While up, the table in memory is the
  // current one and is not read again.
  if (!engine_ && (FAILED(PrepareIdentity()) || FAILED(identity_->knownPeers.Load(KnownPeersPath())))) {
    return E_FAIL;
  }
  // The pin is set before the connections are ended, so that a peer that reconnects at once is
  // judged by the new identity.
  identity_->knownPeers.Trust(name, digits);
  KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: \"%s\" is trusted as identity %s",
                     KOVEscapedForTrace(name).c_str(), KOVP2PPrintableFingerprint(digits).c_str());
  if (engine_) engine_->EndOthersUnder(name, digits);
  // Comes last, so a failure here means that the pin holds in memory but did not reach the file.
  return identity_->knownPeers.Flush();
}

std::string KOVP2PNetworkCore::KnownPeersPath() const {
  const KOVP2PUserFiles files = KOVP2PUserFilesOf(name_);
  return KOVP2PMoveToCurrentName(config_.storageDirectory, files.earlierKnownPeers,
                                 files.knownPeers, KOVSysPreferenceRepository::kStaleTemporarySeconds);
}

// Steps that can fail come first and engine_ is set only after the engine runs. A failed start
// therefore leaves the core down, with nothing queued, and can simply be tried again.
HRESULT KOVP2PNetworkCore::PeerInitialize() {
  if (engine_) return S_OK;
  if (!SettingsAreSound(config_) || FAILED(PrepareIdentity())) return E_FAIL;
  if (FAILED(identity_->knownPeers.Load(KnownPeersPath()))) return E_FAIL;
  std::vector<KOVP2PNetworkAddress> given;
  if (!GivenAddresses(config_, given)) return E_FAIL;

  KOVP2PNetworkEngine::Local local;
  local.name = name_;
  local.fingerprint = identity_->identity.Fingerprint();
  local.certificatePem = identity_->identity.CertificatePem();
  local.privateKeyPem = identity_->identity.PrivateKeyPem();
  local.status = myStatus_;
  local.description = KOVUtf8Of(myDescription_);
  // Offers go through the sources of this run that carry sealed messages (the DHT's).
  KOVP2PNetworkEngine::SealedPost post;
  if (!sources_.empty()) {
    // The list is copied into the function, here and in `following`, so a run keeps the sources it
    // started with and the network thread never reads sources_ while the host's thread adds to it.
    post = [sources = sources_](const std::string& fingerprint, std::vector<uint8_t> sealed) {
      for (const auto& source : sources) {
        // The first source that accepts the message ends the search, and false tells the engine
        // that none did. The bytes are not moved, since the next source may need them.
        if (source->PostSealed(fingerprint, sealed)) return true;
      }
      return false;
    };
  }
  // Offers go to the identities the sources would have the core meet (never to one of
  // several claiming a name), and are answered for those only unless the host says anyone.
  KOVP2PNetworkConfig config = config_;
  // When sources disagree, std::max picks the value that comes later in the enum, so reordering
  // KOVP2PFollowing would change whom offers go to and who is answered. Without sources the result
  // is NotFollowed.
  auto following = [sources = sources_](const std::string& name, const std::string& fingerprint) {
    KOVP2PFollowing most = KOVP2PFollowing::NotFollowed;  // the last in the enum's order
    for (const auto& source : sources) most = std::max(most, source->Following(name, fingerprint));
    return most;
  };
  // config_ itself keeps the functions the host gave. Each start wraps those again in a fresh copy
  // of the configuration, rather than wrapping the wrappers of the run before.
  const KOVP2PSignallingPolicy asked = config_.signalling;
  config.signalling.offerTo = [asked, following](const std::string& name,
                                                 const std::string& fingerprint) {
    // Only a contested identity is held back here; one that no source follows may still be sent an
    // offer if the host's function, when there is one, agrees.
    return (!asked.offerTo || asked.offerTo(name, fingerprint)) &&
           following(name, fingerprint) != KOVP2PFollowing::Contested;
  };
  const bool anyone = config_.answerOffers == KOVP2PNetworkConfig::AnswerOffers::Anyone;
  config.signalling.answer = [asked, following, anyone](const std::string& name,
                                                        const std::string& fingerprint) {
    const KOVP2POfferAnswer first =
        asked.answer ? asked.answer(name, fingerprint) : KOVP2POfferAnswer::Answer;
    // The host's Wait or Refuse stands even with Anyone, which lifts only the check against the
    // sources. For a name nobody follows and no host function, `first` is Answer: Anyone returns
    // it here, while Followed goes on to the switch and ends in Refuse.
    if (first != KOVP2POfferAnswer::Answer || anyone) return first;
    switch (following(name, fingerprint)) {
      case KOVP2PFollowing::Followed:
        return KOVP2POfferAnswer::Answer;
      case KOVP2PFollowing::Unfound:
        return KOVP2POfferAnswer::Wait;
      default:
        return KOVP2POfferAnswer::Refuse;
    }
  };
  std::shared_ptr<KOVP2PNetworkEngine> engine;
  // A std::exception from the construction becomes a traced E_FAIL, because callers of this
  // operation expect an HRESULT.
  try {
    engine = std::make_shared<KOVP2PNetworkEngine>(config, std::move(local), *transport_,
                                                   identity_->knownPeers, *queue_, *receipts_,
                                                   identity_->sealer, std::move(post));
  } catch (const std::exception& e) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: cannot set up the network: %s", e.what());
    return E_FAIL;
  }
  if (FAILED(engine->Prepare(given))) return E_FAIL;
  // The local birth goes first: no remote peer can be queued before the network runs.
  queue_->Birth(name_);
  // Queued before Run, so it precedes any notice from the network thread. The port is already
  // known at this point, also when the configuration asked for port 0.
  queue_->PushNotice(ListeningNotice(KOVP2PNetworkNotice::Kind::Listening, engine->BoundPort()));
  engine->Run();
  // The order of these steps matters: the sink passes addresses only to an engine that already
  // runs, and the sources start last because they are given that sink and an announcement whose
  // port is read through engine_.
  engine_ = engine;
  sink_->Set(engine_);
  for (const auto& source : sources_) source->Start(*sink_, Announcement());
  return S_OK;
}

HRESULT KOVP2PNetworkCore::PeerChangeStatus(int status, const KOVUnicodeString& description) {
  const std::string text = KOVUtf8Of(description);
  // The limit counts bytes of UTF-8, not characters: 2000 characters of three bytes each make 6000
  // and are refused at a limit of 4096. Nothing has been changed yet at this point.
  if (text.size() > kKOVP2PMaxDescriptionBytes) {
    KOVRTCTrace::Trace(1, 3,
                       "KOVP2PNetwork: a status description of %zu bytes is too long (at most %zu)",
                       text.size(), kKOVP2PMaxDescriptionBytes);
    return E_INVALIDARG;
  }
  // While up, the engine, every agreed peer and every source know myStatus_ already: the
  // same status again is only the local peer's own notification, not a change to spread.
  const bool changed = status != myStatus_ || text != KOVUtf8Of(myDescription_);
  // Stored before anything is sent, because Announcement() reads these members. While down this is
  // all that spreads the status: the next start copies them into the engine's local data.
  myStatus_ = status;
  myDescription_ = description;
  if (engine_ && changed) engine_->BroadcastStatus(status, text);
  queue_->Status(name_, status, text);
  if (engine_ && changed) {
    for (const auto& source : sources_) source->LocalStatusChanged(Announcement());
  }
  return S_OK;
}

HRESULT KOVP2PNetworkCore::PeerSendToPeer(const KOVUnicodeString& recipient, char kind,
                                          const KOVUnicodeString& type, const unsigned char* bytes,
                                          int count) {
  // Checked before engine_, so a bad count or pointer is E_INVALIDARG while down too. It also
  // makes the casts of count to size_t below sound.
  if (count < 0 || (count > 0 && !bytes)) return E_INVALIDARG;
  if (!engine_) return E_FAIL;
  const std::string typeText = KOVUtf8Of(type);
  if (typeText.size() > kKOVP2PMaxMessageTypeBytes) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: a message type of %zu bytes is too long (at most %zu)",
                       typeText.size(), kKOVP2PMaxMessageTypeBytes);
    return E_INVALIDARG;
  }
  // Its largest form, whichever version the recipient speaks.
  if (KOVP2PMessageBodySize(kKOVP2PLatestProtocolVersion, typeText.size(),
                            static_cast<size_t>(count)) > config_.maxFrameBodyBytes) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: a message of %d bytes is over the frame limit of %zu",
                       count, config_.maxFrameBodyBytes);
    return E_INVALIDARG;
  }
  if (!KOVIsUtf8(typeText.data(), typeText.size())) return E_INVALIDARG;
  return engine_->SendMessage(KOVUtf8Of(recipient), kind, typeText, bytes,
                              static_cast<size_t>(count));
}

HRESULT KOVP2PNetworkCore::PeerSession(bool open, const KOVUnicodeString& peerName,
                                       int sessionType) {
  if (!engine_) return E_FAIL;
  KOVP2PFrame frame;
  frame.kind = open ? KOVP2PFrameKind::SessionOpen : KOVP2PFrameKind::SessionClose;
  frame.sessionType = sessionType;
  return engine_->Send(KOVUtf8Of(peerName), std::move(frame));
}

HRESULT KOVP2PNetworkCore::PeerGetPeerNames(KOVListValKOVUnicodeString& out) {
  // While down this is a success with no names, not an error. Names are appended, so whatever the
  // caller's list already held stays in it.
  if (!engine_) return S_OK;
  for (const std::string& name : engine_->PeerNames()) out.Append(KOVStringOfUtf8(name));
  return S_OK;
}

HRESULT KOVP2PNetworkCore::PeerGetPeerStatus(const KOVUnicodeString& name, int& status,
                                             KOVUnicodeString& description) {
  // The engine fills local variables, so the caller's status and description are left as they were
  // when the peer is not found.
  std::string text;
  int found = 0;
  if (!engine_ || !engine_->PeerStatus(KOVUtf8Of(name), found, text)) return E_FAIL;
  status = found;
  description = KOVStringOfUtf8(text);
  return S_OK;
}

int KOVP2PNetworkCore::PeerGetMyStatus() const { return myStatus_; }

KOVUnicodeString KOVP2PNetworkCore::PeerGetMyStatusDescription() const { return myDescription_; }

void KOVP2PNetworkCore::StopEngine() {
  if (!engine_) return;
  // The sources stop and the sink lets go of the engine before the engine itself stops, so no new
  // addresses or sealed messages are passed to it while it shuts down.
  for (const auto& source : sources_) source->Stop();
  sink_->Set(nullptr);
  std::shared_ptr<KOVP2PNetworkEngine> engine;
  // engine_ is empty from here on, so IsUp() is false and a second call returns at once. The local
  // reference keeps the engine alive for Stop and for its port below, which the core's own
  // BoundPort() would now give as 0.
  engine.swap(engine_);
  engine->Stop();
  queue_->PushNotice(ListeningNotice(KOVP2PNetworkNotice::Kind::Stopped, engine->BoundPort()));
  identity_->knownPeers.Flush();  // the pins of this run are in the file once stopped
}

HRESULT KOVP2PNetworkCore::PeerStop() {
  StopEngine();
  // Queued after the engine has ended, so the close comes behind every notification that the run
  // left in the queue.
  queue_->Closed(name_);
  return S_OK;
}
