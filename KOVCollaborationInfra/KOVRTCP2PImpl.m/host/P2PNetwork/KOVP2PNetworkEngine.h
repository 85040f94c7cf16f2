// The network half of a running core, made by Initialize and ended by Stop: the TLS
// context, the listener, the dialers, the open connections and the table of agreed peers.
// Internal to the library.
//
// Protocol. Both ends of a new connection run TLS 1.3 with a certificate each, then send a
// hello (protocol version, run instance, name, status, description). A hello whose name is
// not one a person can read (KOVP2PPeerName.h) or not the one its certificate names, a name
// pinned to another identity, a strict-mode name not listed, a stranger beyond the bounds
// of the known peers, or a protocol version not spoken is refused (goodbye "refused", error
// trace, and a notice where a person should know; the strangers' at most once an interval).
// An accepted hello waits until its pin is on disk (Pinning: the known peers' writer
// thread says when, and the network thread goes on meanwhile), so that nothing is agreed
// on a pin a crash could still take back. Of the two peers, the one whose certificate
// fingerprint is smaller (as hex text) decides which connection they use: it offers the
// first introduced connection of the other's run a welcome (with its current status), and
// refuses any further one of the same run with goodbye "duplicate" while that one is
// welcomed or agreed. The other peer, which has accepted the decider's hello by then, agrees
// when the welcome arrives and answers with a welcome of its own (with its status as it is
// then); the deciding peer agrees when that answer arrives. So each side publishes a birth
// only for a peer that both sides accepted: a deciding peer whose hello the other side
// refuses (its pin, strict mode) sees a goodbye "refused" and never a birth. A welcomed
// connection of a new run of the same identity replaces the one welcomed before it, and once
// agreed the agreed one of the old run (the peer restarted: its death, then its birth).
// Status, messages and sessions flow only on agreed connections, so two peers that connect
// to each other at once end with one connection, the same on both sides, and no frame is
// ever sent on a connection that the other side drops. A refusal on a connection of version
// 2 says why in its goodbye, which the refused side hands its host as a notice.
//
// Delivery (version 2; a connection of version 1 goes on without any of it): messages carry
// sequence numbers, the receiving side acknowledges what its host has kept
// (KOVP2PReceipts.h), and the sending side keeps what is not acknowledged (KOVP2POutbox.h).
// A peer that goes with messages unacknowledged has them kept for the configuration's
// resendWindow (a notice says how many); back within it with the same identity, it is sent
// them again, first and in order, and drops what it had already; otherwise, and for what is
// still unacknowledged when the engine stops, a notice and an error trace say how many will
// not reach it. Stop first waits, within the stop grace, for the agreed peers to acknowledge
// what they were sent.
//
// Transport: the engine listens and dials through the transport it is given (TCP unless the
// core was given another); every connection runs TLS over whatever stream that produced,
// the ICE streams of its rendezvous (Discovery/KOVP2PRendezvous.h) too. Each agreed
// connection's way (direct, mapped, ice-direct, relay) and address family is a notice.
//
// Rendezvous: when the core has discovery sources, a found peer that comes with its
// certificate is also offered a connection through the sources that carry sealed messages,
// and offers and answers that arrive are judged and acted on; the addresses offered are those
// the listener is reached at and the router's mapping of it.
//
// Slots. Connections accepted and not agreed yet are bounded in all and per source address;
// a new one always gets in, and the one idle longest makes room for it (one that never sent
// a byte before one that did), so that silent connections cannot keep a peer out. Agreed
// peers are bounded too (maxAgreedConnections, below the process's descriptor limit, which
// Prepare raises to its hard maximum): a hello beyond the bound is refused, so that the
// descriptors left serve the listener, the dials and the host's files. These refusals, and
// whatever else a stranger can make the core say again and again, are traced once per kind
// and source per interval (KOVP2PTraceLimiter).
//
// Time. One timer ticks four times a heartbeat interval for every connection at once: each
// tick judges each connection (silence, the pace of a frame under way, a stalled write:
// KOVP2PNetworkConnection.h), and every fourth sends the heartbeats. So a silent peer dies
// within heartbeatInterval x heartbeatMisses plus one tick.
//
// Threading: one network thread ("kovp2p-network") runs the io_context. While traffic flows
// (frames other than heartbeats, the host's sends) it keeps polling for the configuration's
// busyPoll after each piece of work before it sleeps, so that the host's answer to what it
// was just handed, or the peer's next frame, seldom has to wake it; the first wake-up for
// anything else (a heartbeat, a tick) ends that, so an idle core sleeps between its peers'
// heartbeats. Start and Stop on the host's thread; the connection callbacks (OnAuthenticated,
// OnFrame, OnClosed, AddPaused) on the network thread; SendMessage, Send, Acknowledge,
// BroadcastStatus, PeerNames, PeerStatus, ResumeReading on the host's thread; Offer on any
// thread. The table of agreed peers and the local status (KOVP2PPeerTable) is shared by the
// two threads. Handlers on the network thread refer to the engine by plain pointer: the
// engine joins that thread (Stop, also from the destructor) before it goes, and the
// io_context it owns destroys whatever handlers never ran, and with them the connections
// they hold.
#pragma once
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Discovery/KOVP2PNetworkDiscovery.h"
#include "Discovery/KOVP2PRendezvous.h"
#include "KOVP2PNetworkConfig.h"
#include "KOVResult.h"
#include "Peers/KOVP2PNetworkConnection.h"
#include "Peers/KOVP2PNetworkNotice.h"
#include "Peers/KOVP2PPeerTable.h"
#include "Protocol/KOVP2PHandshake.h"
#include "Protocol/KOVP2PNetworkFrames.h"
#include "Transport/KOVP2PBackoff.h"
#include "Transport/KOVP2PPortMapper.h"
#include "Transport/KOVP2PTransport.h"

