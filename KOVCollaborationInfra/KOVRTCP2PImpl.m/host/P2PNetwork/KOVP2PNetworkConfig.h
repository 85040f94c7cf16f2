// What a networked core is given: who the local user is, where its files live, where it
// listens, whom it dials, and the limits it keeps. Plain data, copied into the core.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Discovery/KOVP2PRendezvous.h"
#include "KOVP2PNetwork_export.h"
#include "Protocol/KOVP2PNetworkFrames.h"
#include "Transport/KOVP2PIceAgent.h"
#include "Transport/KOVP2PNetworkAddress.h"
#include "Transport/KOVP2PPortMapper.h"

constexpr size_t kKOVP2PMaxKnownPeers = 20000;

struct KOVP2PNETWORK_EXPORT KOVP2PNetworkConfig {
  // The local user's name (UTF-8): the local peer's GetPeerName() and the name in its
  // certificate and hello.
  std::string userName;
  // Where the identity file and the known-peers file of this user live (created 0700 when
  // missing).
  std::string storageDirectory;

  // Listening address; port 0 picks a free port (KOVP2PNetworkCore::BoundPort() tells which).
  std::string listenHost = "127.0.0.1";
  uint16_t listenPort = 0;

  // While up and listening on a private IPv4 address or on every interface, the router is
  // asked to map the listening port (Transport/KOVP2PPortMapper.h), the mapping is renewed,
  // and removed at Stop; its public address is offered to peers beside the others. Off
  // unless the host asks: asking sends packets to the machine's default gateway.
  KOVP2PPortMappingMode portMapping = KOVP2PPortMappingMode::kOff;

  // ICE toward peers met through a source that carries sealed offers (the DHT): the STUN
  // server and the TURN relays (each secret read from its file by the host) every run's
  // agents use; none: host candidates only (same LAN, IPv6 without NAT).
  std::optional<KOVP2PNetworkAddress> stun;
  std::vector<KOVP2PTurnServer> turn;
  // Whom connection offers go to and whose are answered, beyond what the known peers refuse
  // (Discovery/KOVP2PRendezvous.h); empty functions: everyone. Called on the network thread.
  KOVP2PSignallingPolicy signalling;
  // Whose connection offers are answered at all (an answer tells the caller where this peer
  // is): Followed, only a name that a discovery source follows (the buddy list and the watch
  // lists) and whose identity may use it there (KOVP2PDiscoverySource::Following); Anyone, every
  // offer that the known peers and `signalling` allow. Others get no answer and one trace a
  // minute. Connections to the listening port (given addresses, the LAN) are not affected.
  enum class AnswerOffers { Followed, Anyone };
  AnswerOffers answerOffers = AnswerOffers::Followed;

  // Peers to dial and keep dialing with backoff while they are not connected: "host:port".
  std::vector<std::string> peers;
  // A file of more such addresses, one a line; empty lines and lines starting with '#' are
  // skipped. Empty: none. A line that is no address makes Initialize fail.
  std::string peersFile;

  // Accept only names pinned in the known-peers file beforehand; never pin a new one.
  bool strictKnownPeers = false;
  // The most names the known-peers file holds, and the most new ones pinned in any minute:
  // a stranger beyond either is refused (a known name still works). At least 1 each; at most
  // kKOVP2PMaxKnownPeers names, so that the file stays within what its reader takes.
  size_t maxKnownPeers = 10000;
  size_t maxNewPeersPerMinute = 60;

  // Largest frame body read or sent; a peer sending a larger frame is disconnected.
  size_t maxFrameBodyBytes = kKOVP2PDefaultMaxFrameBodyBytes;
  // Per connection: frames and bytes waiting to be written. SendToPeer answers E_FAIL
  // rather than queue past either.
  size_t maxQueuedFrames = 100000;
  size_t maxQueuedBytes = 256u * 1024 * 1024;
  // The messages kept until their peers acknowledge them (version 2), connected or gone
  // within the resend window: each peer's count against the two bounds above, with what
  // waits to be written to it, and their bytes in all against this one. SendToPeer answers
  // E_FAIL rather than keep past either.
  size_t maxUnacknowledgedBytes = 256u * 1024 * 1024;
  // Undelivered notifications, or the bytes they hold (their texts, types and payloads and a
  // share for each: KOVP2PNetworkQueue.h), after which the core stops reading from its
  // connections until the host calls DeliverPending() (TCP then slows the senders down);
  // and the bytes that what one connection's peer sent may hold, after which the core stops
  // reading from that connection alone.
  size_t maxUndeliveredNotifications = 100000;
  size_t maxUndeliveredBytes = 256u * 1024 * 1024;
  size_t maxUndeliveredBytesPerConnection = 16u * 1024 * 1024;
  // Connections accepted but not yet agreed (TLS, hello, welcome), in all and from one
  // source address: one more beyond either bound closes the one of them idle longest (one
  // that never sent a byte before one that did), so that a newcomer always gets in.
  size_t maxUnagreedConnections = 256;
  size_t maxUnagreedConnectionsPerSource = 64;
  // Agreed peers at most: the hello of one more is refused. 0: half the process's limit on
  // open descriptors (which Initialize raises to its hard maximum), at most 4096.
  size_t maxAgreedConnections = 0;

  // A connection sends a heartbeat every interval; one that sent no whole frame for
  // heartbeatInterval x heartbeatMisses (or whose writes took nothing for as long) is ended
  // and its peer dies, a quarter of an interval later at most.
  std::chrono::milliseconds heartbeatInterval{2000};
  int heartbeatMisses = 3;
  // A connection not authenticated and agreed within this time is closed.
  std::chrono::milliseconds handshakeTimeout{10000};
  // Redialing a given address: first delay, doubled after each failure up to the maximum.
  std::chrono::milliseconds redialInitialDelay{250};
  std::chrono::milliseconds redialMaximumDelay{30000};
  // How long Stop waits for the peers to acknowledge the messages they were sent, and then
  // for goodbyes to be written before it closes what is left.
  std::chrono::milliseconds stopGrace{1000};
  // How long the messages a peer has not acknowledged are kept after it goes: sent again
  // when the same identity is back within it, reported undelivered after it.
  std::chrono::milliseconds resendWindow{10 * 60 * 1000};
  // Who says when what the host was handed is kept for good, which is what a sender is told
  // (KOVP2PReceipts.h): false, the end of each DeliverPending; true, the host, by calling
  // KOVP2PNetworkCore::Acknowledge once it has kept it (kovrtc-host, after it has written
  // its event log).
  bool hostAcknowledges = false;
  // After traffic (a frame other than a heartbeat, a frame to write from the host) the
  // network thread keeps looking for more for this long before it sleeps. An answer that
  // comes soon (the host's reply to what was just delivered, the peer's next frame) then
  // finds it awake: waking a sleeping thread costs tens of microseconds on a busy or virtual
  // machine, and a message and its answer take four such hand-offs between the host's and
  // the network threads. The price is the CPU of that window after each burst of traffic;
  // the first wake-up for anything else (a heartbeat, a timer) ends it, so that an idle core
  // sleeps between its peers' heartbeats. 0: sleep at once. At most 10 ms.
  std::chrono::microseconds busyPoll{200};
};
