/*
 * Brings two peers together by an exchange of one sealed offer and one sealed answer, after which
 * both dial the addresses received and may run ICE. PeerFound opens a call; MessageArrived checks
 * what the inbox brings and passes it to a waiting call or answers it. Both roles share Gathered,
 * Send, Connected and End. A fingerprint has at most one session, and asynchronous callbacks act
 * only while theirs is still the current one. Failed sessions leave a waiting time behind, which
 * PeerAgreed clears. Nothing here takes a lock, so calls and callbacks must not overlap.
 */
#include "Discovery/KOVP2PRendezvous.h"

#include <openssl/rand.h>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "KOVRTCTrace.h"
#include "KOVText.h"
#include "Protocol/KOVP2PHandshake.h"

namespace {

using Clock = std::chrono::steady_clock;
// How long further messages of one kind are only counted instead of traced.
constexpr std::chrono::minutes kQuietTime{1};
// The caller's checks wait this long at most for a handshake under way to agree.
constexpr std::chrono::milliseconds kHoldForHandshake{3000};
constexpr std::chrono::milliseconds kHoldPoll{50};
constexpr std::size_t kMaxPeersKept = 256;
constexpr std::size_t kMaxNonces = 4096;

// Wall-clock time, because the value travels to another machine; a steady clock's reading means
// nothing there. Local waits use Clock instead.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// 16 random bytes in hex; empty when the generator fails.
std::string NewNonce() {
  unsigned char bytes[kKOVP2POfferNonceBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::string();
  return KOVHex(bytes, sizeof bytes);
}

const char* KindOf(KOVP2POffer::Kind kind) {
  return kind == KOVP2POffer::Kind::Offer ? "offer" : "answer";
}

// Who a message comes from, escaped for a trace: "\"bob\" (identity 0a1b-...)".
std::string Who(const std::string& name, const std::string& fingerprint) {
  return "\"" + KOVEscapedForTrace(name) + "\" (identity " +
         KOVP2PPrintableFingerprint(fingerprint) + ")";
}

}  // namespace

// One meeting with one peer. A caller gathers, sends its offer, waits for the answer, dials and
// then perhaps connects by ICE; a callee dials, gathers, sends its answer and connects at once.
// The map holds the lasting reference, so taking a session out of it ends the meeting.
struct KOVP2PRendezvous::Session {
  explicit Session(const asio::any_io_executor& executor) : timer(executor) {}
  std::string name;
  std::string fingerprint;
  std::vector<uint8_t> certificateDer;  // what this side's message is sealed to
  bool caller = true;
  std::string nonce;       // this side's message's
  std::string offerNonce;  // the callee: the offer it answers
  std::unique_ptr<KOVP2PIceAgent> agent;
  // Stays empty when gathering failed or no agent was made; the message then carries addresses
  // only.
  std::optional<KOVP2PIceParameters> local;   // gathered
  std::optional<KOVP2PIceParameters> remote;  // the other side's
  // Until this is true no answer can match the session, since its offer has not gone out.
  bool sent = false;
  // Serves in turn for the answer wait, the delay before ICE and the polling of a handshake.
  // Setting a new expiry cancels the wait before it.
  asio::steady_timer timer;
  Clock::time_point holdUntil{};
};

KOVP2PRendezvous::KOVP2PRendezvous(asio::any_io_executor executor, KOVP2PIceDialer& ice,
                                   const KOVP2PSealer& sealer, KOVP2PRendezvousEvents& events,
                                   Local local)
    : executor_(std::move(executor)),
      ice_(ice),
      sealer_(sealer),
      events_(events),
      local_(std::move(local)) {}

KOVP2PRendezvous::~KOVP2PRendezvous() { Stop(); }

void KOVP2PRendezvous::Stop() {
  // Set first: cancelling a timer does not recall a handler that is already queued, and Current
  // then turns that one away.
  stopped_ = true;
  unanswered_.clear();
  for (auto& entry : sessions_) entry.second->timer.cancel();
  sessions_.clear();  // each agent aborts what it does
}

bool KOVP2PRendezvous::Current(const SessionPtr& session) const {
  // Compares the session itself, not just its fingerprint: the same peer may have a newer session
  // by now, which a late callback of the old one must not touch.
  auto found = sessions_.find(session->fingerprint);
  return !stopped_ && found != sessions_.end() && found->second == session;
}

void KOVP2PRendezvous::Ignored(const std::string& kind, const std::string& text) {
  const auto now = Clock::now();
  // `kind` must come from a small fixed set of words, as each value adds an entry that stays; text
  // from a peer does not belong in it.
  Quiet& quiet = quiet_[kind];
  // A `since` still at its default means this kind was never traced. Say one message is traced at
  // 0 s and 40 more come within the minute: they are only counted, and the next one at 70 s is
  // traced with "(and 40 more like it in the last minute)".
  if (quiet.since != Clock::time_point{} && now - quiet.since < kQuietTime) {
    ++quiet.more;
    return;
  }
  const std::string more =
      quiet.more == 0 ? std::string()
                      : " (and " + std::to_string(quiet.more) + " more like it in the last minute)";
  quiet.since = now;
  quiet.more = 0;
  // What may be an attack is an error; what a restart or a slow network leaves is not.
  const bool harmless = kind == "stale" || kind == "replayed" || kind == "not-awaited";
  KOVRTCTrace::Trace(1, harmless ? 2 : 3, "KOVP2PNetwork: rendezvous: %s%s", text.c_str(),
                     more.c_str());
}

void KOVP2PRendezvous::Remember(const std::string& nonce, int64_t nowMs) {
  // A nonce older than any fresh message is not needed: its message would be stale.
  for (auto it = nonces_.begin(); it != nonces_.end();) {
    // Ages count from arrival on this machine's clock, not from the time the message states.
    it = nowMs - it->second > 2 * kKOVP2POfferMaxAgeMs ? nonces_.erase(it) : std::next(it);
  }
  if (nonces_.size() < kMaxNonces) nonces_[nonce] = nowMs;
}

// --- The caller.

void KOVP2PRendezvous::PeerFound(const KOVP2PDiscoveredAddress& found) {
  const std::string& name = found.claimedName;
  const std::string& fingerprint = found.claimedFingerprint;
  // The certificate is required because the offer is sealed to it. A peer already being met, or a
  // name already agreed, needs no second call.
  if (stopped_ || found.certificateDer.empty() || name.empty() || fingerprint.empty() ||
      sessions_.count(fingerprint) || events_.IsAgreed(name)) {
    return;
  }
  // Without a policy function an offer may go to anyone.
  if (local_.policy.offerTo && !local_.policy.offerTo(name, fingerprint)) return;
  if (sessions_.size() >= kMaxSessions) {
    Ignored("sessions", "did not offer a connection to " + Who(name, fingerprint) + ": " +
                            std::to_string(kMaxSessions) + " meetings are under way");
    return;
  }
  // Its offer, turned away a moment ago, still waits for an answer: answered now (whatever
  // our own offers wait out), rather than crossed by an offer of ours that its own would make
  // it ignore.
  auto waiting = unanswered_.find(fingerprint);
  if (waiting != unanswered_.end()) {
    // Moved out and erased before it is judged: an offer that is too old, or that the policy still
    // declines, is gone for good, and a call of our own may follow. An offer older than
    // kAnswerWait is of no use, since its sender has stopped waiting.
    const Unanswered offer = std::move(waiting->second);
    unanswered_.erase(waiting);
    if (Clock::now() - offer.since < kAnswerWait &&
        AnswerOf(offer.offer.from, fingerprint) == KOVP2POfferAnswer::Answer) {
      Answer(offer.opened, offer.offer);
      return;
    }
  }
  auto known = peers_.find(fingerprint);
  // Still within the wait after the last failure. This holds back our own calls only; offers from
  // that peer are answered all the same.
  if (known != peers_.end() && Clock::now() < known->second.notBefore) return;
  StartCall(name, fingerprint, found.certificateDer);
}

void KOVP2PRendezvous::StartCall(const std::string& name, const std::string& fingerprint,
                                 const std::vector<uint8_t>& certificateDer) {
  auto session = std::make_shared<Session>(executor_);
  session->name = name;
  session->fingerprint = fingerprint;
  session->certificateDer = certificateDer;
  session->caller = true;
  session->agent = ice_.MakeAgent(true);
  // Entered before gathering starts, because the callback does nothing for a session that is not
  // in the map.
  sessions_[fingerprint] = session;
  // The session owns the agent, so a callback holding a shared pointer could keep both alive for
  // ever. The lock is also tested before `this` is used: once the sessions are cleared it fails,
  // and the destroyed object is not touched.
  std::weak_ptr<Session> weak = session;
  session->agent->Gather(
      [this, weak](const asio::error_code& error, const KOVP2PIceParameters& local) {
        if (auto s = weak.lock(); s && Current(s)) Gathered(s, error, local);
      });
}

void KOVP2PRendezvous::Gathered(const SessionPtr& session, const asio::error_code& error,
                                const KOVP2PIceParameters& local) {
  // Failing to gather does not end the meeting; it goes on without ICE, and the missing agent
  // tells the later steps so.
  if (error) {
    KOVRTCTrace::Trace(1, 2,
                       "KOVP2PNetwork: rendezvous: no ICE candidates for %s (%s); its addresses "
                       "only",
                       Who(session->name, session->fingerprint).c_str(), error.message().c_str());
    session->agent.reset();
  } else {
    session->local = local;
  }
  Send(session);
  // Send may have ended the session. A caller stops here too, as it knows the other side's ICE
  // parameters only once Answered runs.
  if (!Current(session) || session->caller) return;
  if (!session->agent || !session->local || !session->remote) {
    End(session, false, std::string());  // answered: the dials do the rest
    return;
  }
  std::weak_ptr<Session> weak = session;
  // The callee starts ICE as soon as its answer is out, while the caller first leaves the dials a
  // head start.
  session->agent->Connect(*session->remote,
                          [this, weak](const asio::error_code& e, const std::string& why,
                                       std::unique_ptr<KOVP2PIceStream> stream) {
                            if (auto s = weak.lock(); s && Current(s)) {
                              Connected(s, e, why, std::move(stream));
                            }
                          });
}

void KOVP2PRendezvous::Send(const SessionPtr& session) {
  KOVP2POffer message;
  message.kind = session->caller ? KOVP2POffer::Kind::Offer : KOVP2POffer::Kind::Answer;
  message.from = local_.name;
  message.to = session->fingerprint;
  // Kept in the session as well: MessageArrived compares it with an answer's replyTo to tell
  // whether that answer belongs to this offer.
  message.nonce = session->nonce = NewNonce();
  message.replyTo = session->caller ? std::string() : session->offerNonce;
  message.timeMs = NowMs();
  message.addresses = events_.LocalAddresses();
  if (message.addresses.size() > kKOVP2POfferMaxAddresses) {
    message.addresses.resize(kKOVP2POfferMaxAddresses);
  }
  message.ice = session->local;
  std::string plain, why;
  // What does not fit goes, the least preferred candidates first.
  while (!KOVP2PEncodeOffer(message, plain, why) && message.ice &&
         !message.ice->candidates.empty()) {
    // If 9 of 12 candidates fit, the message is encoded with 12, 11, 10 and then 9. The loop also
    // stops when none are left, so it ends even if the rest alone is too long.
    message.ice->candidates.pop_back();
  }
  std::vector<uint8_t> sealed;
  // The steps run in order and stop at the first failure: nothing to seal, sealing refused, or no
  // way to post the message.
  if (plain.empty() || !sealer_.Seal(plain, session->certificateDer, sealed, why) ||
      !events_.Post(session->fingerprint, std::move(sealed))) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: rendezvous: cannot send an %s to %s: %s",
                       KindOf(message.kind), Who(session->name, session->fingerprint).c_str(),
                       why.empty() ? "nothing carries it" : why.c_str());
    // Counts as a failure, so the next call to this peer has to wait.
    End(session, true, "no " + std::string(KindOf(message.kind)) + " could be sent");
    return;
  }
  session->sent = true;
  KOVRTCTrace::Trace(1, 1,
                     "KOVP2PNetwork: rendezvous: sent an %s to %s: %zu addresses, %zu ICE "
                     "candidates",
                     KindOf(message.kind), Who(session->name, session->fingerprint).c_str(),
                     message.addresses.size(), message.ice ? message.ice->candidates.size() : 0);
  // Only an offer expects a reply; a callee has nothing to wait for here.
  if (!session->caller) return;
  std::weak_ptr<Session> weak = session;
  session->timer.expires_after(kAnswerWait);
  session->timer.async_wait([this, weak](const asio::error_code& error) {
    auto s = weak.lock();
    // An error means the timer was cancelled, because the answer came or the session ended.
    if (error || !s || !Current(s)) return;
    End(s, true,
        "no answer came within " + std::to_string(kAnswerWait.count() / 1000) + " s");
  });
}

