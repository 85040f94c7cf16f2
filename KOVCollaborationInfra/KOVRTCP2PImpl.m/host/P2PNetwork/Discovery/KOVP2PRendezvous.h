// Meeting a peer behind a NAT: connection offers and answers through a channel that carries
// sealed messages (the DHT's inboxes), and every way to the peer tried at once.
//
// The caller: when a source finds a peer with its certificate (a DHT record) that is not
// connected, the rendezvous gathers this side's ICE candidates (controlling), then seals to
// the peer's certificate an offer (Protocol/KOVP2POffer.h): the addresses this side listens
// on and the port its router maps, its ICE parameters, a nonce, the time. The callee, on an
// offer it accepts, dials every address the offer gives, gathers (controlled), answers the
// same way and starts its ICE checks. The caller, on the answer, dials its addresses too and,
// a little later (kIceDelay, and not while a connection to that identity is already in its
// handshake: a direct connection that answered is preferred, as in happy eyeballs), starts
// its checks. A TCP connection and the ICE stream all run TLS; the core keeps the first whose
// certificate proves the expected fingerprint, under its one-connection-per-pair rule, and
// closes the others.
//
// What arrives is judged before anything is held for it: over kKOVP2PSealedMaxBytes,
// not sealed to this identity, not verifying, malformed, not addressed to this identity, a
// name its certificate does not name, stale (kKOVP2POfferMaxAgeMs), a nonce met before, a
// name pinned to another identity (or, strict, to nobody; or new while the known peers have
// no room for a new name), an answer to no offer waiting,
// or a policy that does not answer that peer: each is ignored with one trace per kind and
// minute, saying how many more came. Inbox messages are opened at most kMaxOpenedPerSecond;
// at most kMaxSessions run at once. Nonces are kept as long as an offer can be fresh.
//
// When both peers offer at once, the one whose fingerprint decides (KOVP2PDecides) keeps its
// own offer and answers not the other's, but dials its addresses (in case its own offer was
// lost); the other drops its offer and answers. An offer that the policy
// does not answer yet is kept (at most kMaxSessions, each for kAnswerWait, as long as its sender waits
// for the answer): when the peer is found and the policy agrees by then (its name followed
// now, a conflict over it settled), that offer is answered instead of a new one crossing it,
// which the sender, deciding, would ignore while it waits.
//
// An answer to no offer waiting (ignored, as above) that passes every other check still says
// something: its sender runs now and wants to meet, and answered an offer of a run of ours
// that is over or gave up waiting. Sealed offers stay fresh for a minute, so two peers that
// both restart within it would each answer the other's old offer and wait out ICE toward a
// process that is gone. On such an answer this side calls the sender afresh (unless it is
// connected, waiting on its own answer from it, in its backoff or refused by the policy),
// and the answering run it may hold for that identity gives way.
//
// A run that fails (no answer within kAnswerWait, no ICE pair within the agent's connect
// time) leaves the peer to the next find with backoff (1 s doubling to a minute): the DHT
// source finds followed peers again and again while their records live, so a wanted peer is
// tried again and one no longer wanted is not. The first failure of a peer that no connection
// reached is said once, as a "no way through" notice, until a connection to it is agreed.
//
// Threading: every call on the executor's thread (the core's network thread), and every
// event called there; the ICE agents live there too.
#pragma once
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkDiscovery.h"
#include "Identity/KOVP2PSealing.h"
#include "KOVP2PNetwork_export.h"
#include "Protocol/KOVP2POffer.h"
#include "Transport/KOVP2PBackoff.h"
#include "Transport/KOVP2PIceDialer.h"

// What the rendezvous asks of the core that runs it, on the network thread.
class KOVP2PRendezvousEvents {
 public:
  // Whether `name` has its agreed connection.
  virtual bool IsAgreed(const std::string& name) const = 0;
  // Whether a connection claimed for `fingerprint` reached its peer (TLS and the handshake
  // under way) and has neither been agreed nor ended.
  virtual bool HandshakeUnderWay(const std::string& fingerprint) const = 0;
  // What this side offers: where it listens and the port its router maps to it.
  virtual std::vector<KOVP2POfferedAddress> LocalAddresses() const = 0;
  // Dials an address a peer offered, expecting the identity `fingerprint` named `name`;
  // nothing while a connection to that identity is in its handshake.
  virtual void Dial(const KOVP2POfferedAddress& address, const std::string& name,
                    const std::string& fingerprint) = 0;
  // Runs TLS over a connected ICE stream, as the dialing side when `dialed`, expecting the
  // identity `fingerprint` named `name`.
  virtual void Adopt(std::unique_ptr<KOVP2PIceStream> stream, bool dialed,
                     const std::string& name, const std::string& fingerprint) = 0;
  // Carries a sealed message to the identity `fingerprint`; false when nothing carries any.
  virtual bool Post(const std::string& fingerprint, std::vector<uint8_t> sealed) = 0;
  virtual void Notify(KOVP2PNetworkNotice notice) = 0;
  // The fingerprint the known peers pin for `name`; empty when none. And their room for a
  // new pin.
  virtual std::string Pinned(const std::string& name) const = 0;
  virtual KOVP2PPinRoom PinRoom() const = 0;

 protected:
  ~KOVP2PRendezvousEvents() = default;
};

// What the policy makes of an offer that came: answer it now; wait (the peer may be one to
// answer once a source has found it: the offer is kept, quietly); or refuse (kept as well,
// with one error trace a minute, should the policy change its mind while the sender waits).
enum class KOVP2POfferAnswer { Answer, Wait, Refuse };

