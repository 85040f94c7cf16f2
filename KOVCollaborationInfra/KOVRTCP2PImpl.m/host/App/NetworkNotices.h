// What kovrtc-host shows of the networked core's notices (KOVP2PNetworkNotice): one line for
// people and a "network" record of the event log, whose "what" and fields are:
//   "listening"  the core is up: "address", "host", "port"
//   "stopped"    it is down again: "address"
//   "refused"    a connection refused for its name: "kind" ("name-refused", "not-listed",
//                "claim-not-proven", and for a stranger refused for the bounds of the known
//                peers "pins-may-be-lost", "known-peers-full", "too-many-new-peers"), "name"
//                (as received), "fingerprint", "text"; shown on standard error, in place of
//                the copy of its error trace
//   "refused-by" a peer refused this one's connection: "name" (the refusing user, as its
//                certificate names it), "fingerprint", "reason" (its words, as received);
//                "refused by alice: this identity is not the one alice knows for bob" on
//                standard error, in place of the copy of its error trace
//   "unacknowledged"  a peer went with messages it has not acknowledged: "name",
//                "fingerprint", "count", "window_ms" (they go again if it is back within it)
//   "undelivered"  messages that will not reach their peer: "name", "fingerprint", "count",
//                "reason" ("window", "stopped", "identity", "version": see
//                KOVP2PNetworkNotice.h); "3 messages to bob were not delivered" on standard
//                error, in place of the copy of its error trace
//   "discovery"  what the DNS-SD source says: "text"; no avahi-daemon reachable (on
//                standard error), reachable again, the service renamed after a collision,
//                not announced on loopback
//   "dht-node"   the DHT source's node is bound: "address", "port"
//   "mapping"    the router's mapping of the listening port: "state" ("mapped", "renewed",
//                "lost", "failed", "removed"), "address" (public, empty when failed), "via"
//                ("natpmp", "upnp"), "reason"; a failure or a loss on standard error, a
//                renewal in the log only
//   "connected"  the connection agreed with a peer: "name", "fingerprint", "path" ("direct",
//                "mapped", "ice-direct", "relay"), "family" ("IPv4", "IPv6"), "remote"
//   "no-way-through"  no connection to a peer could be made: "name", "fingerprint",
//                "reason"; on standard error
//   "turn"       a TURN relay checked at login: "address", "transport" ("udp", "tcp"),
//                "user", "state" ("works", "refused", "no-answer", "error"), "reason"; on
//                standard error unless it works
// Outside text in a line is escaped as the core's traces escape it.
#pragma once
#include "HostCore.h"
#include "Peers/KOVP2PNetworkNotice.h"

KOVHostCoreNotice KOVHostNetworkNotice(const KOVP2PNetworkNotice& notice);