class KOVP2PKnownPeers;
class KOVP2PNetworkQueue;
class KOVP2PReceipts;

// An address the engine dials: a given one (redialed with backoff while its peer is not
// connected) or one a discovery source offered (dialed once).
struct KOVP2PDialTarget {
  KOVP2PDialTarget(const KOVP2PNetworkAddress& where, const KOVP2PNetworkConfig& config)
      : address(where), redial(config.redialInitialDelay, config.redialMaximumDelay) {}
  KOVP2PNetworkAddress address;
  bool persistent = true;
  bool hasClaim = false;
  KOVP2PDiscoveredAddress claim;
  bool underWay = false;  // a dial or a connection of it is
  std::string knownName;  // who answered here last; not redialed while that peer is connected
  bool isSelf = false;    // the local peer's own listener: never dialed again
  bool waiting = false;   // a redial is scheduled
  // The way its connections go: "direct", or "mapped" for a port the peer's router maps;
  // and their address family (empty: the family of the address dialed).
  std::string path = "direct";
  std::string family;
  KOVP2PBackoff<std::chrono::milliseconds> redial;
  std::unique_ptr<asio::steady_timer> timer;
};

class KOVP2PNetworkEngine final : private KOVP2PConnectionEvents, private KOVP2PRendezvousEvents {
 public:
  // Carries a sealed message to the identity `fingerprint` through the core's sources; false
  // when none carries any. Called on the network thread.
  using SealedPost = std::function<bool(const std::string& fingerprint, std::vector<uint8_t> sealed)>;

  struct Local {
    std::string name;  // UTF-8
    std::string fingerprint;
    std::string certificatePem;
    std::string privateKeyPem;
    int status = 0;
    std::string description;
  };

  // `transport`, `knownPeers`, `queue`, `receipts` and `sealer` belong to the core and
  // outlive the engine. With `post`, the engine meets peers through sealed offers too (see
  // above).
  KOVP2PNetworkEngine(const KOVP2PNetworkConfig& config, Local local, KOVP2PTransport& transport,
                      KOVP2PKnownPeers& knownPeers, KOVP2PNetworkQueue& queue,
                      KOVP2PReceipts& receipts, const KOVP2PSealer& sealer, SealedPost post);
  ~KOVP2PNetworkEngine();

