// The seam between the networked core and the sources that find peers (given addresses are
// built in; LAN service discovery and a distributed hash table plug in here).
//
// A source only ever proposes addresses. The core dials each one and authenticates the peer
// as for any address: mutual TLS, the hello's name against the certificate's, the
// known-peers pin. A claim that comes with an address (the name, the fingerprint) is only a
// hint: when the authenticated connection proves another name or identity, the connection
// is closed, an error is traced and a notice is queued; the claim never names anybody. A
// source that wants to know what the dial showed (the DHT source keeps the claims that
// prove themselves) gives the offer an outcome callback.
//
// A source that knows a claimed identity's certificate (the DHT's records carry it) hands it
// over, with an address or, when it knows none (the DHT's records carry none), without; the
// core then signals that peer: a connection offer sealed to
// that certificate, carried by a source that carries sealed messages (KOVP2PDiscoverySource::
// PostSealed), and the peer's answer back (KOVP2PDiscoverySink::SealedMessage), so that both
// try every way to each other at once (Discovery/KOVP2PRendezvous.h).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KOVP2PNetwork_export.h"
#include "Peers/KOVP2PNetworkNotice.h"
#include "Protocol/KOVP2PNetworkFrames.h"
#include "Transport/KOVP2PNetworkAddress.h"

class KOVP2PPresenceSigner;

// What the core's dial of an offered address showed about the claim that came with it.
enum class KOVP2PClaimOutcome {
  Proven,       // the peer there is the one claimed: its hello was accepted
  Disproved,    // the peer there is someone else, or its hello was refused
  Unreachable,  // no hello came: nothing answered, TLS failed, or it all took too long
};

// Whether a source follows a name (the DHT source: the buddy list and the watch lists), and
// whether it would have the core meet a given identity under it. The core offers connections
// to no Contested identity, and by default answers the offers of Followed ones only
// (KOVP2PNetworkConfig::answerOffers), keeping those of Unfound ones until they are found.
// In this order: with several sources, the core goes by the last any of them says.
enum class KOVP2PFollowing {
  NotFollowed,
  Unfound,    // followed, but no record of the name is found yet: its offer waits for one
  Followed,   // followed, and this identity stands for the name (pinned, or found alone)
  Contested,  // followed, and other identities nobody pinned claim the name too
};

// An address a source found, with what the source believes is behind it.
struct KOVP2PNETWORK_EXPORT KOVP2PDiscoveredAddress {
  // Empty host: no address, only the identity below to signal (its certificate is needed).
  KOVP2PNetworkAddress address;
  std::string claimedName;         // UTF-8; empty: no claim
  std::string claimedFingerprint;  // lower-case hex SHA-256; empty: no claim
  std::string source;              // the source's own name, for traces ("dns-sd", "dht")
  // The claimed identity's certificate (DER), when the source has it; empty otherwise.
  std::vector<uint8_t> certificateDer = {};
  // Empty, or called once on the core's network thread with what the dial of this offer
  // showed, if the core dialed it (an offer it ignores, see OfferAddress, is never
  // answered). It must not call the core. It may come after the source's Stop, until the
  // core's own Stop returns (the core keeps its sources until then).
  std::function<void(KOVP2PClaimOutcome)> outcome = nullptr;
};

// Implemented by the core. Thread-safe: a source may call it from any thread of its own.
class KOVP2PNETWORK_EXPORT KOVP2PDiscoverySink {
 public:
  // Proposes one address. The core dials it once, unless a connection to that address is
  // under way or the claimed name is already connected; a source proposes it again to have
  // it retried. Without an address, the core only signals the identity (see above). Ignored
  // while the core is stopped.
  virtual void OfferAddress(const KOVP2PDiscoveredAddress& offered) = 0;
  // Tells the person at the host something (a daemon out of reach, a service renamed): the
  // core hands it over with its own notices (KOVP2PNetworkCore::TakeNotices).
  virtual void Notify(const KOVP2PNetworkNotice& notice) = 0;
  // The core's identity, ready to sign what a source publishes about it (its certificate,
  // its fingerprint). The core's own, valid as long as the core; a source reads no identity
  // file.
  virtual const KOVP2PPresenceSigner& Signer() = 0;
  // The fingerprint the core's known peers pin for `name` (UTF-8) now; empty when none. A
  // source reads no known-peers file.
  virtual std::string PinnedFingerprint(const std::string& name) = 0;
  // A sealed message that arrived for the local identity (in its DHT inbox), as it came: the
  // core bounds, opens and judges it. Ignored while the core is stopped.
  virtual void SealedMessage(std::vector<uint8_t> sealed) = 0;

 protected:
  virtual ~KOVP2PDiscoverySink() = default;
};

// What a source announces about the local peer.
struct KOVP2PNETWORK_EXPORT KOVP2PLocalAnnouncement {
  std::string userName;     // UTF-8
  std::string fingerprint;  // lower-case hex SHA-256 of the local certificate
  std::string listenHost;
  uint16_t listenPort = 0;  // the port actually bound
  uint16_t protocolVersion = kKOVP2PProtocolVersion;
  int status = 0;
  std::string description;  // UTF-8
};

// Implemented by a discovery source; owned by whoever adds it to the core (the core keeps a
// shared reference). Every call comes from the host's thread, inside the core's Initialize,
// ChangeStatus and Stop, in the order of those calls.
class KOVP2PNETWORK_EXPORT KOVP2PDiscoverySource {
 public:
  virtual ~KOVP2PDiscoverySource() = default;
  // The local peer listens now. The source keeps `sink` until Stop and proposes what it
  // finds. A source that cannot work says so in a trace and returns; the core goes on.
  virtual void Start(KOVP2PDiscoverySink& sink, const KOVP2PLocalAnnouncement& local) = 0;
  // The local status changed (for announcements such as DNS-SD TXT records).
  virtual void LocalStatusChanged(const KOVP2PLocalAnnouncement& local) = 0;
  // The core stops: forget the sink, withdraw announcements.
  virtual void Stop() = 0;
  // Carries `sealed` to the identity `fingerprint` (its inbox), while started: true when this
  // source carries sealed messages at all. Called from the core's network thread.
  virtual bool PostSealed(const std::string& fingerprint, std::vector<uint8_t> sealed) {
    (void)fingerprint;
    (void)sealed;
    return false;
  }
  // What this source makes of meeting the identity `fingerprint` under `name` (UTF-8).
  // Called from the core's network thread.
  virtual KOVP2PFollowing Following(const std::string& name,
                                    const std::string& fingerprint) const {
    (void)name;
    (void)fingerprint;
    return KOVP2PFollowing::NotFollowed;
  }
};