void KOVP2PRendezvous::Answered(const SessionPtr& session, const KOVP2POffer& answer) {
  // The answer wait is over; without this it could still end the session while the dials run.
  session->timer.cancel();
  // Asked again: what the policy knows may have changed since the offer went (a second
  // identity claiming that name, say).
  if (local_.policy.offerTo && !local_.policy.offerTo(session->name, session->fingerprint)) {
    KOVRTCTrace::Trace(1, 2,
                       "KOVP2PNetwork: rendezvous: %s answered, and is not one this peer meets "
                       "any more",
                       Who(session->name, session->fingerprint).c_str());
    End(session, false, std::string());
    return;
  }
  // Dialed at once, while ICE below waits for kIceDelay, so a direct connection can win before ICE
  // is needed.
  for (const KOVP2POfferedAddress& address : answer.addresses) {
    events_.Dial(address, session->name, session->fingerprint);
  }
  // ICE needs both sides' parameters. When either is missing the session has nothing left to do
  // and frees its slot.
  if (!session->agent || !session->local || !answer.ice) {
    End(session, false, std::string());  // the dials alone
    return;
  }
  session->remote = answer.ice;
  // The latest moment Check may still wait for a handshake: the delay before ICE plus 3 seconds.
  // At 50 ms a poll that makes about 60 rounds at most.
  session->holdUntil = Clock::now() + kIceDelay + kHoldForHandshake;
  std::weak_ptr<Session> weak = session;
  session->timer.expires_after(kIceDelay);
  session->timer.async_wait([this, weak](const asio::error_code& error) {
    auto s = weak.lock();
    if (!error && s && Current(s)) Check(s);
  });
}

