/*
 * Judges the handshake from the arguments alone and keeps no state. A hello goes through
 * KOVP2PJudgeHello, which ends with the pin rule, and KOVP2PRefusalText puts a refusal into words.
 * For an accepted one, KOVP2PDecides names the side that chooses, KOVP2PDecide chooses among
 * connections, and KOVP2PAgree works out what changed for the host. KOVP2PRouteFrame places a
 * frame by the phase its connection has reached.
 */
#include "Protocol/KOVP2PHandshake.h"

#include "Protocol/KOVP2PPeerName.h"

uint16_t KOVP2PConnectionVersion(const std::string& applicationProtocol) {
  return applicationProtocol == kKOVP2PApplicationProtocol ? kKOVP2PLatestProtocolVersion
                                                           : kKOVP2PProtocolVersion;
}

KOVP2PPinVerdict KOVP2PJudgePin(const std::string& pinned, const std::string& fingerprint,
                                bool strict, const KOVP2PPinRoom& room) {
  using Verdict = KOVP2PPinVerdict;
  // A pinned name is settled before strictness and room are looked at, so neither full known peers
  // nor a damaged file shuts out a peer already known.
  if (!pinned.empty()) return pinned == fingerprint ? Verdict::Known : Verdict::Mismatch;
  if (strict) return Verdict::NotListed;
  if (room.pinsMayBeLost) return Verdict::PinsMayBeLost;
  // Reaching the limit counts as full: with maxPins 100, the 100th name is still pinned and the
  // 101st refused.
  if (room.pins >= room.maxPins) return Verdict::Full;
  if (room.recentPins >= room.maxRecentPins) return Verdict::TooManyNew;
  return Verdict::Pinned;
}

KOVP2PHelloVerdict KOVP2PHelloVerdictOfPin(KOVP2PPinVerdict pin) {
  using Verdict = KOVP2PHelloVerdict;
  switch (pin) {
    case KOVP2PPinVerdict::Known:
      return Verdict::Known;
    case KOVP2PPinVerdict::Pinned:
      return Verdict::FirstContact;
    case KOVP2PPinVerdict::Mismatch:
      return Verdict::PinnedToAnother;
    case KOVP2PPinVerdict::NotListed:
      return Verdict::NotListed;
    case KOVP2PPinVerdict::PinsMayBeLost:
      return Verdict::PinsMayBeLost;
    case KOVP2PPinVerdict::Full:
      return Verdict::KnownPeersFull;
    case KOVP2PPinVerdict::TooManyNew:
      return Verdict::TooManyNewPeers;
  }
  // Only a value outside the enum gets here, and it is refused.
  return Verdict::NotListed;
}

KOVP2PHelloVerdict KOVP2PJudgeHello(const KOVP2PHelloFacts& facts) {
  using Verdict = KOVP2PHelloVerdict;
  if (facts.protocolVersion != facts.connectionVersion) return Verdict::OtherVersion;
  if (KOVP2PPeerNameProblem(facts.name)) return Verdict::NameUnreadable;
  if (facts.name != facts.certName) return Verdict::NameNotCertified;
  // Tested before the claim and the pin, so reaching one's own listener gives Itself whatever
  // claim the address was dialed under.
  if (facts.name == facts.localName) {
    return facts.fingerprint == facts.localFingerprint ? Verdict::Itself : Verdict::LocalNameTaken;
  }
  // Each part is checked by itself: a claim of a name without a fingerprint is held to the name
  // alone.
  if ((!facts.claimedName.empty() && facts.claimedName != facts.name) ||
      (!facts.claimedFingerprint.empty() && facts.claimedFingerprint != facts.fingerprint)) {
    return Verdict::ClaimNotProven;
  }
  return KOVP2PHelloVerdictOfPin(
      KOVP2PJudgePin(facts.pinned, facts.fingerprint, facts.strict, facts.room));
}

bool KOVP2PIsAccepted(KOVP2PHelloVerdict verdict) {
  return verdict == KOVP2PHelloVerdict::Known || verdict == KOVP2PHelloVerdict::FirstContact;
}

bool KOVP2PIsStrangerRefused(KOVP2PHelloVerdict verdict) {
  // NotListed is left out although it also concerns an unpinned name: it comes from strict mode,
  // not from a bound.
  return verdict == KOVP2PHelloVerdict::PinsMayBeLost ||
         verdict == KOVP2PHelloVerdict::KnownPeersFull ||
         verdict == KOVP2PHelloVerdict::TooManyNewPeers;
}

