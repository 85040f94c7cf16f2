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

}  // namespace

struct KOVP2PDhtSource::State {
  State(std::string local, const KOVP2PDhtConfig& dhtConfig)
      : localName(std::move(local)), dht(dhtConfig) {}

  void Start(KOVP2PDiscoverySink& sink, const KOVP2PLocalAnnouncement& local);
  void Stop();
  void Publish(const KOVP2PLocalAnnouncement& local);
  bool Advertised(const KOVP2PLocalAnnouncement& local);
  void SetNames(const std::vector<std::string>& wanted);
  void ListenTo(const std::string& name);
  // The local identity's inbox: what arrives goes to the sink as it came.
  void ListenToInbox(const std::string& fingerprint);
  // On the node's thread.
  void OnValue(const std::string& name, const std::vector<uint8_t>& bytes, uint64_t valueId,
               bool expired);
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

  const std::string localName;
  const KOVP2PDhtConfig dht;
  KOVP2PDhtNode node;

  // Host thread only.
  bool started = false;
  bool saidOff = false;
  const KOVP2PPresenceSigner* signer = nullptr;  // the core's (its sink's), while started
  std::vector<KOVP2PNetworkAddress> advertised;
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
  if (!Advertised(local)) {
    signer = nullptr;
    return;
  }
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
  }
  started = true;
  Publish(local);
  ListenToInbox(local.fingerprint);
  for (const std::string& name : names) ListenTo(name);
  reofferer = std::thread([this] { Reoffer(); });
}

bool KOVP2PDhtSource::State::Advertised(const KOVP2PLocalAnnouncement& local) {
  advertised.clear();
  for (const std::string& text : dht.advertise) {
    KOVP2PNetworkAddress address;
    if (!KOVP2PParseAddress(text, address) || address.host.empty()) {
      KOVRTCTrace::Trace(1, 3,
                         "KOVP2PNetwork: dht: off: address to publish \"%s\" is not HOST:PORT",
                         KOVEscapedForTrace(text).c_str());
      return false;
    }
    advertised.push_back(address);
  }
  if (advertised.size() > kKOVP2PPresenceMaxAddresses) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dht: off: at most %zu addresses can be published",
                       kKOVP2PPresenceMaxAddresses);
    return false;
  }
  if (advertised.empty()) {
    advertised = KOVP2PReachableAddresses(local.listenHost, local.listenPort,
                                          kKOVP2PPresenceMaxAddresses);
  }
  if (advertised.empty()) {
    KOVRTCTrace::Trace(1, 3,
                       "KOVP2PNetwork: dht: no address of this machine to publish; others are "
                       "found, but cannot find this peer");
  }
  return true;
}

void KOVP2PDhtSource::State::Publish(const KOVP2PLocalAnnouncement& local) {
  if (!started || advertised.empty()) return;
  KOVP2PPresenceRecord record;
  record.userName = local.userName;
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Later than any record of an earlier run (the clock) and of this run (the counter).
  lastSequence = std::max(lastSequence + 1, static_cast<uint64_t>(now > 0 ? now : 0));
  record.sequence = lastSequence;
  record.protocolVersion = local.protocolVersion;
  record.status = local.status;
  record.description = KOVCutUtf8(local.description, kKOVP2PPresenceMaxDescriptionBytes);
  record.addresses = advertised;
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
                     "KOVP2PNetwork: dht: published the record of \"%s\": status %d, sequence "
                     "%llu, at %s",
                     KOVEscapedForTrace(localName).c_str(), static_cast<int>(record.status),
                     static_cast<unsigned long long>(record.sequence),
                     Joined(record.addresses).c_str());
}

void KOVP2PDhtSource::State::ListenTo(const std::string& name) {
  std::lock_guard<std::mutex> lock(listenMutex);
  listening[name] =
      node.Listen(name, [this, name](const std::vector<uint8_t>& bytes, uint64_t id, bool expired) {
        OnValue(name, bytes, id, expired);
      });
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
}