// Runs only on a caller's session for which Answered found an agent and set `remote`, which is why
// both are used below without a test. It either ends because a dial got through, looks again
// shortly while a handshake goes on, or starts ICE.
void KOVP2PRendezvous::Check(const SessionPtr& session) {
  if (events_.IsAgreed(session->name)) {
    End(session, false, std::string());
    return;
  }
  std::weak_ptr<Session> weak = session;
  // Starting ICE during a handshake could bring a second connection to the same peer. The time
  // limit keeps a handshake that hangs from blocking ICE for good.
  if (events_.HandshakeUnderWay(session->fingerprint) && Clock::now() < session->holdUntil) {
    session->timer.expires_after(kHoldPoll);
    session->timer.async_wait([this, weak](const asio::error_code& error) {
      auto s = weak.lock();
      if (!error && s && Current(s)) Check(s);
    });
    return;
  }
  session->agent->Connect(*session->remote,
                          [this, weak](const asio::error_code& e, const std::string& why,
                                       std::unique_ptr<KOVP2PIceStream> stream) {
                            if (auto s = weak.lock(); s && Current(s)) {
                              Connected(s, e, why, std::move(stream));
                            }
                          });
}

void KOVP2PRendezvous::Connected(const SessionPtr& session, const asio::error_code& error,
                                 const std::string& why, std::unique_ptr<KOVP2PIceStream> stream) {
  if (stream) {
    // Ownership of the stream goes to the events object. The session's role goes along, since the
    // two ends of a connection must not take the same one.
    events_.Adopt(std::move(stream), session->caller, session->name, session->fingerprint);
    End(session, false, std::string());  // the connection tells the rest
    return;
  }
  // An aborted run was stopped on purpose, so it sets no waiting time and raises no notice.
  End(session, error != asio::error::operation_aborted, why.empty() ? error.message() : why);
}

