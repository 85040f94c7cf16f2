// The networked P2P core: one local peer (a KOVIP2PPeer) whose peers are other processes,
// reached with mutually authenticated TLS 1.3 over TCP (or another transport it is given).
// The module sees the same peer operations and the same notification classes as with the
// in-process core.
//
// The facade of the networked core's layers, each a folder (lowest first; a layer includes
// only those below it): Transport (the byte-stream seam, TCP, TLS over any stream, dialers
// and listeners, the backoff schedule, the interface walk), Protocol (frames, fields, the
// handshake and trust decisions), Identity (key and certificate, known peers), Peers (a
// connection, the table of agreed peers, delivery to the host's thread, notices) and
// Discovery (the seam for sources, DNS-SD, the DHT and its records).
//
// How a host drives it:
//   KOVP2PNetworkConfig config;  config.userName = "alice";  config.storageDirectory = dir;
//   config.listenHost = "127.0.0.1";  config.listenPort = 0;  config.peers = {"127.0.0.1:7001"};
//   KOVP2PNetworkCore core(config);
//   core.PrepareIdentity();            // optional: to print PrintableFingerprint() early
//   core.InstallAsLocalPeer();         // the module's GetLocalPeer() now hands out this peer
//   ... the module's Login calls Initialize(): the core listens, dials, announces ...
//   loop: poll(core.WakeFd()) readable -> core.DeliverPending(); core.TakeNotices()
//   (show each KOVP2PNetworkNotice as you like: kovrtc-host makes lines and log records)
//   with config.hostAcknowledges: once what DeliverPending handed is kept -> core.Acknowledge()
//
// Threading contract. The core runs one network thread of its own, which reads, writes,
// dials, accepts and queues; it never calls a subscriber or a discovery source. Every
// other method, every KOVIP2PPeer operation of the local peer, DeliverPending and
// TakeNotices belong to one thread, the host's (the thread that calls DeliverPending).
// Subscribers are only ever called from inside DeliverPending on that thread, one
// notification at a time, and may call the local peer's operations (Stop and Initialize
// included) from there. Destroy the core on that thread, never from inside a subscriber.
//
// Ownership. The core is a plain object owned by whoever constructs it. It creates the
// local peer (reference counted; the core holds one reference) and the peer owns the
// notifier. A holder who AddRef'd the peer may keep it past the core: its operations then
// answer E_FAIL (getters answer 0, empty, the name and the notifier as before).
//
// What the module sees:
//   - Initialize binds the listening address (a failure is E_FAIL with an error trace, and
//     nothing runs), loads or creates the identity, reads the known-peers file and the peers
//     file, starts dialing, and queues the local peer's birth. Called while up: S_OK. A local
//     name that is not one a person can read (KOVP2PPeerName.h) is E_FAIL with an error
//     trace saying why, before any file is touched (PrepareIdentity too). The files are
//     named in KOVP2PUserFiles.h; a damaged known-peers file is set aside
//     (KOVP2PKnownPeers.h), which never stops the start.
//   - A remote peer is born once its connection is authenticated (TLS 1.3, a self-signed
//     certificate naming the user; the hello must name the same user; the known-peers file
//     pins the name to the certificate's fingerprint, on disk before it counts) and agreed:
//     its birth, then its status
//     change unless its status is 0 with an empty description. Each status frame is a status
//     change; goodbye, a reset or missed heartbeats are its death. A peer that comes back is
//     born again; one that restarted while its connection looked alive dies and is born
//     again at once. Everything a peer sends is published under the name its connection
//     authenticated, never a name carried in a frame.
//   - ChangeStatus sends the status to every connected peer, tells the discovery sources and
//     queues the local status change (also while down: the next hello carries it);
//     E_INVALIDARG for a description longer than 4,096 bytes of UTF-8, what a peer refuses
//     (KOVP2PNetworkLimits.h). GetPeerNames and
//     GetPeerStatus answer from the connected peers (none while down).
//   - SendToPeer: E_FAIL while down or when the recipient is not connected or its send queue
//     is full; E_INVALIDARG for a negative count, null bytes with a positive count, a type
//     that is not valid text or longer than 1,024 bytes of UTF-8, or a frame over
//     maxFrameBodyBytes; else S_OK, in order. To a peer of protocol version 2, a message
//     answered S_OK reaches it once, also across a lost connection or its restart, or is
//     reported: a peer that goes with messages it has not acknowledged has them sent again,
//     in order, when it is back within resendWindow (the count is a notice when it goes),
//     and whatever cannot reach it (its window ran out, the local peer stopped with it
//     unacknowledged) is a notice and an error trace (KOVP2PNetworkEngine.h). Unacknowledged
//     messages count against the send queue's bounds of their peer, and against
//     maxUnacknowledgedBytes in all, until acknowledged.
//   - OpenPeerSession / ClosePeerSession reach the other side as a KOVP2PSessionNotif with
//     eventCode kKOVP2PSessionOpened / kKOVP2PSessionClosed and sessionType '0' + type for
//     types 0..9 ('?' for others). E_FAIL for a peer not connected.
//   - Stop says goodbye to every peer, closes everything (no deaths are queued: the local
//     close notification says it all) and queues the local close notification. S_OK, also
//     when already down (the close is queued then too, as the in-process core does).
//     Initialize after Stop starts again: a new run, with a new listening socket.
//   - What the person at the host should see comes as typed notices (KOVP2PNetworkNotice):
//     where it listens once up, that it stopped, refusals (a name pinned to another
//     identity, a name not listed in strict mode, a discovery claim not proven, strangers
//     beyond the bounds of the known peers; and, from a peer of version 2, that it refused
//     this one and why), messages kept for a peer gone, and messages that will not reach
//     theirs, each of those beside its error trace, which is marked as one a notice tells
//     (KOVP2PTracingANotice); and what its discovery sources say. TakeNotices.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkDiscovery.h"
#include "KOVIP2PPeer.h"
#include "KOVNotification.h"
#include "KOVP2PNetworkConfig.h"
#include "KOVP2PNetwork_export.h"
#include "Peers/KOVP2PNetworkNotice.h"
#include "Peers/KOVP2PNetworkNotifications.h"

