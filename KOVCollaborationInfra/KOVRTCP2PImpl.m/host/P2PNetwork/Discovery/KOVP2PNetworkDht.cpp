#include "Discovery/KOVP2PNetworkDht.h"

#include <openssl/rand.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "Discovery/KOVP2PDhtClaims.h"
#include "Discovery/KOVP2PNetworkPresenceRecord.h"
#include "Identity/KOVP2PNetworkIdentity.h"
#include "KOVRTCTrace.h"
#include "KOVText.h"
#include "Transport/KOVP2PLocalAddresses.h"

namespace {

// Value ids remembered per name as refused (and traced): records that are not valid, or
// whose claim a connection disproved, so that each is traced once however often the network
// hands it over. A record turned away for room alone is not among them (KOVP2PDhtClaims.h).
constexpr size_t kMaxRefusedRemembered = 256;
// Identities whose old-form records were noted (once each), at most.
constexpr size_t kMaxOldFormNoted = 256;

uint64_t NewValueId() {
  uint64_t id = 0;
  while (id == 0) {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id) != 1) {
      id = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
  }
  return id;
}

std::string Joined(const std::vector<KOVP2PNetworkAddress>& addresses) {
  std::string text;
  for (const KOVP2PNetworkAddress& address : addresses) {
    if (!text.empty()) text += " ";
    text += KOVEscapedForTrace(address.ToString());
  }
  return text;
}

std::string PrintableFingerprints(const std::vector<std::string>& fingerprints) {
  std::string text;
  for (const std::string& fingerprint : fingerprints) {
    if (!text.empty()) text += ", ";
    text += KOVP2PPrintableFingerprint(fingerprint);
  }
  return text;
}

}  // namespace

struct KOVP2PDhtSource::State {
  State(std::string local, const KOVP2PDhtConfig& dhtConfig)
      : localName(std::move(local)), dht(dhtConfig) {}

  void Start(KOVP2PDiscoverySink& sink, const KOVP2PLocalAnnouncement& local);
  void Stop();
  void Publish(const KOVP2PLocalAnnouncement& local);
  void SetNames(const std::vector<std::string>& wanted);
  void ListenTo(const std::string& name);
  // The local identity's inbox: what arrives goes to the sink as it came.
  void ListenToInbox(const std::string& fingerprint);
  // On the node's thread.
  // On the node's thread: the values of one answer, judged and taken, then offered together
  // (a conflict among them is seen before any is offered).
  void OnValues(const std::string& name, const std::vector<KOVP2PDhtNode::Value>& values,
                bool expired);
  // One value: the claim that now holds it, null when none (refused, not newer, no room).
  KOVP2PDhtClaims::Claim* TakeLocked(const std::string& name, const KOVP2PDhtNode::Value& value,
                                     const std::string& pinned);
  // On the core's network thread, through the gate: what the dial of an offer showed.
  void OnOutcome(const std::string& name, const std::string& fingerprint,
                 KOVP2PClaimOutcome outcome);
  // Where the outcomes of one run's offers go: to this state, until Stop closes it.
  struct OutcomeGate {
    std::mutex mutex;
    State* state = nullptr;  // null once closed
  };
  // On the re-offering thread.
  void Reoffer();
  // Has the node hand over the records of `name` again (a listen anew), for a record turned
  // away for room to be judged again now that there is room.
  void HearAgain(const std::string& name);

  void OfferLocked(KOVP2PDhtClaims::Claim& claim);
  // Whether `name` may be offered: not while identities that nobody pinned conflict over it.
  // A conflict is said once until it ends (a notice and a trace), naming the identities
  // known then: those of one answer of the network come together (OnValues).
  bool OfferableLocked(const std::string& name, const std::string& pinned);
  KOVP2PFollowing FollowingLocked(const std::string& name, const std::string& fingerprint) const;

  const std::string localName;
  const KOVP2PDhtConfig dht;
  KOVP2PDhtNode node;

  // Host thread only.
  bool started = false;
  bool saidOff = false;
  const KOVP2PPresenceSigner* signer = nullptr;  // the core's (its sink's), while started
  uint64_t lastSequence = 0;
  uint64_t publishedId = 0;
  std::thread reofferer;

  // The host thread's and the re-offering thread's, one at a time.
  std::mutex listenMutex;
  std::map<std::string, uint64_t> listening;  // name -> the node's listen token

