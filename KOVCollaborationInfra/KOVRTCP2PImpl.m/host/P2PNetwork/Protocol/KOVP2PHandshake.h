// The decisions of the handshake and of trust, as plain functions of what is known at the
// moment: what the hello claims, what TLS proved, the pins, and the state of the table of
// peers. The engine gathers the facts, asks, and acts on the verdict (traces, notices,
// goodbyes, notifications); the tables of cases in tests ask directly.
//
// The protocol they decide (KOVP2PNetworkEngine.h tells it whole): after TLS each side sends
// a hello; the one with the smaller fingerprint decides which connection the two keep, by
// welcoming one introduced connection of each run of the other, refusing further ones of the
// same run as duplicates; the other side agrees on the welcome and answers with its own.
//
// Versions. The version a connection speaks is settled in its TLS handshake, before any
// frame: the dialing side offers the application protocol kKOVP2PApplicationProtocol
// (ALPN), and a listening side that speaks it accepts; a peer of version 1 neither offers nor
// accepts one, so the two speak version 1, the lower of the two. (The hello cannot carry the
// offer: a version-1 peer refuses every hello of another version, and ends the connection on
// any frame kind or trailing byte it does not know.) Every frame then carries that version,
// the hello says it once more, and a hello that says another is refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "KOVP2PNetwork_export.h"
#include "Protocol/KOVP2PNetworkFrames.h"

// Where a connection is in the handshake. Connecting: TLS under way. Authenticated: TLS
// done, the peer's hello awaited. Pinning: its hello accepted, the pin that lets it in on
// its way to the disk (a pin counts once it is there). Introduced: its hello accepted and
// its pin on disk, the agreement awaited. Agreed: the connection of that peer; only now may
// status, messages and sessions flow.
enum class KOVP2PConnectionPhase { Connecting, Authenticated, Pinning, Introduced, Agreed };

// --- Versions.

// The application protocol (ALPN) of version 2, offered by the dialing side's TLS and
// accepted by the listening side's.
inline constexpr char kKOVP2PApplicationProtocol[] = "kovp2p/2";

// The version of a connection whose TLS handshake agreed on `applicationProtocol` (empty:
// none was agreed, version 1).
KOVP2PNETWORK_EXPORT uint16_t KOVP2PConnectionVersion(const std::string& applicationProtocol);

// --- Pins: trust on first use, or only what is listed.

enum class KOVP2PPinVerdict {
  Known,          // the name is pinned to this fingerprint
  Pinned,         // first contact: the name is to be pinned to this fingerprint now
  Mismatch,       // the name is pinned to another fingerprint: refuse
  NotListed,      // strict: the name is pinned to nobody: refuse
  PinsMayBeLost,  // pinned to nobody, but a damaged known-peers file may have held it: refuse
  Full,           // pinned to nobody, and the known peers hold as many names as they may
  TooManyNew,     // pinned to nobody, and as many names as may be were pinned this minute
};

// What bounds a new pin: the known peers (KOVP2PKnownPeers) say it.
struct KOVP2PNETWORK_EXPORT KOVP2PPinRoom {
  size_t pins = 0;  // names pinned
  size_t maxPins = SIZE_MAX;
  size_t recentPins = 0;  // names pinned in the last minute
  size_t maxRecentPins = SIZE_MAX;
  bool pinsMayBeLost = false;  // a damaged copy of the file lies beside it
};

// `pinned`: the fingerprint pinned for the name, empty when none. A name pinned to nobody is
// refused, in this order, when strict, when pins may be lost, when the known peers are full
// and when too many were pinned in the last minute; otherwise it is pinned.
KOVP2PNETWORK_EXPORT KOVP2PPinVerdict KOVP2PJudgePin(const std::string& pinned,
                                                     const std::string& fingerprint, bool strict,
                                                     const KOVP2PPinRoom& room);

// --- A hello.

struct KOVP2PNETWORK_EXPORT KOVP2PHelloFacts {
  uint16_t protocolVersion = 0;                        // the hello's
  uint16_t connectionVersion = kKOVP2PProtocolVersion;  // what TLS settled
  std::string name;              // the hello's
  std::string certName;          // the user the peer's certificate names (TLS proved it)
  std::string fingerprint;       // of the peer's certificate
  std::string localName;
  std::string localFingerprint;
  // The discovery claim the connection was dialed under; an empty part claims nothing.
  std::string claimedName;
  std::string claimedFingerprint;
  std::string pinned;  // the fingerprint pinned for `name`, empty when none
  bool strict = false;
  KOVP2PPinRoom room;
};