void KOVP2PRendezvous::End(const SessionPtr& session, bool failed, const std::string& failure) {
  // Makes a second End harmless: a caller may end a session that Send has ended already.
  if (!Current(session)) return;
  // An ICE run's failure says "no way through: ..." as this line does already.
  static const std::string kSaidAlready = "no way through: ";
  // "no way through: timed out" becomes "timed out"; a text without that beginning stays whole.
  const std::string why = failure.compare(0, kSaidAlready.size(), kSaidAlready) == 0
                              ? failure.substr(kSaidAlready.size())
                              : failure;
  session->timer.cancel();
  sessions_.erase(session->fingerprint);
  // A run that ends once another way got through has not failed.
  if (!failed || events_.IsAgreed(session->name)) return;
  // Makes room for one new entry by dropping the first found without a running session, not the
  // oldest. The peer dropped loses its waiting time and may be told of again.
  if (peers_.size() >= kMaxPeersKept && !peers_.count(session->fingerprint)) {
    for (auto it = peers_.begin(); it != peers_.end(); ++it) {
      if (!sessions_.count(it->first)) {
        peers_.erase(it);
        break;
      }
    }
  }
  Peer& peer = peers_[session->fingerprint];
  // Each failure takes the next wait from `retry`. PeerFound and CallBack start no call before
  // `notBefore`.
  const auto wait = peer.retry.Next();
  peer.notBefore = Clock::now() + wait;
  const std::string who = Who(session->name, session->fingerprint);
  // The notice goes out once per peer until PeerAgreed removes the entry. While a handshake is
  // under way it is held back and the flag stays unset, so a later failure can still report it.
  if (!peer.saidNoWay && !events_.HandshakeUnderWay(session->fingerprint)) {
    peer.saidNoWay = true;
    KOVP2PNetworkNotice notice;
    notice.kind = KOVP2PNetworkNotice::Kind::NoWayThrough;
    notice.name = session->name;
    notice.fingerprint = session->fingerprint;
    notice.reason = why;
    events_.Notify(std::move(notice));
  }
  KOVRTCTrace::Trace(1, 2, "KOVP2PNetwork: rendezvous: no way through to %s: %s; again in %lld ms",
                     who.c_str(), KOVEscapedForTrace(why).c_str(),
                     static_cast<long long>(wait.count()));
}