class KOVP2PNetworkEngine;
class KOVP2PNetworkLocalPeer;
class KOVP2PNetworkQueue;
class KOVP2PReceipts;
class KOVP2PTransport;

class KOVP2PNETWORK_EXPORT KOVP2PNetworkCore {
 public:
  // Same bound as the in-process core: at most this many notifications queued during one
  // DeliverPending() call are delivered by it; the rest wait for the next call.
  static constexpr int kMaxQueuedDuringDelivery = 1000;

  // The local peer is named config.userName and publishes through `notifier` (the core adds
  // its own reference; null: a new plain KOVNotifier). It listens and dials through
  // `transport` (shared with whoever else uses it; null: TCP). Nothing runs until Initialize.
  explicit KOVP2PNetworkCore(const KOVP2PNetworkConfig& config, KOVNotifier* notifier = nullptr,
                             std::shared_ptr<KOVP2PTransport> transport = nullptr);
  // Stops (as Stop, without queueing anything), uninstalls the local peer if installed,
  // releases undelivered notifications and detaches the local peer.
  ~KOVP2PNetworkCore();
  KOVP2PNetworkCore(const KOVP2PNetworkCore&) = delete;
  KOVP2PNetworkCore& operator=(const KOVP2PNetworkCore&) = delete;

  // The local peer and its notifier, borrowed (no reference added).
  KOVIP2PPeer* LocalPeer() const;
  KOVNotifier* Notifier() const;
  // Makes KOVIP2PPeerFactory::GetLocalPeer() hand out this core's peer.
  void InstallAsLocalPeer();
  bool IsInstalled() const;
  // True between a successful Initialize and the next Stop.
  bool IsUp() const;
  // Loads or creates the identity now (Initialize does it too). S_OK or E_FAIL (traced),
  // also for a local name that is not one a person can read.
  HRESULT PrepareIdentity();
  // The local identity: full lower-case hex and the short form for people; empty before
  // the identity is loaded.
  std::string Fingerprint() const;
  std::string PrintableFingerprint() const;
  // Pins `name` (UTF-8) to the identity `fingerprint` (as KOVP2PParseFingerprint reads it),
  // replacing any pin of that name: the person's answer to a name conflict
  // (KOVP2PNetworkDht.h). It holds at once: for the connections (one of another identity
  // under that name ends, refused, and dies for the host), for the discovery sources (the
  // DHT source offers that identity at its next round), and the known-peers file is
  // rewritten; while down, that file is read first (Initialize reads it again). E_INVALIDARG
  // for a fingerprint of another form or an empty name; E_FAIL when the file cannot be read
  // or written (traced). Host thread.
  HRESULT Trust(const std::string& name, const std::string& fingerprint);
  // The port the listener is bound to while up; 0 while down.
  uint16_t BoundPort() const;