  // Written on the host thread under the mutex, read under it elsewhere.
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool running = false;
  KOVP2PDiscoverySink* sink = nullptr;
  std::shared_ptr<OutcomeGate> gate;  // this run's
  std::set<std::string> names;
  // Guarded by the mutex.
  KOVP2PDhtClaims claims;
  std::map<std::string, std::set<uint64_t>> refused;  // name -> value ids traced
  std::set<std::string> conflictsSaid;  // names
  std::set<std::string> oldFormNoted;   // fingerprints
};

void KOVP2PDhtSource::State::Start(KOVP2PDiscoverySink& givenSink,
                                   const KOVP2PLocalAnnouncement& local) {
  if (started) return;
  if (dht.bootstrap.empty()) {
    if (!saidOff) KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: dht: no bootstrap address: DHT off");
    saidOff = true;
    return;
  }
  // The core's identity signs the records: none other, and no file is read here.
  const KOVP2PPresenceSigner& given = givenSink.Signer();
  if (!given.IsLoaded() || given.Fingerprint() != local.fingerprint) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dht: off: the core's identity cannot sign records");
    return;
  }
  signer = &given;
  KOVP2PDhtNodeConfig nodeConfig;
  nodeConfig.bindHost = dht.bindHost.empty() ? local.listenHost : dht.bindHost;
  nodeConfig.bindPort = dht.bindPort;
  nodeConfig.bootstrap = dht.bootstrap;
  nodeConfig.networkId = dht.networkId;
  nodeConfig.recordLifetime = dht.recordLifetime;
  nodeConfig.client = true;
  if (dht.reofferInterval.count() <= 0 || FAILED(node.Start(nodeConfig))) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dht: off: the node cannot start");
    signer = nullptr;
    return;
  }
  KOVRTCTrace::Trace(1, 1,
                     "KOVP2PNetwork: dht: node on %s, network %08x, joining through %zu node(s)",
                     KOVEscapedForTrace(node.BoundAddress().ToString()).c_str(),
                     static_cast<unsigned>(dht.networkId), dht.bootstrap.size());
  KOVP2PNetworkNotice bound;
  bound.kind = KOVP2PNetworkNotice::Kind::DhtNode;
  bound.source = "dht";
  bound.address = node.BoundAddress();
  givenSink.Notify(bound);
  {
    std::lock_guard<std::mutex> lock(mutex);
    running = true;
    sink = &givenSink;
    gate = std::make_shared<OutcomeGate>();
    gate->state = this;
    claims.Clear();
    refused.clear();
    conflictsSaid.clear();
  }
  started = true;
  Publish(local);
  ListenToInbox(local.fingerprint);
  for (const std::string& name : names) ListenTo(name);
  reofferer = std::thread([this] { Reoffer(); });
}

void KOVP2PDhtSource::State::Publish(const KOVP2PLocalAnnouncement& local) {
  if (!started) return;
  KOVP2PPresenceRecord record;
  record.userName = local.userName;
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Later than any record of an earlier run (the clock) and of this run (the counter).
  lastSequence = std::max(lastSequence + 1, static_cast<uint64_t>(now > 0 ? now : 0));
  record.sequence = lastSequence;
  signer->Stamp(record);
  std::vector<uint8_t> bytes;
  std::string error;
  if (!KOVP2PEncodePresenceRecord(record, *signer, bytes, &error)) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dht: cannot publish the record of \"%s\": %s",
                       KOVEscapedForTrace(localName).c_str(), error.c_str());
    return;
  }
  const uint64_t id = NewValueId();
  node.Publish(localName, id, std::move(bytes));
  if (publishedId) node.Withdraw(localName, publishedId);
  publishedId = id;
  KOVRTCTrace::Trace(1, 1,
                     "KOVP2PNetwork: dht: published the record of \"%s\": identity %s, sequence "
                     "%llu",
                     KOVEscapedForTrace(localName).c_str(),
                     KOVP2PPrintableFingerprint(record.fingerprint).c_str(),
                     static_cast<unsigned long long>(record.sequence));
}

void KOVP2PDhtSource::State::ListenTo(const std::string& name) {
  std::lock_guard<std::mutex> lock(listenMutex);
  listening[name] =
      node.Listen(name, [this, name](const std::vector<KOVP2PDhtNode::Value>& values,
                                     bool expired) { OnValues(name, values, expired); });
}

void KOVP2PDhtSource::State::ListenToInbox(const std::string& fingerprint) {
  node.ListenToInbox(fingerprint, [this](const std::vector<uint8_t>& sealed) {
    std::lock_guard<std::mutex> lock(mutex);
    if (running && sink) sink->SealedMessage(sealed);
  });
}