KOVP2POfferAnswer KOVP2PRendezvous::AnswerOf(const std::string& name,
                                            const std::string& fingerprint) const {
  // Without a policy function every offer is answered.
  return local_.policy.answer ? local_.policy.answer(name, fingerprint)
                              : KOVP2POfferAnswer::Answer;
}

void KOVP2PRendezvous::KeepUnanswered(const KOVP2PSealer::Opened& opened,
                                      const KOVP2POffer& offer) {
  const auto now = Clock::now();
  for (auto it = unanswered_.begin(); it != unanswered_.end();) {
    // After kAnswerWait the sender has given up on its offer, so keeping it longer would only lead
    // to an answer nobody awaits.
    it = now - it->second.since >= kAnswerWait ? unanswered_.erase(it) : std::next(it);
  }
  // When full, a new signer's offer is not kept, but one that already has an entry may still
  // replace it with its newer offer.
  if (unanswered_.size() >= kMaxSessions && !unanswered_.count(opened.signerFingerprint)) return;
  unanswered_[opened.signerFingerprint] = Unanswered{opened, offer, now};
}

void KOVP2PRendezvous::PeerAgreed(const std::string& name, const std::string& fingerprint) {
  (void)name;
  unanswered_.erase(fingerprint);
  auto session = sessions_.find(fingerprint);
  if (session != sessions_.end()) {
    // Removed directly instead of through End, since a meeting that ends by success needs no
    // failure handling. Callbacks still on their way find the session no longer current.
    session->second->timer.cancel();
    sessions_.erase(session);
  }
  peers_.erase(fingerprint);  // a fresh start: no backoff, said again when it fails again
}

// --- What arrives.