  // Host thread. Sets up TLS, binds and listens, records `given` for dialing, and starts the
  // port mapper when the configuration and the listening address call for one. E_FAIL with
  // an error trace when TLS cannot be set up or the address cannot be bound.
  HRESULT Prepare(const std::vector<KOVP2PNetworkAddress>& given);
  // Host thread, after a successful Prepare: starts the network thread, which accepts and
  // dials from now on.
  void Run();
  // Host thread. Waits up to the stop grace for the agreed peers to acknowledge what they
  // were sent, says goodbye on every connection, waits up to the stop grace for the goodbyes
  // to be written, closes everything, joins the network thread, reports what is still
  // unacknowledged as undelivered and has the router's mapping removed (bounded: see
  // KOVP2PPortMapper.h). Idempotent.
  void Stop();
  uint16_t BoundPort() const { return boundPort_; }

  // Host thread. Queue a message, or another frame, for the agreed peer `name`
  // (KOVP2PPeerTable::SendMessage and Send).
  HRESULT SendMessage(const std::string& name, char kind, const std::string& type,
                      const uint8_t* bytes, size_t count);
  HRESULT Send(const std::string& name, KOVP2PFrame frame);
  // Host thread. Tells each sender of `acknowledgements` (KOVP2PReceipts::Acknowledge) on
  // its agreed connection.
  void Acknowledge(const std::vector<KOVP2PReceipt>& acknowledgements);
  // Host thread. Records a changed local status and sends it to every agreed peer. Every
  // agreed peer knows the table's already (from our hello, our welcome, or the status that
  // followed them): the core calls this only for a status that differs from it, since a
  // repeat would reach each peer's module as a change that changed nothing.
  void BroadcastStatus(int status, const std::string& description);
  std::vector<std::string> PeerNames() const;
  bool PeerStatus(const std::string& name, int& status, std::string& description) const;
  // Any thread. Dials an offered address (see KOVP2PDiscoverySink::OfferAddress), and offers
  // a connection to a peer that comes with its certificate.
  void Offer(const KOVP2PDiscoveredAddress& offered);
  // Any thread. A sealed message that came to the local inbox.
  void SealedMessage(std::vector<uint8_t> sealed);
  // Any thread, after the known peers pinned `name` to `fingerprint` (the person's trust):
  // a connection of another identity under that name, agreed or in its handshake, ends
  // refused ("this identity is not the one ... knows for ..."), so that only the trusted
  // identity speaks under the name from now on.
  void EndOthersUnder(const std::string& name, const std::string& fingerprint);
  // Host thread: the host delivered; connections paused for it may read again.
  void ResumeReading();
  size_t OpenConnections() const { return openCount_.load(); }
  size_t AgreedConnections() const;
  // The bound on agreed peers in force (known after Prepare).
  size_t MaxAgreedConnections() const { return maxAgreed_; }

  // The wire form of a frame this engine builds (always encodable), in `connection`'s
  // version.
  static std::vector<uint8_t> Encode(KOVP2PFrame frame, const KOVP2PNetworkConnection& connection);