void KOVP2PDhtSource::State::SetNames(const std::vector<std::string>& given) {
  std::set<std::string> wanted;
  for (const std::string& name : given) {
    if (!name.empty() && name != localName) wanted.insert(name);
  }
  std::vector<std::string> added;
  std::vector<std::string> removed;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& name : names) {
      if (!wanted.count(name)) removed.push_back(name);
    }
    for (const std::string& name : wanted) {
      if (!names.count(name)) added.push_back(name);
    }
    names = wanted;
    for (const std::string& name : removed) {
      claims.Forget(name);
      refused.erase(name);
      conflictsSaid.erase(name);
    }
  }
  if (!started) return;
  {
    std::lock_guard<std::mutex> lock(listenMutex);
    for (const std::string& name : removed) {
      node.CancelListen(listening[name]);
      listening.erase(name);
    }
  }
  for (const std::string& name : added) ListenTo(name);
}

void KOVP2PDhtSource::State::Stop() {
  if (!started) return;
  std::shared_ptr<OutcomeGate> closing;
  {
    std::lock_guard<std::mutex> lock(mutex);
    running = false;
    sink = nullptr;
    closing.swap(gate);
  }
  {
    std::lock_guard<std::mutex> lock(closing->mutex);  // an outcome being told ends first
    closing->state = nullptr;
  }
  wake.notify_all();
  if (reofferer.joinable()) reofferer.join();
  node.Stop();  // no record handler runs after this
  started = false;
  listening.clear();  // the re-offering thread has ended
  publishedId = 0;
  signer = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  claims.Clear();
  refused.clear();
  conflictsSaid.clear();
}

void KOVP2PDhtSource::State::OfferLocked(KOVP2PDhtClaims::Claim& claim) {
  if (!sink) return;
  KOVP2PDiscoveredAddress offered;
  const std::vector<KOVP2PNetworkAddress>& addresses = claim.record.addresses;  // old form only
  if (!addresses.empty()) offered.address = addresses[claim.nextAddress++ % addresses.size()];
  offered.claimedName = claim.record.userName;
  offered.claimedFingerprint = claim.record.fingerprint;
  offered.certificateDer = claim.record.certificateDer;
  offered.source = "dht";
  offered.outcome = [gate = gate, name = claim.record.userName,
                     fingerprint = claim.record.fingerprint](KOVP2PClaimOutcome outcome) {
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (gate->state) gate->state->OnOutcome(name, fingerprint, outcome);
  };
  sink->OfferAddress(offered);
}

bool KOVP2PDhtSource::State::OfferableLocked(const std::string& name,
                                             const std::string& pinned) {
  const std::vector<std::string> claimants = claims.Conflict(name, pinned);
  if (claimants.empty()) {
    conflictsSaid.erase(name);
    return true;
  }
  if (conflictsSaid.insert(name).second) {
    KOVRTCTrace::Trace(1, 3,
                       "KOVP2PNetwork: dht: \"%s\" is claimed by %zu identities (%s), none of "
                       "them known for that name: connecting to none until one is trusted",
                       KOVEscapedForTrace(name).c_str(), claimants.size(),
                       PrintableFingerprints(claimants).c_str());
    KOVP2PNetworkNotice notice;
    notice.kind = KOVP2PNetworkNotice::Kind::NameConflict;
    notice.source = "dht";
    notice.name = name;
    notice.claimants = claimants;
    sink->Notify(notice);
  }
  return false;
}

KOVP2PFollowing KOVP2PDhtSource::State::FollowingLocked(const std::string& name,
                                                        const std::string& fingerprint) const {
  if (!running || !sink || !names.count(name)) return KOVP2PFollowing::NotFollowed;
  // With a pin, the core's judgement of the pin decides.
  if (!sink->PinnedFingerprint(name).empty()) return KOVP2PFollowing::Followed;
  // A first contact is met only once its record is found, alone under the name: an offer
  // that comes before any record waits for them (the rendezvous keeps it a while).
  const KOVP2PDhtClaims::ClaimsOfName* ofName = claims.ClaimsOf(name);
  if (!ofName || ofName->empty()) return KOVP2PFollowing::Unfound;
  return ofName->size() == 1 && ofName->count(fingerprint) ? KOVP2PFollowing::Followed
                                                           : KOVP2PFollowing::Contested;
}