enum class KOVP2PHelloVerdict {
  Known,             // accepted: the name is pinned to this identity
  FirstContact,      // accepted: pin the name to this identity
  OtherVersion,      // refused: the hello says another version than the connection speaks
  NameUnreadable,    // refused: not a name a person can read (KOVP2PPeerNameProblem)
  NameNotCertified,  // refused: the hello names another user than the certificate
  Itself,            // refused: the local peer reached its own listener (never dial it again)
  LocalNameTaken,    // refused: another identity uses the local user's name
  ClaimNotProven,    // refused: the discovery claim is not what the connection proved
  PinnedToAnother,   // refused: the name is pinned to another identity
  NotListed,         // refused: strict, and the name is pinned to nobody
  PinsMayBeLost,     // refused: a stranger, while pins may have been lost with a damaged file
  KnownPeersFull,    // refused: a stranger, and the known peers are full
  TooManyNewPeers,   // refused: a stranger, and too many were pinned in the last minute
};

// Checks in this order, the first that fails deciding: version, the name's rule, the
// certificate name, the local name, the claim, the pin (KOVP2PJudgePin).
KOVP2PNETWORK_EXPORT KOVP2PHelloVerdict KOVP2PJudgeHello(const KOVP2PHelloFacts& facts);
// The hello's verdict for what the pin rule decided.
KOVP2PNETWORK_EXPORT KOVP2PHelloVerdict KOVP2PHelloVerdictOfPin(KOVP2PPinVerdict pin);
KOVP2PNETWORK_EXPORT bool KOVP2PIsAccepted(KOVP2PHelloVerdict verdict);
// A refusal of a stranger for the bounds of the known peers (PinsMayBeLost, KnownPeersFull,
// TooManyNewPeers): its trace is rate-limited, since any number of strangers may come.
KOVP2PNETWORK_EXPORT bool KOVP2PIsStrangerRefused(KOVP2PHelloVerdict verdict);

// What a refusal tells the refused side in its goodbye (version 2), in words for the person
// there, naming the local user and the name claimed: "this identity is not the one alice
// knows for bob". Empty for Itself (nobody to tell) and for an accepted hello.
KOVP2PNETWORK_EXPORT std::string KOVP2PRefusalText(KOVP2PHelloVerdict verdict,
                                                   const KOVP2PHelloFacts& facts);

// --- Which connection the two keep.

// True when the side of `localFingerprint` decides (the smaller, as hex text).
KOVP2PNETWORK_EXPORT bool KOVP2PDecides(const std::string& localFingerprint,
                                        const std::string& peerFingerprint);

enum class KOVP2PDecision {
  Welcome,              // offer this connection a welcome
  Duplicate,            // another connection of the same run is agreed or welcomed: refuse it
  WelcomeReplacingRun,  // welcome it; the one welcomed for an older run of the peer is over
};

// The deciding side, on a connection introduced for run `run` of its peer: `agreedRun` is
// the run of the peer's agreed connection (none: not agreed), `welcomedRun` that of the
// connection welcomed and awaiting the answer (none: none is).
KOVP2PNETWORK_EXPORT KOVP2PDecision KOVP2PDecide(std::optional<uint64_t> agreedRun,
                                                 std::optional<uint64_t> welcomedRun, uint64_t run);

// What the module sees when a connection becomes the agreed one of its peer.
struct KOVP2PAgreement {
  bool death = false;   // the peer restarted: the old run dies first
  bool birth = false;   // the peer is new here, or born again
  bool status = false;  // a status change follows (a new peer's, unless 0 and empty)
};

// What was agreed before with that peer, if anything.
struct KOVP2PAgreedPeer {
  uint64_t run = 0;
  int32_t status = 0;
  std::string description;
};

KOVP2PNETWORK_EXPORT KOVP2PAgreement KOVP2PAgree(const std::optional<KOVP2PAgreedPeer>& before,
                                                 uint64_t run, int32_t status,
                                                 const std::string& description);

// --- Which frame is in place.

enum class KOVP2PFrameRoute {
  Heartbeat,   // heard: nothing to do
  Leaving,     // a goodbye: the connection ends (its peer dies when it was agreed)
  RefusedBy,   // a goodbye "refused": as Leaving, and the refusal is told here
  Dropped,     // a goodbye "duplicate": the other side keeps another connection; no death
  Hello,       // an authenticated connection's hello
  Welcome,     // an introduced connection's welcome
  Held,        // a welcome that came while the pin is written: it waits for the pin
  Agreed,      // status, a message, a session or an acknowledgement, on the agreed connection
  OutOfPlace,  // anything else: the connection is closed
};

KOVP2PNETWORK_EXPORT KOVP2PFrameRoute KOVP2PRouteFrame(KOVP2PConnectionPhase phase,
                                                       const KOVP2PFrame& frame);