void KOVP2PRendezvous::MessageArrived(std::vector<uint8_t> sealed) {
  if (stopped_) return;
  const auto now = Clock::now();
  // Counts in windows of one second, each opened by the first message after the last window ran
  // out.
  if (now - second_ >= std::chrono::seconds(1)) {
    second_ = now;
    openedThisSecond_ = 0;
  }
  // Counted before opening, so messages that cannot be opened use up the allowance too and a flood
  // costs little more than this test.
  if (++openedThisSecond_ > kMaxOpenedPerSecond) {
    Ignored("flood", "more than " + std::to_string(kMaxOpenedPerSecond) +
                         " messages a second came to the inbox; the rest of that second went "
                         "unread");
    return;
  }
  KOVP2PSealer::Opened opened;
  std::string why;
  if (!sealer_.Open(sealed.data(), sealed.size(), opened, why)) {
    Ignored(sealed.size() > kKOVP2PSealedMaxBytes ? "oversized" : "unopened",
            "ignored a message of " + std::to_string(sealed.size()) + " bytes in the inbox: " +
                why);
    return;
  }
  KOVP2POffer message;
  if (!KOVP2PDecodeOffer(opened.plain, message, why)) {
    Ignored("malformed", "ignored a message signed by " +
                             Who(opened.signerName, opened.signerFingerprint) + ": " + why);
    return;
  }
  const int64_t nowMs = NowMs();
  // Looked up by the signer's fingerprint, which the seal vouches for, not by the name the message
  // gives. The iterator is used again further down, so nothing in between may change sessions_.
  auto pending = sessions_.find(opened.signerFingerprint);
  KOVP2POfferFacts facts;
  facts.kind = message.kind;
  facts.from = message.from;
  facts.to = message.to;
  facts.signerName = opened.signerName;
  facts.signerFingerprint = opened.signerFingerprint;
  facts.timeMs = message.timeMs;
  facts.nowMs = nowMs;
  facts.nonceSeen = nonces_.count(message.nonce) > 0;
  // True only for a reply to the very offer now waiting. If an earlier offer had nonce A and the
  // current one has nonce B, an answer to A does not count.
  facts.answersOurOffer = pending != sessions_.end() && pending->second->caller &&
                          pending->second->sent && pending->second->nonce == message.replyTo;
  facts.localName = local_.name;
  facts.localFingerprint = local_.fingerprint;
  facts.pinned = events_.Pinned(message.from);
  facts.strict = local_.strict;
  facts.room = events_.PinRoom();
  const KOVP2POfferVerdict verdict = KOVP2PJudgeOffer(facts);
  const std::string who = Who(message.from, opened.signerFingerprint);
  if (verdict != KOVP2POfferVerdict::Accepted) {
    // By the verdicts' order.
    static const char* const kKinds[] = {"accepted", "not-for-us", "name-not-certified",
                                         "itself",   "stale",      "replayed",
                                         "pinned",   "not-listed", "no-room",
                                         "not-awaited"};
    // Catches a verdict added at the end without its word, but not a changed order, which would
    // trace wrong words and levels.
    static_assert(std::size(kKinds) == static_cast<size_t>(KOVP2POfferVerdict::NotAwaited) + 1);
    Ignored(kKinds[static_cast<int>(verdict)], std::string("ignored an ") + KindOf(message.kind) +
                                                   " signed by " + who + ": it " +
                                                   KOVP2POfferVerdictText(verdict));
    // An answer that comes too late still shows that the peer is there and willing, so it may lead
    // to a fresh call.
    if (verdict == KOVP2POfferVerdict::NotAwaited) CallBack(opened, message);
    return;
  }
  // Only accepted messages are remembered, so refused ones take up no room among the nonces.
  Remember(message.nonce, nowMs);
  if (message.kind == KOVP2POffer::Kind::Answer) {
    KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: rendezvous: %s answered: %zu addresses, %s",
                       who.c_str(), message.addresses.size(), message.ice ? "ICE" : "no ICE");
    // Relies on the judge accepting an answer only when answersOurOffer was true; otherwise
    // `pending` might point at no session.
    Answered(pending->second, message);
    return;
  }
  switch (AnswerOf(message.from, opened.signerFingerprint)) {
    case KOVP2POfferAnswer::Answer:
      break;
    case KOVP2POfferAnswer::Wait:
      KOVRTCTrace::Trace(1, 1,
                         "KOVP2PNetwork: rendezvous: %s offered before it was found; answered "
                         "once it is",
                         who.c_str());
      // PeerFound takes it from there, if the peer is found before the offer grows too old.
      KeepUnanswered(opened, message);
      return;
    case KOVP2POfferAnswer::Refuse:
      Ignored("policy", "did not answer the offer of " + who +
                            ": not one this peer answers (by default, a name it follows)");
      // A refused offer is kept as well, because PeerFound asks the policy again and the reply may
      // be different by then.
      KeepUnanswered(opened, message);
      return;
  }
  if (events_.IsAgreed(message.from)) {
    KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: rendezvous: %s offered, and is connected already",
                       who.c_str());
    return;
  }
  if (pending != sessions_.end()) {
    // A copy, so the session outlives its removal from the map. For two crossing offers, each side
    // asks KOVP2PDecides with its own fingerprint first; the two results must be opposite, or both
    // offers would stand or both would go.
    const SessionPtr ours = pending->second;
    // Both offered at once: the deciding side's offer stands, the other one's goes.
    if (ours->caller && KOVP2PDecides(local_.fingerprint, opened.signerFingerprint)) {
      // Its addresses are dialed all the same: should our offer have been lost on its way,
      // waiting for its answer would cost the whole answer wait.
      KOVRTCTrace::Trace(1, 1,
                         "KOVP2PNetwork: rendezvous: %s offered as we did; ours stands, and its "
                         "%zu addresses are dialed",
                         who.c_str(), message.addresses.size());
      for (const KOVP2POfferedAddress& address : message.addresses) {
        events_.Dial(address, message.from, opened.signerFingerprint);
      }
      return;
    }
    // Ended as not failed: giving way sets no waiting time and tells the user nothing. It also
    // frees the slot that the answer takes.
    End(ours, false, std::string());  // ours, or an older offer of theirs, gives way
  } else if (sessions_.size() >= kMaxSessions) {
    Ignored("sessions", "did not answer the offer of " + who + ": " +
                            std::to_string(kMaxSessions) + " meetings are under way");
    return;
  }
  Answer(opened, message);
}