void KOVP2PDhtSource::State::OnValues(const std::string& name,
                                      const std::vector<KOVP2PDhtNode::Value>& values,
                                      bool expired) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!running || !names.count(name)) return;
  if (expired) {
    for (const KOVP2PDhtNode::Value& value : values) {
      const std::string fingerprint = claims.Expire(name, value.id);
      if (fingerprint.empty()) continue;
      KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: dht: the record of \"%s\" (identity %s) expired",
                         KOVEscapedForTrace(name).c_str(),
                         KOVP2PPrintableFingerprint(fingerprint).c_str());
      wake.notify_all();  // a record turned away for room may come in now
    }
    return;
  }
  const std::string pinned = sink->PinnedFingerprint(name);
  std::vector<std::string> taken;
  for (const KOVP2PDhtNode::Value& value : values) {
    if (KOVP2PDhtClaims::Claim* claim = TakeLocked(name, value, pinned)) {
      claim->wait = claim->gaps.Next() - 1;  // this offer is the first: the next comes after 1
      taken.push_back(claim->record.fingerprint);
    }
  }
  if (taken.empty() || !OfferableLocked(name, pinned)) return;
  for (const std::string& fingerprint : taken) {
    if (KOVP2PDhtClaims::Claim* claim = claims.Held(name, fingerprint)) OfferLocked(*claim);
  }
}

KOVP2PDhtClaims::Claim* KOVP2PDhtSource::State::TakeLocked(const std::string& name,
                                                           const KOVP2PDhtNode::Value& value,
                                                           const std::string& pinned) {
  const std::string shownName = KOVEscapedForTrace(name);
  const std::vector<uint8_t>& bytes = value.bytes;
  const uint64_t valueId = value.id;
  std::set<uint64_t>& traced = refused[name];
  if (traced.count(valueId)) return nullptr;
  KOVP2PPresenceRecord record;
  const KOVP2PPresenceCheck check =
      KOVP2PJudgePresenceRecord(bytes.data(), bytes.size(), name, pinned, record);
  if (!check.ok()) {
    if (traced.size() >= kMaxRefusedRemembered) traced.clear();
    traced.insert(valueId);
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dht: ignored a record under the key of \"%s\": %s",
                       shownName.c_str(), check.reason.c_str());
    return nullptr;
  }
  const std::string fingerprint = record.fingerprint;
  KOVP2PDhtClaims::Claim* claim = nullptr;
  std::vector<std::string> gaveWay;
  const auto taken = claims.Take(name, std::move(record), valueId, pinned, &claim, &gaveWay);
  for (const std::string& other : gaveWay) {
    KOVRTCTrace::Trace(1, 1,
                       "KOVP2PNetwork: dht: the claim of identity %s to \"%s\" gave way to "
                       "identity %s, the one known for that name",
                       KOVP2PPrintableFingerprint(other).c_str(), shownName.c_str(),
                       KOVP2PPrintableFingerprint(fingerprint).c_str());
  }
  if (taken == KOVP2PDhtClaims::Taken::Full) {
    KOVRTCTrace::Trace(1, 3,
                       "KOVP2PNetwork: dht: ignored a record under the key of \"%s\": %zu other "
                       "identities already claim that name (heard again once one of them goes)",
                       shownName.c_str(), kKOVP2PDhtMaxClaimsPerName);
  }
  if (!claim) return nullptr;
  const KOVP2PPresenceRecord& kept = claim->record;
  KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: dht: record of \"%s\": identity %s, sequence %llu%s%s",
                     shownName.c_str(), KOVP2PPrintableFingerprint(kept.fingerprint).c_str(),
                     static_cast<unsigned long long>(kept.sequence),
                     kept.addresses.empty() ? "" : ", old form, at ",
                     Joined(kept.addresses).c_str());
  if (!kept.addresses.empty() && !oldFormNoted.count(kept.fingerprint)) {
    if (oldFormNoted.size() >= kMaxOldFormNoted) oldFormNoted.clear();
    oldFormNoted.insert(kept.fingerprint);
    KOVRTCTrace::Trace(1, 2,
                       "KOVP2PNetwork: dht: \"%s\" (identity %s) runs an older version that "
                       "publishes its address for anyone to see; it is reached there",
                       shownName.c_str(), KOVP2PPrintableFingerprint(kept.fingerprint).c_str());
    KOVP2PNetworkNotice notice;
    notice.kind = KOVP2PNetworkNotice::Kind::OldFormRecord;
    notice.source = "dht";
    notice.name = name;
    notice.fingerprint = kept.fingerprint;
    sink->Notify(notice);
  }
  return claim;
}