void KOVP2PDhtSource::State::OfferLocked(KOVP2PDhtClaims::Claim& claim) {
  if (!sink || claim.record.addresses.empty()) return;
  KOVP2PDiscoveredAddress offered;
  offered.address = claim.record.addresses[claim.nextAddress++ % claim.record.addresses.size()];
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

void KOVP2PDhtSource::State::OnValue(const std::string& name, const std::vector<uint8_t>& bytes,
                                     uint64_t valueId, bool expired) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!running || !names.count(name)) return;
  const std::string shownName = KOVEscapedForTrace(name);
  if (expired) {
    const std::string fingerprint = claims.Expire(name, valueId);
    if (!fingerprint.empty()) {
      KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: dht: the record of \"%s\" (identity %s) expired",
                         shownName.c_str(), KOVP2PPrintableFingerprint(fingerprint).c_str());
      wake.notify_all();  // a record turned away for room may come in now
    }
    return;
  }
  std::set<uint64_t>& traced = refused[name];
  if (traced.count(valueId)) return;
  const std::string pinned = sink->PinnedFingerprint(name);
  KOVP2PPresenceRecord record;
  const KOVP2PPresenceCheck check =
      KOVP2PJudgePresenceRecord(bytes.data(), bytes.size(), name, pinned, record);
  if (!check.ok()) {
    if (traced.size() >= kMaxRefusedRemembered) traced.clear();
    traced.insert(valueId);
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dht: ignored a record under the key of \"%s\": %s",
                       shownName.c_str(), check.reason.c_str());
    return;
  }
  const std::string fingerprint = record.fingerprint;
  KOVP2PDhtClaims::Claim* claim = nullptr;
  std::vector<std::string> gaveWay;
  const auto taken = claims.Take(name, std::move(record), valueId, pinned, &claim, &gaveWay);
  for (const std::string& other : gaveWay) {
    KOVRTCTrace::Trace(
        1, 1,
        "KOVP2PNetwork: dht: the claim of identity %s to \"%s\" gave way to "
        "identity %s (%s)",
        KOVP2PPrintableFingerprint(other).c_str(), shownName.c_str(),
        KOVP2PPrintableFingerprint(fingerprint).c_str(),
        fingerprint == pinned ? "the one known for that name" : "its connection could not be made");
  }
  if (taken == KOVP2PDhtClaims::Taken::Full) {
    KOVRTCTrace::Trace(1, 3,
                       "KOVP2PNetwork: dht: ignored a record under the key of \"%s\": %zu other "
                       "identities already claim that name (heard again once one gives way)",
                       shownName.c_str(), kKOVP2PDhtMaxClaimsPerName);
  }
  if (!claim) return;
  const KOVP2PPresenceRecord& kept = claim->record;
  KOVRTCTrace::Trace(1, 1,
                     "KOVP2PNetwork: dht: record of \"%s\": identity %s, status %d, sequence %llu, "
                     "at %s",
                     shownName.c_str(), KOVP2PPrintableFingerprint(kept.fingerprint).c_str(),
                     static_cast<int>(kept.status), static_cast<unsigned long long>(kept.sequence),
                     Joined(kept.addresses).c_str());
  claim->wait = claim->gaps.Next() - 1;  // this offer is the first: the next comes after 1
  OfferLocked(*claim);
}

void KOVP2PDhtSource::State::OnOutcome(const std::string& name, const std::string& fingerprint,
                                       KOVP2PClaimOutcome outcome) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!running || !names.count(name)) return;
  switch (outcome) {
    case KOVP2PClaimOutcome::Proven:
      claims.Proven(name, fingerprint);
      return;
    case KOVP2PClaimOutcome::Unreachable:
      claims.Unreachable(name, fingerprint);
      break;
    case KOVP2PClaimOutcome::Disproved:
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
      break;
  }
  wake.notify_all();  // a record turned away for room may come in now
}

void KOVP2PDhtSource::State::HearAgain(const std::string& name) {
  std::lock_guard<std::mutex> lock(listenMutex);
  auto held = listening.find(name);
  if (held == listening.end()) return;  // followed no more
  node.CancelListen(held->second);
  held->second =
      node.Listen(name, [this, name](const std::vector<uint8_t>& bytes, uint64_t id, bool expired) {
        OnValue(name, bytes, id, expired);
      });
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
      if (!ofName) continue;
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

void KOVP2PDhtSource::LocalStatusChanged(const KOVP2PLocalAnnouncement& local) {
  state_->Publish(local);
}

void KOVP2PDhtSource::Stop() { state_->Stop(); }

bool KOVP2PDhtSource::PostSealed(const std::string& fingerprint, std::vector<uint8_t> sealed) {
  state_->node.PostToInbox(fingerprint, std::move(sealed));
  return true;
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