// Whom the rendezvous offers a connection to and whose offers it answers, beyond what the
// pins refuse: `offerTo` and `answer` get the name and fingerprint; empty: everyone. Called
// on the network thread: `offerTo` before an offer goes and again when its answer comes (the
// answer's addresses are dialed only if it still agrees), `answer` when an offer comes and
// again when its sender is found while its offer is kept.
struct KOVP2PNETWORK_EXPORT KOVP2PSignallingPolicy {
  std::function<bool(const std::string& name, const std::string& fingerprint)> offerTo;
  std::function<KOVP2POfferAnswer(const std::string& name, const std::string& fingerprint)> answer;
};

class KOVP2PNETWORK_EXPORT KOVP2PRendezvous {
 public:
  static constexpr std::chrono::milliseconds kAnswerWait{10000};
  static constexpr std::chrono::milliseconds kIceDelay{250};
  static constexpr std::chrono::milliseconds kFirstRetry{1000};
  static constexpr std::chrono::milliseconds kLongestRetry{60000};
  static constexpr std::size_t kMaxSessions = 16;
  static constexpr int kMaxOpenedPerSecond = 50;

  struct Local {
    std::string name;
    std::string fingerprint;
    bool strict = false;  // strict known peers: a name pinned to nobody is refused
    KOVP2PSignallingPolicy policy;
  };

  // `ice`, `sealer` and `events` outlive the rendezvous.
  KOVP2PRendezvous(asio::any_io_executor executor, KOVP2PIceDialer& ice,
                   const KOVP2PSealer& sealer, KOVP2PRendezvousEvents& events, Local local);
  // Stops.
  ~KOVP2PRendezvous();
  KOVP2PRendezvous(const KOVP2PRendezvous&) = delete;
  KOVP2PRendezvous& operator=(const KOVP2PRendezvous&) = delete;

  // A source found `found` (its claimed name, fingerprint and certificate): offer a
  // connection unless it is agreed, under way, waiting out its backoff, or refused.
  void PeerFound(const KOVP2PDiscoveredAddress& found);
  // A sealed message arrived in the local inbox.
  void MessageArrived(std::vector<uint8_t> sealed);
  // A connection with this identity was agreed: its run ends and its backoff starts again.
  void PeerAgreed(const std::string& name, const std::string& fingerprint);
  // Ends every run (their agents abort) and takes nothing more. Idempotent.
  void Stop();

  // For tests and diagnostics: runs under way.
  std::size_t Sessions() const { return sessions_.size(); }

 private:
  struct Session;
  struct Peer {
    KOVP2PBackoff<std::chrono::milliseconds> retry{kFirstRetry, kLongestRetry};
    std::chrono::steady_clock::time_point notBefore{};
    bool saidNoWay = false;
  };
  using SessionPtr = std::shared_ptr<Session>;

  void StartCall(const std::string& name, const std::string& fingerprint,
                 const std::vector<uint8_t>& certificateDer);
  void Answer(const KOVP2PSealer::Opened& opened, const KOVP2POffer& offer);
  // An answer, otherwise accepted, to no offer this side waits on: a call of our own.
  void CallBack(const KOVP2PSealer::Opened& opened, const KOVP2POffer& answer);
  void Answered(const SessionPtr& session, const KOVP2POffer& answer);
  // Both sides: once gathered (or failed to), sends the offer or the answer.
  void Gathered(const SessionPtr& session, const asio::error_code& error,
                const KOVP2PIceParameters& local);
  void Send(const SessionPtr& session);
  // The caller's checks, once their delay passed and no handshake under way holds them.
  void Check(const SessionPtr& session);
  void Connected(const SessionPtr& session, const asio::error_code& error, const std::string& why,
                 std::unique_ptr<KOVP2PIceStream> stream);
  // The run ends: on failure the peer waits out its backoff, and a peer no connection
  // reached is said to have no way through (once).
  void End(const SessionPtr& session, bool failed, const std::string& why);
  bool Current(const SessionPtr& session) const;
  // Remembers the nonce of a message acted on (and forgets those no message could be fresh
  // with any more). At most kMaxNonces are kept: beyond, the time bound alone holds.
  void Remember(const std::string& nonce, int64_t nowMs);
  // The policy's answer to an offer of `name`, `fingerprint` (Answer without a policy).
  KOVP2POfferAnswer AnswerOf(const std::string& name, const std::string& fingerprint) const;
  // Keeps an offer the policy did not answer, for PeerFound to answer should the policy agree
  // while its sender still waits.
  void KeepUnanswered(const KOVP2PSealer::Opened& opened, const KOVP2POffer& offer);
  // A trace for `kind` of ignored message, at most once a minute per kind.
  void Ignored(const std::string& kind, const std::string& text);

  asio::any_io_executor executor_;
  KOVP2PIceDialer& ice_;
  const KOVP2PSealer& sealer_;
  KOVP2PRendezvousEvents& events_;
  const Local local_;
  bool stopped_ = false;

  std::map<std::string, SessionPtr> sessions_;  // by the peer's fingerprint
  std::map<std::string, Peer> peers_;           // by fingerprint, at most kMaxPeersKept
  std::map<std::string, int64_t> nonces_;       // nonce -> its message's time
  struct Unanswered {
    KOVP2PSealer::Opened opened;
    KOVP2POffer offer;
    std::chrono::steady_clock::time_point since;
  };
  std::map<std::string, Unanswered> unanswered_;  // by the sender's fingerprint
  std::chrono::steady_clock::time_point second_{};  // the second being counted
  int openedThisSecond_ = 0;
  struct Quiet {
    std::chrono::steady_clock::time_point since;
    unsigned more = 0;
  };
  std::map<std::string, Quiet> quiet_;  // trace kind -> since when it keeps quiet
};
