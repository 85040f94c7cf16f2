// The networked P2P core (KOVP2PNetworkCore) behind KOVHostCore: its peers are other
// processes, on this machine or others, reached over TLS. It has no simulated peers, so the
// command layer refuses the peer-... commands on it.
//
// What it tells the person at the host (TakeNotices), each a "network" record of the log:
//   "identity"   at Start: the fingerprint of the local identity (never any key material)
//   "setup"      at Start: where it will listen, whom it will dial, whether it asks the
//                router for a port mapping ("port_mapping": the mode, or "off" when it will
//                not ask: off, or an address that needs none)
// then, as the core and its sources report them (NetworkNotices.h): "listening" once the
// local peer is up (port 0 resolved), "stopped" once it is down again, "refused" for a
// connection refused for its name, "refused-by" for a peer that refused this one,
// "unacknowledged" for messages kept for a peer gone, "undelivered" for messages that will
// not reach theirs, "discovery" for what the DNS-SD source says, "dht-node" for where the
// DHT source's node is bound, "mapping" for the router's port mapping, "connected" for the
// way each connection went, "no-way-through" for a peer no way reached; and, with the DHT
// source (UseDht):
//   "dht"          at Start: whom its node joins through, or "no bootstrap address: DHT off"
//   "dht-follows"  each time the names the DHT source follows change (Follow), and after
//                  the buddy list asked for at login
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkDht.h"
#include "Discovery/KOVP2PNetworkDnsSd.h"
#include "FollowedNames.h"
#include "HostCore.h"
#include "KOVIRTCClientEx.h"
#include "KOVP2PNetworkCore.h"
#include "NetworkOptions.h"

class KOVHostNetworkCore : public KOVHostCore {
 public:
  // Nothing runs until the client's Login initializes the local peer.
  explicit KOVHostNetworkCore(const KOVP2PNetworkConfig& config);
  // Stops the core (a goodbye to every peer) and uninstalls its peer; release the client
  // first (it holds the peer and is subscribed to the core's notifier).
  ~KOVHostNetworkCore() override;

  // Loads or creates the identity in the storage directory now, so that its fingerprint is
  // shown before login, and queues the "identity" and "setup" notices. False when the
  // identity cannot be used (the core has traced why); the core must not be used then.
  bool Start();

  std::string Description() const override { return "the networked core"; }
  std::string LocalName() const override { return config_.userName; }
  void Install() override { core_.InstallAsLocalPeer(); }
  int DeliverPending() override { return core_.DeliverPending(); }
  // The core acknowledges to its peers only from here (the configuration's hostAcknowledges).
  void Acknowledge() override { core_.Acknowledge(); }
  void Stop() override { core_.LocalPeer()->Stop(); }
  // Readable while the core has something queued: notifications, or notices of its own or
  // of its sources.
  int WakeDescriptor() const override { return core_.WakeFd(); }
  std::vector<KOVHostCoreNotice> TakeNotices() override;
  HRESULT Trust(const std::string& name, const std::string& fingerprint) override {
    return core_.Trust(name, fingerprint);
  }

  // True while this thread writes an error trace of the core that it also hands over as a
  // "refused" notice (KOVP2PTracingANotice): the notice is the line people see, so the trace
  // need not be shown again. Any thread, from inside a trace sink.
  static bool TraceShownAsNotice();

  // The core itself, for what only it offers (discovery sources, counts).
  KOVP2PNetworkCore& Core() { return core_; }
  // Adds LAN discovery through DNS-SD to the core (before Start, so that the setup line
  // says so); what it says comes as "discovery" notices.
  void UseDiscovery(std::shared_ptr<KOVP2PNetworkDnsSd> source);

  // Adds the DHT discovery source made from `dht` (off, and said so at Start, without a
  // bootstrap address). Call before Start, once.
  void UseDht(const KOVP2PDhtConfig& dht);
  // With the DHT on: follows `client`'s buddy list and watch lists through its events and
  // hands their users to the DHT source, and once the client reports the local peer up, asks
  // it for the stored buddy list (RequestBuddyList, whose event prints as any event), which
  // no event tells at login. Null ends the following; call it before the client goes.
  void Follow(KOVIRTCClientEx* client);
  // The DHT source, or null without UseDht.
  KOVP2PDhtSource* Dht() const { return dht_.get(); }

 private:
  // The address as people and the log write it: the listening host and the bound port.
  std::string ListeningAddress(uint16_t port) const;

  void TellFollowed(const std::vector<std::string>& names);

  const KOVP2PNetworkConfig config_;
  KOVP2PNetworkCore core_;
  bool discovery_ = false;  // false: --no-discovery
  std::vector<KOVHostCoreNotice> waiting_;

  KOVP2PDhtConfig dhtConfig_;
  std::shared_ptr<KOVP2PDhtSource> dht_;
  std::unique_ptr<KOVHostFollowedNames> followed_;
  KOVIRTCClientEx* client_ = nullptr;  // borrowed while followed
  bool askBuddyList_ = false;          // the client logged in: ask at the next look
  std::optional<std::string> toldFollowed_;  // the names last said in "DHT: follows"; none yet
};

// The one place where kovrtc-host makes its networked core from its options: the
// configuration (KOVHostNetworkConfig) and the core, with whatever it is given beside them
// (discovery sources go here: the DHT source, KOVHostDhtConfig). `storageDirectory` is where the
// buddy lists live; the identity and the known-peers file go there too. Call Start on the result.
std::unique_ptr<KOVHostNetworkCore> KOVHostMakeNetworkCore(const KOVHostNetworkOptions& options,
                                                           const std::string& user,
                                                           const std::string& storageDirectory);