 private:
  using TargetPtr = std::shared_ptr<KOVP2PDialTarget>;
  using Clock = std::chrono::steady_clock;
  static constexpr int kTicksPerHeartbeat = 4;
  // The network thread's loop (see Threading above). Returns when the io_context is stopped.
  void RunUntilStopped();
  void ArmTick();
  void Tick();
  void OnAccepted(std::unique_ptr<KOVP2PByteStream> stream);
  // Closes an accepted connection still waiting for its handshake when one more from
  // `source` would pass a bound (see Slots above).
  void MakeRoomForOneFrom(const std::string& source);
  // Whether a hello of `name` may become one more agreed peer, and its refusal when not.
  bool HasRoomFor(const std::string& name) const;
  void RefuseForRoom(const ConnectionPtr& connection, const std::string& name);
  void Dial(const TargetPtr& target);
  void OnDialed(const TargetPtr& target, uint64_t id, KOVP2PDialer::Clock::time_point deadline,
                const asio::error_code& error, std::unique_ptr<KOVP2PByteStream> stream);
  // A new connection over `stream`, open and counted, its deadline armed and TLS started;
  // its way is the target's, or for one accepted, "mapped" when it came in from a public
  // address while the router maps the listening port, else "direct".
  void Open(std::unique_ptr<KOVP2PByteStream> stream, KOVP2PNetworkConnection::Role role,
            uint64_t id, KOVP2PDialer::Clock::time_point deadline, const TargetPtr& target);
  void ScheduleRedial(const TargetPtr& target);
  // Tells the source of an offered address, once, what its dial showed (when it asked).
  void ReportClaim(KOVP2PDialTarget& target, KOVP2PClaimOutcome outcome);
  // Network thread. Dials an offered address once (unless a dial of it is under way or its
  // claimed name is connected), the way its connection goes being `path`.
  void DialOffered(const KOVP2PDiscoveredAddress& offered, const std::string& path);
  // One open connection or dial fewer; the last one of a stop lets Stop go on.
  void Forget();
  void WakeTargetsOf(const std::string& name);
  void BeginStop();
  // The relay check's thread: whether each TURN relay takes the credentials, as notices.
  void CheckRelays();
  // The mapper's thread: what the router did with the mapping, as a notice.
  void OnMapping(KOVP2PPortMapper::Event event, const KOVP2PPortMapping& mapping,
                 const std::string& why);

  // KOVP2PConnectionEvents, on the network thread.
  void OnAuthenticated(const ConnectionPtr& connection) override;
  void OnFrame(const ConnectionPtr& connection, KOVP2PFrame& frame) override;
  void OnClosed(const ConnectionPtr& connection) override;
  bool ShouldPauseReading() const override;
  void AddPaused(const ConnectionPtr& connection) override;

  // KOVP2PRendezvousEvents, on the network thread.
  bool IsAgreed(const std::string& name) const override;
  bool HandshakeUnderWay(const std::string& fingerprint) const override;
  std::vector<KOVP2POfferedAddress> LocalAddresses() const override;
  void Dial(const KOVP2POfferedAddress& address, const std::string& name,
            const std::string& fingerprint) override;
  void Adopt(std::unique_ptr<KOVP2PIceStream> stream, bool dialed, const std::string& name,
             const std::string& fingerprint) override;
  bool Post(const std::string& fingerprint, std::vector<uint8_t> sealed) override;
  void Notify(KOVP2PNetworkNotice notice) override;
  std::string Pinned(const std::string& name) const override;
  KOVP2PPinRoom PinRoom() const override;

  void HandleHello(const ConnectionPtr& connection, const KOVP2PFrame& hello);
  // A stranger refused for the bounds of the known peers: one trace line and one notice per
  // kind an interval, with the count since the last.
  void RefuseStranger(KOVP2PHelloVerdict verdict, KOVP2PNetworkNotice notice);
  // The pin of an accepted hello is on disk (or its write failed): on to the agreement.
  void OnPinWritten(const ConnectionPtr& connection, bool written);
  // An accepted hello whose pin is on disk: the connection is introduced; the deciding side
  // decides, and a welcome held meanwhile is taken now.
  void Introduce(const ConnectionPtr& connection);
  void CloseOutOfPlace(const ConnectionPtr& connection, KOVP2PFrameKind kind);
  // The deciding side, on an introduced connection: welcome it, or refuse it as a duplicate.
  void Decide(const ConnectionPtr& connection);
  // A welcome on an introduced connection: the deciding side's offer (the other side agrees
  // and answers) or the answer to ours (the deciding side agrees). False when out of place.
  bool HandleWelcome(const ConnectionPtr& connection, const KOVP2PFrame& welcome);
  void HandleAgreedFrame(const ConnectionPtr& connection, const KOVP2PFrame& frame);
  // Ends `connection` with a goodbye of `reason`, saying `text` on a connection of version 2;
  // the host hears of it only when the connection was agreed (a death).
  void Refuse(const ConnectionPtr& connection, KOVP2PGoodbyeReason reason,
              const std::string& text = std::string());
  // A goodbye "refused" ended `connection`: what it said becomes a notice.
  void RefusedBy(const ConnectionPtr& connection, const KOVP2PFrame& goodbye);
  bool IsDecider(const ConnectionPtr& connection) const;
  // Forgets the messages of the peers gone for the resend window, reported, and waits for
  // the next one due.
  void ExpireWaiting();
  // Messages that will not reach their peer, `why` (a KOVP2PNetworkNotice reason): an
  // error trace and a notice each.
  void ReportUndelivered(const std::vector<KOVP2PPeerTable::Undelivered>& undelivered,
                         const char* why);