void KOVP2PRendezvous::CallBack(const KOVP2PSealer::Opened& opened, const KOVP2POffer& answer) {
  const std::string& fingerprint = opened.signerFingerprint;
  auto pending = sessions_.find(fingerprint);
  // A call of our own that is still running is left alone, even though this answer was not for it.
  // The policy is asked as for any new call.
  if ((pending != sessions_.end() && pending->second->caller) || events_.IsAgreed(answer.from) ||
      (local_.policy.offerTo && !local_.policy.offerTo(answer.from, fingerprint))) {
    return;
  }
  auto known = peers_.find(fingerprint);
  // Late answers do not shorten the wait after a failure.
  if (known != peers_.end() && Clock::now() < known->second.notBefore) return;
  if (pending != sessions_.end()) {
    // Frees this peer's own slot, so the limit needs testing only when it had none. The iterator
    // must not be used after this.
    End(pending->second, false, std::string());  // answering a run of theirs that is over
  } else if (sessions_.size() >= kMaxSessions) {
    return;
  }
  KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: rendezvous: %s answered an offer of ours no longer "
                     "waited on; calling it afresh",
                     Who(answer.from, fingerprint).c_str());
  // The certificate comes from the message's signer, so no new discovery of the peer is needed.
  StartCall(answer.from, fingerprint, opened.signerDer);
}

void KOVP2PRendezvous::Answer(const KOVP2PSealer::Opened& opened, const KOVP2POffer& offer) {
  KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: rendezvous: %s offered: %zu addresses, %s",
                     Who(offer.from, opened.signerFingerprint).c_str(), offer.addresses.size(),
                     offer.ice ? "ICE" : "no ICE");
  auto session = std::make_shared<Session>(executor_);
  session->name = offer.from;
  session->fingerprint = opened.signerFingerprint;
  session->certificateDer = opened.signerDer;
  session->caller = false;
  // Goes back as replyTo, by which the caller recognises the answer.
  session->offerNonce = offer.nonce;
  session->remote = offer.ice;
  // Callers see to it that this peer has no session left and that a slot is free; a session still
  // here would be overwritten without being ended.
  sessions_[session->fingerprint] = session;
  // Dialing does not wait for gathering or for the answer to go out, so a direct way can open
  // early.
  for (const KOVP2POfferedAddress& address : offer.addresses) {
    events_.Dial(address, session->name, session->fingerprint);
  }
  // Without ICE on their side there is nothing to gather for, and the answer leaves at once with
  // addresses only.
  if (!offer.ice) {
    Send(session);
    End(session, false, std::string());  // answered: the dials do the rest
    return;
  }
  session->agent = ice_.MakeAgent(false);
  std::weak_ptr<Session> weak = session;
  // Gathered sends the answer when this is done, with candidates or, after an error, without them.
  // The caller's answer wait runs meanwhile, so slow gathering here can make it give up.
  session->agent->Gather(
      [this, weak](const asio::error_code& error, const KOVP2PIceParameters& local) {
        if (auto s = weak.lock(); s && Current(s)) Gathered(s, error, local);
      });
}