std::string KOVP2PRefusalText(KOVP2PHelloVerdict verdict, const KOVP2PHelloFacts& facts) {
  using Verdict = KOVP2PHelloVerdict;
  const std::string& local = facts.localName;
  switch (verdict) {
    case Verdict::Known:
    case Verdict::FirstContact:
    case Verdict::Itself:
      return std::string();
    case Verdict::OtherVersion:
      return "the hello says protocol version " + std::to_string(facts.protocolVersion) +
             " on a connection of version " + std::to_string(facts.connectionVersion);
    case Verdict::NameUnreadable:
      // `verdict` must have been judged from these same facts: for an acceptable name
      // KOVP2PPeerNameProblem gives null, which cannot be appended to a string.
      return std::string("the name ") + KOVP2PPeerNameProblem(facts.name) +
             ": not a name a person can read";
    case Verdict::NameNotCertified:
      return "the hello names " + facts.name + " but the certificate names " + facts.certName;
    case Verdict::LocalNameTaken:
      return local + " is the name of this peer";
    case Verdict::ClaimNotProven:
      return local + " dialed this address for " +
             (facts.claimedName.empty() ? "another identity" : facts.claimedName);
    case Verdict::PinnedToAnother:
      return "this identity is not the one " + local + " knows for " + facts.name;
    case Verdict::NotListed:
      return local + " accepts only peers it knows, and " + facts.name + " is not one of them";
    case Verdict::PinsMayBeLost:
    case Verdict::KnownPeersFull:
    case Verdict::TooManyNewPeers:
      return local + " takes no new names for now";
  }
  return "the connection is refused";
}

// Both sides must write fingerprints in the same form, since this compares characters: "3a" comes
// before "b1", but "B1" would come before "a3".
bool KOVP2PDecides(const std::string& localFingerprint, const std::string& peerFingerprint) {
  return localFingerprint < peerFingerprint;
}

KOVP2PDecision KOVP2PDecide(std::optional<uint64_t> agreedRun, std::optional<uint64_t> welcomedRun,
                            uint64_t run) {
  // An empty optional equals no run, not even 0, so with nothing agreed or welcomed this test
  // fails.
  if (agreedRun == run || welcomedRun == run) return KOVP2PDecision::Duplicate;
  // Only a pending welcome is replaced. With run 5 welcomed, run 6 gives WelcomeReplacingRun; with
  // run 5 agreed and none welcomed, it gives a plain Welcome.
  return welcomedRun ? KOVP2PDecision::WelcomeReplacingRun : KOVP2PDecision::Welcome;
}

KOVP2PAgreement KOVP2PAgree(const std::optional<KOVP2PAgreedPeer>& before, uint64_t run,
                            int32_t status, const std::string& description) {
  KOVP2PAgreement agreement;
  const bool reborn = before && before->run != run;
  agreement.death = reborn;
  agreement.birth = !before || reborn;
  // A birth starts from status 0 and no description, so the old run's values do not count: a peer
  // at 2, "away" that restarts with the same status is reported again. Without a birth, only a
  // difference from before is.
  agreement.status = agreement.birth
                         ? status != 0 || !description.empty()
                         : before->status != status || before->description != description;
  return agreement;
}

KOVP2PFrameRoute KOVP2PRouteFrame(KOVP2PConnectionPhase phase, const KOVP2PFrame& frame) {
  using Phase = KOVP2PConnectionPhase;
  using Route = KOVP2PFrameRoute;
  switch (frame.kind) {
    case KOVP2PFrameKind::Heartbeat:
      return Route::Heartbeat;
    case KOVP2PFrameKind::Goodbye:
      // Goodbyes, like heartbeats, are taken in every phase; a reason with no case of its own
      // counts as Leaving.
      switch (static_cast<KOVP2PGoodbyeReason>(frame.reason)) {
        case KOVP2PGoodbyeReason::Duplicate:
          return Route::Dropped;
        case KOVP2PGoodbyeReason::Refused:
          return Route::RefusedBy;
        default:
          return Route::Leaving;
      }
    case KOVP2PFrameKind::Hello:
      // A hello is taken in one phase only, so a second one after the first was accepted is out of
      // place.
      return phase == Phase::Authenticated ? Route::Hello : Route::OutOfPlace;
    case KOVP2PFrameKind::Welcome:
      return phase == Phase::Introduced ? Route::Welcome
             : phase == Phase::Pinning  ? Route::Held
                                        : Route::OutOfPlace;
    case KOVP2PFrameKind::Status:
    case KOVP2PFrameKind::Message:
    case KOVP2PFrameKind::SessionOpen:
    case KOVP2PFrameKind::SessionClose:
    case KOVP2PFrameKind::Acknowledge:
      return phase == Phase::Agreed ? Route::Agreed : Route::OutOfPlace;
  }
  // Reached by a kind outside the enum, which is treated like a frame that came out of turn.
  return Route::OutOfPlace;
}