  const KOVP2PNetworkConfig config_;
  const KOVP2PConnectionSettings settings_;
  Local local_;  // the status and description only as the run began
  KOVP2PPeerTable table_;
  KOVP2PTransport& transport_;
  KOVP2PKnownPeers& knownPeers_;
  KOVP2PNetworkQueue& queue_;
  KOVP2PReceipts& receipts_;
  const KOVP2PSealer& sealer_;
  const SealedPost post_;
  uint64_t instance_ = 0;

  // Before io_, so that it is destroyed after it: the io_context's undelivered handlers may
  // hold ICE streams, which need the GLib loop the dialer ends (KOVP2PIceDialer.h).
  std::unique_ptr<KOVP2PIceDialer> ice_;
  asio::io_context io_;
  asio::ssl::context tls_;
  const Clock::duration tickPeriod_;
  asio::steady_timer tick_;  // network thread, as the members below
  Clock::time_point nextTick_;
  unsigned long long ticks_ = 0;
  size_t maxAgreed_ = 0;  // set by Prepare
  // Made by Prepare; used on the network thread, gone with the engine before io_.
  std::unique_ptr<KOVP2PListener> listener_;
  std::unique_ptr<KOVP2PDialer> dialer_;
  // Made by Prepare when sealed messages can be posted; used on the network thread, ended
  // by BeginStop and destroyed by Stop once the thread is joined.
  std::unique_ptr<KOVP2PRendezvous> rendezvous_;
  std::thread thread_;
  uint16_t boundPort_ = 0;
  asio::steady_timer resendWindow_;  // the next peer whose messages wait in vain

  // Network thread only.
  std::set<ConnectionPtr> connections_;
  std::set<ConnectionPtr> unagreed_;  // accepted and not agreed yet
  KOVP2PTraceLimiter traces_;
  // The deciding side: the connection of each peer that was sent a welcome and whose answer
  // is awaited.
  std::map<std::string, ConnectionPtr> welcomed_;
  std::vector<TargetPtr> targets_;
  std::set<std::string> selfAddresses_;  // where this peer's own listener answered
  std::vector<std::weak_ptr<KOVP2PNetworkConnection>> paused_;
  uint64_t nextId_ = 0;
  bool stopping_ = false;

  // After io_, so that it is gone (its thread joined) before the io_context. Its report
  // touches only the queue and the flag below, which only its thread uses.
  KOVP2PPortMapper mapper_;
  bool saidMappingFailed_ = false;
  // Checks the TURN relays once a run (Transport/KOVP2PTurnCheck.h); joined by Stop.
  std::thread relayCheck_;
  std::atomic<bool> relayCheckEnds_{false};
  // The known peers' writer says through this when a pin is on disk; it reaches the engine
  // only while the engine lives (the destructor detaches it).
  struct PinNews {
    std::mutex mutex;
    KOVP2PNetworkEngine* engine;
  };
  std::shared_ptr<PinNews> pinNews_;
  // Network thread only: when each kind of stranger refusal was last traced, and how many
  // came since.
  struct StrangerRefusals {
    std::chrono::steady_clock::time_point said;
    size_t unsaid = 0;
  };
  std::map<KOVP2PHelloVerdict, StrangerRefusals> strangerRefusals_;

  std::atomic<size_t> openCount_{0};  // connections open and dials under way
  std::atomic<bool> anyPaused_{false};
  std::atomic<bool> traffic_{false};  // traffic came since the network thread last looked
  std::mutex stopMutex_;
  std::condition_variable stopped_;
  bool allClosed_ = false;  // guarded by stopMutex_
};