void KOVP2PDhtSource::State::OnOutcome(const std::string& name, const std::string& fingerprint,
                                       KOVP2PClaimOutcome outcome) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!running || !names.count(name)) return;
  // Only a disproved claim changes anything: which identity stands for a name is the rule of
  // KOVP2PDhtClaims.h, not what connections show.
  if (outcome != KOVP2PClaimOutcome::Disproved) return;
  if (const uint64_t valueId = claims.Disproved(name, fingerprint)) {
    std::set<uint64_t>& traced = refused[name];
    if (traced.size() >= kMaxRefusedRemembered) traced.clear();
    traced.insert(valueId);
    KOVRTCTrace::Trace(1, 1,
                       "KOVP2PNetwork: dht: dropped the claim of identity %s to \"%s\": its "
                       "connection did not prove it",
                       KOVP2PPrintableFingerprint(fingerprint).c_str(),
                       KOVEscapedForTrace(name).c_str());
  }
  wake.notify_all();  // a record turned away for room may come in now
}

void KOVP2PDhtSource::State::HearAgain(const std::string& name) {
  std::lock_guard<std::mutex> lock(listenMutex);
  auto held = listening.find(name);
  if (held == listening.end()) return;  // followed no more
  node.CancelListen(held->second);
  held->second =
      node.Listen(name, [this, name](const std::vector<KOVP2PDhtNode::Value>& values,
                                     bool expired) { OnValues(name, values, expired); });
}

void KOVP2PDhtSource::State::Reoffer() {
  std::unique_lock<std::mutex> lock(mutex);
  auto nextRound = std::chrono::steady_clock::now() + dht.reofferInterval;
  while (running) {
    std::vector<std::string> hearAgain;
    wake.wait_until(lock, nextRound, [&] {
      hearAgain = claims.NamesToHearAgain();
      return !running || !hearAgain.empty();
    });
    if (!running) break;
    if (!hearAgain.empty()) {
      lock.unlock();  // the node calls no handler of ours from inside these
      for (const std::string& name : hearAgain) HearAgain(name);
      lock.lock();
      continue;
    }
    nextRound = std::chrono::steady_clock::now() + dht.reofferInterval;
    for (const std::string& name : claims.Names()) {
      const std::string pinned = sink->PinnedFingerprint(name);
      if (!pinned.empty()) {
        // Accepted before the name was pinned, to someone else since.
        for (const std::string& other : claims.KeepOnly(name, pinned)) {
          KOVRTCTrace::Trace(1, 3,
                             "KOVP2PNetwork: dht: ignored the record of \"%s\": identity %s is "
                             "not the one known for that name (%s)",
                             KOVEscapedForTrace(name).c_str(),
                             KOVP2PPrintableFingerprint(other).c_str(),
                             KOVP2PPrintableFingerprint(pinned).c_str());
        }
      }
      KOVP2PDhtClaims::ClaimsOfName* ofName = claims.ClaimsOf(name);
      if (!ofName || !OfferableLocked(name, pinned)) continue;
      for (auto& [fingerprint, claim] : *ofName) {
        if (!pinned.empty()) {
          claim.gaps.Reset();  // proven: offered at every interval
          claim.wait = 0;
        } else if (claim.wait > 0) {
          --claim.wait;
          continue;
        } else {
          claim.wait = claim.gaps.Next() - 1;
        }
        OfferLocked(claim);
      }
    }
  }
}

// --- The source.

KOVP2PDhtSource::KOVP2PDhtSource(const std::string& localName, const KOVP2PDhtConfig& dht)
    : state_(std::make_unique<State>(localName, dht)) {}

KOVP2PDhtSource::~KOVP2PDhtSource() { state_->Stop(); }

void KOVP2PDhtSource::Start(KOVP2PDiscoverySink& sink, const KOVP2PLocalAnnouncement& local) {
  state_->Start(sink, local);
}

void KOVP2PDhtSource::LocalStatusChanged(const KOVP2PLocalAnnouncement& local) { (void)local; }

void KOVP2PDhtSource::Stop() { state_->Stop(); }

bool KOVP2PDhtSource::PostSealed(const std::string& fingerprint, std::vector<uint8_t> sealed) {
  state_->node.PostToInbox(fingerprint, std::move(sealed));
  return true;
}

KOVP2PFollowing KOVP2PDhtSource::Following(const std::string& name,
                                           const std::string& fingerprint) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->FollowingLocked(name, fingerprint);
}

void KOVP2PDhtSource::SetNamesOfInterest(const std::vector<std::string>& names) {
  state_->SetNames(names);
}

std::vector<std::string> KOVP2PDhtSource::NamesOfInterest() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return std::vector<std::string>(state_->names.begin(), state_->names.end());
}

bool KOVP2PDhtSource::IsRunning() const { return state_->started; }

KOVP2PNetworkAddress KOVP2PDhtSource::BoundAddress() const { return state_->node.BoundAddress(); }
