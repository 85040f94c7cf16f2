/*
 * Turns one notice of the networked core into the line a person reads and the fields of its log
 * record. KOVHostNetworkNotice picks the wording by the notice's kind and leaves refusals,
 * discovery messages and port mappings to helpers that share a layout. Each result carries a name,
 * a line, a flag that marks a problem for standard error, and the fields. Names that came from
 * outside are escaped in the line, while the fields for names, fingerprints and reasons keep them
 * as received. Nothing is stored between calls, so the order of calls does not matter.
 */
#include "NetworkNotices.h"

#include "HostText.h"
#include "Identity/KOVP2PNetworkIdentity.h"

namespace {
using Kind = KOVP2PNetworkNotice::Kind;

std::string Quoted(const std::string& text) { return "\"" + KOVEscapedForTrace(text) + "\""; }

// A refusal: its line on standard error, and the record of it.
KOVHostCoreNotice Refused(const KOVP2PNetworkNotice& notice, const char* kind,
                          const std::string& text) {
  // The line is flattened by KOVHostOneLine, while the "text" field keeps the sentence as
  // composed. The true sends the line to standard error.
  return {
      "refused",
      KOVHostOneLine(text),
      true,
      {{"kind", kind}, {"name", notice.name}, {"fingerprint", notice.fingerprint}, {"text", text}}};
}

// The router's mapping of the listening port: made, lost, removed or refused on a line of its
// own (a refusal or a loss on standard error: peers behind other NATs may not reach this
// one); renewed in the log only.
KOVHostCoreNotice PortMapping(const KOVP2PNetworkNotice& notice, const std::string& address) {
  // The two known sources get their usual protocol names; any other is shown as it came, so a new
  // source still yields a readable line. The "via" field keeps the raw value.
  const std::string via = notice.source == "natpmp" ? "NAT-PMP" : notice.source == "upnp" ? "UPnP" : notice.source;
  std::string text;
  bool problem = false;
  // A renewal gets the same sentence as a new mapping; what sets it apart is the shown flag
  // cleared further down.
  if (notice.state == "mapped" || notice.state == "renewed") {
    text = "port mapping: " + address + " on the router through " + via + " leads here";
  } else if (notice.state == "removed") {
    text = "port mapping: " + address + " removed from the router";
  } else if (notice.state == "lost") {
    text = "port mapping: " + address + " lost (" + notice.reason + "); asking again";
    problem = true;
  } else {
    // Reached by "failed" and by any state not named above, so an unknown state is reported as a
    // problem instead of being passed over.
    text = "port mapping: none (" + notice.reason +
           "); peers behind other NATs reach this one through ICE or a relay only";
    problem = true;
  }
  // The address is blanked for "failed" alone, as no mapping exists then; a lost or removed
  // mapping still names the address it had.
  KOVHostCoreNotice shown{"mapping",
                          KOVHostOneLine(text),
                          problem,
                          {{"state", notice.state},
                           {"address", notice.state == "failed" ? "" : address},
                           {"via", notice.source},
                           {"reason", notice.reason}}};
  // Renewals repeat as long as the mapping lasts, so they are kept from the person and left to the
  // log.
  shown.shown = notice.state != "renewed";
  return shown;
}

// "1 message", "3 messages".
std::string Messages(size_t count) {
  return std::to_string(count) + (count == 1 ? " message" : " messages");
}

// A window as people say it: whole minutes, else seconds, else milliseconds.
std::string Duration(std::chrono::milliseconds window) {
  // The units are tried from the largest, and one is used only if it divides the window exactly,
  // so nothing is rounded: 300000 gives "5 minutes", 90000 gives "90 s", 1500 gives "1500 ms". A
  // window of 0 fails the minute test and gives "0 s".
  const long long ms = window.count();
  if (ms >= 60000 && ms % 60000 == 0) {
    return std::to_string(ms / 60000) + (ms == 60000 ? " minute" : " minutes");
  }
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// A stranger refused for the bounds of the known peers: `why`, and how many were refused so
// since the last such line.
KOVHostCoreNotice StrangerRefused(const KOVP2PNetworkNotice& notice, const char* kind,
                                  const std::string& why) {
  std::string text =
      "refused the new name " + Quoted(notice.name) + " from " + notice.remote + ": " + why;
  // The count includes the refusal being reported, so 1 adds nothing to the line, while 4 adds "(4
  // new names refused so since the last line)".
  if (notice.count > 1) {
    text += " (" + std::to_string(notice.count) + " new names refused so since the last line)";
  }
  return Refused(notice, kind, text);
}

// What a discovery source says, as a line of its own.
KOVHostCoreNotice Discovery(const std::string& text, bool problem) {
  return {"discovery", KOVHostOneLine(text), problem, {{"text", text}}};
}
}  // namespace

KOVHostCoreNotice KOVHostNetworkNotice(const KOVP2PNetworkNotice& notice) {
  // Both strings are made before the switch because many kinds use them; a kind whose notice has
  // no address or fingerprint simply ignores them.
  const std::string address = notice.address.ToString();
  const std::string identity = KOVP2PPrintableFingerprint(notice.fingerprint);
  switch (notice.kind) {
    case Kind::Listening:
      return {"listening",
              "listening on " + address,
              false,
              {{"address", address},
               {"host", notice.address.host},
               {"port", std::to_string(notice.address.port)}}};
    case Kind::Stopped:
      return {"stopped", "stopped listening on " + address, false, {{"address", address}}};
    case Kind::NameRefused:
      // Shows both fingerprints, the one presented and the pinned one, so the person can compare
      // them before deciding which to trust.
      return Refused(notice, "name-refused",
                     "refused " + Quoted(notice.name) + " from " + notice.remote + ": identity " +
                         identity + " is not the one known for that name (" +
                         KOVP2PPrintableFingerprint(notice.pinned) + ")");
    case Kind::NotListed:
      return Refused(notice, "not-listed",
                     "refused " + Quoted(notice.name) + " from " + notice.remote + ": identity " +
                         identity + " is not listed in the known peers");
    case Kind::ClaimNotProven:
      // Two names are involved: claimedName is what the discovery entry said, and name is what the
      // peer found at that address turned out to be. The record's "name" field holds the latter.
      return Refused(notice, "claim-not-proven",
                     "ignored " + KOVEscapedForTrace(notice.source) + " entry " +
                         Quoted(notice.claimedName) + " at " + address + ": the peer there is " +
                         Quoted(notice.name) + " " + identity);
    case Kind::RefusedBy:
      return {"refused-by",
              KOVHostOneLine("refused by " + KOVEscapedForTrace(notice.name) + ": " +
                             KOVEscapedForTrace(notice.reason)),
              true,
              {{"name", notice.name}, {"fingerprint", notice.fingerprint}, {"reason", notice.reason}}};
    // The braces give the escaped name a scope of its own, which C++ requires here: a later case
    // label may not jump past its initialization. The name appears twice in the sentence.
    case Kind::Unacknowledged: {
      const std::string name = KOVEscapedForTrace(notice.name);
      // Not flagged as a problem, since the messages may still arrive if the peer returns within
      // the window; NotDelivered reports the final loss.
      return {"unacknowledged",
              KOVHostOneLine(name + " is gone with " + Messages(notice.count) +
                             " not acknowledged: sent again if " + name + " is back within " +
                             Duration(notice.window)),
              false,
              {{"name", notice.name},
               {"fingerprint", notice.fingerprint},
               {"count", std::to_string(notice.count)},
               {"window_ms", std::to_string(notice.window.count())}}};
    }
    case Kind::NotDelivered:
      // The reason goes into the record alone; the line says just how many messages were lost and
      // to whom, with the verb matching the count.
      return {"undelivered",
              KOVHostOneLine(Messages(notice.count) + " to " + KOVEscapedForTrace(notice.name) +
                             (notice.count == 1 ? " was" : " were") + " not delivered"),
              true,
              {{"name", notice.name},
               {"fingerprint", notice.fingerprint},
               {"count", std::to_string(notice.count)},
               {"reason", notice.reason}}};
    case Kind::PinsMayBeLost:
      // This and the next two kinds differ in the bound that was hit. For the latter two,
      // notice.limit supplies the number in the sentence, and the option that raises it is named.
      return StrangerRefused(notice, "pins-may-be-lost",
                             "no new name is pinned while a damaged copy of the known-peers file "
                             "lies beside it (remove it once you have what you need from it)");
    case Kind::KnownPeersFull:
      return StrangerRefused(notice, "known-peers-full",
                             "the known peers hold " + std::to_string(notice.limit) +
                                 " names, the most they may (--max-known-peers)");
    case Kind::TooManyNewPeers:
      return StrangerRefused(notice, "too-many-new-peers",
                             std::to_string(notice.limit) +
                                 " new names were pinned in the last minute, the most there may "
                                 "be (--max-new-peers-per-minute)");
    case Kind::DaemonUnreachable:
      // The one discovery message flagged as a problem, because without the daemon no peer is
      // found on the LAN.
      return Discovery("no avahi-daemon reachable (" + notice.reason +
                           "): peers are found at given addresses only",
                       true);
    case Kind::DaemonReachable:
      return Discovery("discovery: avahi-daemon reachable now", false);
    case Kind::ServiceRenamed:
      return Discovery("discovery: the service name " + Quoted(notice.name) +
                           " is taken on the LAN; published as " + Quoted(notice.renamed),
                       false);
    case Kind::NotAnnounced:
      return Discovery("discovery: listening on " + KOVEscapedForTrace(notice.address.host) +
                           " (loopback), so this peer is not announced on the LAN; peers found "
                           "there are dialed",
                       false);
    case Kind::DhtNode:
      return {"dht-node",
              "DHT node on " + address,
              false,
              {{"address", address}, {"port", std::to_string(notice.address.port)}}};
    case Kind::PortMapping:
      return PortMapping(notice, address);
    case Kind::Connected:
      return {"connected",
              "connected to " + Quoted(notice.name) + ": " + notice.path + " over " +
                  notice.family + ", " + KOVEscapedForTrace(notice.remote),
              false,
              {{"name", notice.name},
               {"fingerprint", notice.fingerprint},
               {"path", notice.path},
               {"family", notice.family},
               {"remote", notice.remote}}};
    case Kind::TurnRelay: {
      // For this kind notice.source holds the transport, not a discovery source as in
      // ClaimNotProven or a mapping protocol as in PortMapping.
      const std::string relay = "TURN relay " + address + (notice.source == "tcp" ? " (TCP)" : "");
      const bool works = notice.state == "works";
      // Three outcomes: the relay works, it refused the credentials, or anything else, such as no
      // answer. The last two both tell the person that peers must do without a relay.
      const std::string text =
          works ? relay + " takes the credentials of " + Quoted(notice.name)
          : notice.state == "refused"
              ? relay + " refused the credentials of " + Quoted(notice.name) + " (" +
                    notice.reason + "): peers reach this one without a relay only"
              : relay + " cannot be used (" + notice.reason +
                    "): peers reach this one without a relay only";
      return {"turn",
              KOVHostOneLine(text),
              !works,
              {{"address", address},
               {"transport", notice.source},
               {"user", notice.name},
               {"state", notice.state},
               {"reason", notice.reason}}};
    }
    case Kind::NameConflict: {
      // In full: the person copies one into the trust command.
      std::string identities;
      // Joins the claimants with " and ", so two of them read "A and B"; the same string fills the
      // "claimants" field.
      for (const std::string& claimant : notice.claimants) {
        identities += (identities.empty() ? "" : " and ") + claimant;
      }
      // The example command needs some fingerprint: the first claimant's, or a placeholder word
      // when the list is empty, which also avoids indexing an empty list.
      const std::string first = notice.claimants.empty() ? "FINGERPRINT" : notice.claimants[0];
      return {"name-conflict",
              KOVHostOneLine("DHT: " + Quoted(notice.name) + " is claimed by " +
                             std::to_string(notice.claimants.size()) + " identities, " +
                             identities + "; connecting to none until one is trusted (trust " +
                             Quoted(notice.name) + " " + first + ", say)"),
              true,
              {{"name", notice.name}, {"claimants", identities}}};
    }
    case Kind::OldFormRecord:
      return Discovery("DHT: " + Quoted(notice.name) + " " + identity +
                           " runs an older version that publishes its address for anyone to see; "
                           "it is reached there",
                       false);
    case Kind::NoWayThrough:
      return {"no-way-through",
              "no way through to " + Quoted(notice.name) + " " + identity + ": " + notice.reason,
              true,
              {{"name", notice.name}, {"fingerprint", notice.fingerprint}, {"reason", notice.reason}}};
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators can point out
  // a new kind. A kind without a case ends here as a blank "network" notice.
  return {"network", "", false, {}};
}