  // A descriptor that is readable while notifications or notices wait (an eventfd). The host
  // polls it, then calls DeliverPending and TakeNotices (each makes it unreadable again
  // unless something still waits; a host that never takes notices would find it readable
  // for ever). Owned by the core; valid for the core's lifetime.
  int WakeFd() const;
  // Publishes queued notifications through the notifier, oldest first; returns how many.
  // A call made while another is delivering (from a subscriber) delivers nothing and
  // returns 0. Unless config.hostAcknowledges, it ends with Acknowledge().
  int DeliverPending();
  // Tells the senders that every message DeliverPending has handed the host so far is kept:
  // they forget them (KOVP2PReceipts.h). A host that writes what it is handed in batches (an
  // event log) calls it once the batch is written, so that a host killed meanwhile is sent
  // those messages again rather than losing them; with config.hostAcknowledges, only this
  // call acknowledges. Any time on the host's thread, also while down (the senders are told
  // when they are back).
  void Acknowledge();
  // Notifications waiting.
  int Pending() const;
  // The notices queued since the last call, oldest first.
  std::vector<KOVP2PNetworkNotice> TakeNotices();

  // Adds a discovery source (before or while up; started at the next Initialize or at once
  // when up). The core keeps a shared reference until it is destroyed.
  void AddDiscoverySource(std::shared_ptr<KOVP2PDiscoverySource> source);
  // The sink discovery sources and the host hand addresses to (lives as long as the core).
  KOVP2PDiscoverySink& DiscoverySink();

  // Connections that are open, in any state, and those agreed with a peer (one per peer).
  // For tests and diagnostics.
  size_t OpenConnectionCount() const;
  size_t AgreedConnectionCount() const;

 private:
  friend class KOVP2PNetworkLocalPeer;
  class Sink;

  HRESULT PeerInitialize();
  HRESULT PeerChangeStatus(int status, const KOVUnicodeString& description);
  HRESULT PeerSendToPeer(const KOVUnicodeString& recipient, char kind, const KOVUnicodeString& type,
                         const unsigned char* bytes, int count);
  HRESULT PeerSession(bool open, const KOVUnicodeString& peerName, int sessionType);
  HRESULT PeerGetPeerNames(KOVListValKOVUnicodeString& out);
  HRESULT PeerGetPeerStatus(const KOVUnicodeString& name, int& status,
                            KOVUnicodeString& description);
  int PeerGetMyStatus() const;
  KOVUnicodeString PeerGetMyStatusDescription() const;
  HRESULT PeerStop();
  void StopEngine();
  KOVP2PLocalAnnouncement Announcement() const;
  std::string KnownPeersPath() const;
  // Where the core listens on `port`, as a notice of `kind` (Listening, Stopped).
  KOVP2PNetworkNotice ListeningNotice(KOVP2PNetworkNotice::Kind kind, uint16_t port) const;

  KOVP2PNetworkConfig config_;
  std::shared_ptr<KOVP2PTransport> transport_;
  KOVP2PNetworkLocalPeer* peer_;  // one reference
  std::string name_;              // the local peer's name (it never changes), UTF-8
  std::unique_ptr<KOVP2PNetworkQueue> queue_;
  std::unique_ptr<KOVP2PReceipts> receipts_;  // for the core's life: across its runs
  struct Identity;
  std::unique_ptr<Identity> identity_;
  std::unique_ptr<Sink> sink_;                   // refers to the queue and the identity
  std::shared_ptr<KOVP2PNetworkEngine> engine_;  // while up
  std::vector<std::shared_ptr<KOVP2PDiscoverySource>> sources_;
  int myStatus_ = 0;
  KOVUnicodeString myDescription_;
  bool delivering_ = false;
};
