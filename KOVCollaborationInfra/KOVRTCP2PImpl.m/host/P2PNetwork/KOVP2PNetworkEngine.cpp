/*
 * Runs one peer's side of a peer-to-peer network on a single thread that drives an asio
 * io_context. Streams come from the listener, the dialer or the rendezvous, Open wraps each in a
 * connection, and the frames it delivers take it through hello, pin check and welcome until the
 * peer table counts the peer as agreed. Messages, sessions and notices for the host leave through
 * the shared queue. The sets of connections and the dial targets belong to the network thread
 * while it runs, so host calls that need them post a handler to io_. The order is Prepare, Run,
 * Stop, and Stop joins the thread before it clears that state.
 */
#include "KOVP2PNetworkEngine.h"

#include <pthread.h>

#include <algorithm>
#include <random>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "Identity/KOVP2PNetworkKnownPeers.h"
#include "KOVRTCTrace.h"
#include "KOVText.h"
#include "Peers/KOVP2PNetworkQueue.h"
#include "Peers/KOVP2PReceipts.h"
#include "Protocol/KOVP2PHandshake.h"
#include "Protocol/KOVP2PNetworkLimits.h"
#include "Protocol/KOVP2PPeerName.h"
#include "Transport/KOVP2PAddressKind.h"
#include "Transport/KOVP2PDescriptorLimit.h"
#include "Transport/KOVP2PLocalAddresses.h"
#include "Transport/KOVP2PTls.h"
#include "Transport/KOVP2PTurnCheck.h"

namespace {

// The %llu of the traces needs exactly this type, and a 64-bit id may be an unsigned long on some
// platforms.
unsigned long long Id(const std::shared_ptr<KOVP2PNetworkConnection>& connection) {
  return static_cast<unsigned long long>(connection->id());
}

// Joins two draws of the random device: the first is shifted into the upper 32 bits, the second
// fills the lower ones. Draws of 1 and 2 give 0x0000000100000002. The number goes out in each
// hello, where it lets a peer tell this run from an earlier one under the same name and identity.
uint64_t RandomInstance() {
  std::random_device device;
  return (uint64_t(device()) << 32) ^ device();
}

// Has no default case, so a compiler that warns about unhandled enumerators points here when a
// frame kind is added. The "?" after the switch answers for a value outside the enumeration.
const char* KindName(KOVP2PFrameKind kind) {
  switch (kind) {
    case KOVP2PFrameKind::Hello:
      return "hello";
    case KOVP2PFrameKind::Status:
      return "status";
    case KOVP2PFrameKind::Message:
      return "message";
    case KOVP2PFrameKind::SessionOpen:
      return "session open";
    case KOVP2PFrameKind::SessionClose:
      return "session close";
    case KOVP2PFrameKind::Heartbeat:
      return "heartbeat";
    case KOVP2PFrameKind::Goodbye:
      return "goodbye";
    case KOVP2PFrameKind::Welcome:
      return "welcome";
    case KOVP2PFrameKind::Acknowledge:
      return "acknowledgement";
  }
  return "?";
}

// Picks out the limits and times that concern a single connection. maxHeldBytes takes the bound
// per connection; the bound over the whole queue, maxUndeliveredBytes, stays with the engine and
// is used in ShouldPauseReading.
KOVP2PConnectionSettings SettingsOf(const KOVP2PNetworkConfig& config) {
  KOVP2PConnectionSettings settings;
  settings.maxFrameBodyBytes = config.maxFrameBodyBytes;
  settings.maxQueuedFrames = config.maxQueuedFrames;
  settings.maxQueuedBytes = config.maxQueuedBytes;
  settings.maxHeldBytes = config.maxUndeliveredBytesPerConnection;
  settings.heartbeatInterval = config.heartbeatInterval;
  settings.heartbeatMisses = config.heartbeatMisses;
  settings.stopGrace = config.stopGrace;
  return settings;
}

}  // namespace

// Opens no socket and starts no thread; Prepare and Run do that. Members are initialized in the
// order of their declaration, not of this list, and table_ reads local_.status and
// local_.description, so local_ has to stay declared before table_. The tick period has a floor of
// 1 ms, because a heartbeat interval shorter than kTicksPerHeartbeat milliseconds would divide to
// zero and the tick would fire without pause.
KOVP2PNetworkEngine::KOVP2PNetworkEngine(const KOVP2PNetworkConfig& config, Local local,
                                         KOVP2PTransport& transport, KOVP2PKnownPeers& knownPeers,
                                         KOVP2PNetworkQueue& queue, KOVP2PReceipts& receipts,
                                         const KOVP2PSealer& sealer, SealedPost post)
    : config_(config),
      settings_(SettingsOf(config)),
      local_(std::move(local)),
      table_(queue, local_.status, local_.description, config.maxQueuedFrames,
             config.maxQueuedBytes, config.maxUnacknowledgedBytes),
      transport_(transport),
      knownPeers_(knownPeers),
      queue_(queue),
      receipts_(receipts),
      sealer_(sealer),
      post_(std::move(post)),
      instance_(RandomInstance()),
      tls_(asio::ssl::context::tls),
      tickPeriod_(std::max(std::chrono::milliseconds(1),
                           config.heartbeatInterval / kTicksPerHeartbeat)),
      tick_(io_),
      resendWindow_(io_),
      mapper_([this](KOVP2PPortMapper::Event event, const KOVP2PPortMapping& mapping,
                     const std::string& why) { OnMapping(event, mapping, why); }),
      pinNews_(std::make_shared<PinNews>()) {
  // Callbacks waiting for a pin to be written share this block and may outlive the engine. They
  // reach the engine only through this pointer, under the block's mutex.
  pinNews_->engine = this;
}

// The network thread ends first. Clearing the pointer under the mutex then waits for a pin
// callback that is just posting to io_, and a later one finds null and does nothing. Without the
// lock such a callback could post to an io_context already being destroyed.
KOVP2PNetworkEngine::~KOVP2PNetworkEngine() {
  Stop();
  std::lock_guard<std::mutex> lock(pinNews_->mutex);
  pinNews_->engine = nullptr;
}

// Takes the frame by value, so the version is stamped on a copy. BeginStop relies on that: it
// encodes one goodbye for connections that may speak different versions.
std::vector<uint8_t> KOVP2PNetworkEngine::Encode(KOVP2PFrame frame,
                                                 const KOVP2PNetworkConnection& connection) {
  frame.version = static_cast<uint8_t>(connection.version);
  std::vector<uint8_t> bytes;
  KOVP2PEncodeFrame(frame, bytes);
  return bytes;
}

// --- Start and stop.

HRESULT KOVP2PNetworkEngine::Prepare(const std::vector<KOVP2PNetworkAddress>& given) {
  // Works before the network thread exists, so it touches the engine's state without posting or
  // locking. A failure here leaves thread_ unstarted, and Stop then returns at once.
  if (FAILED(KOVP2PSetUpTls(tls_, local_.certificatePem, local_.privateKeyPem,
                            kKOVP2PApplicationProtocol))) {
    return E_FAIL;
  }
  // A configured bound above zero is taken as it is. Otherwise the default follows from the number
  // of descriptors the process may open once that limit has been raised.
  maxAgreed_ = config_.maxAgreedConnections > 0
                   ? config_.maxAgreedConnections
                   : KOVP2PDefaultMaxAgreedConnections(KOVP2PRaiseDescriptorLimit());
  listener_ = transport_.Listen(io_.get_executor(), {config_.listenHost, config_.listenPort});
  if (!listener_) return E_FAIL;
  // Asked of the listener rather than taken from the configuration: with a configured port of 0
  // the system picks one. LocalAddresses and the port mapper need the real number.
  boundPort_ = listener_->Port();
  dialer_ = transport_.MakeDialer(io_.get_executor());
  for (const KOVP2PNetworkAddress& address : given) {
    targets_.push_back(std::make_shared<KOVP2PDialTarget>(address, config_));
  }
  // Sealed messages leave through post_, so without it there is neither ICE nor a rendezvous. Both
  // pointers then stay null, and their later users check for that.
  if (post_) {
    KOVP2PIceOptions ice;
    ice.stun = config_.stun;
    ice.turn = config_.turn;
    // Host candidates where the listener is, when it listens on one address only.
    const KOVP2PAddressKind kind = KOVP2PClassifyAddress(config_.listenHost);
    if (kind != KOVP2PAddressKind::kInvalid && kind != KOVP2PAddressKind::kAny4 &&
        config_.listenHost != "::") {
      ice.localAddresses = {config_.listenHost};
    }
    ice_ = std::make_unique<KOVP2PIceDialer>(io_.get_executor(), std::move(ice));
    KOVP2PRendezvous::Local meeting;
    meeting.name = local_.name;
    meeting.fingerprint = local_.fingerprint;
    meeting.strict = config_.strictKnownPeers;
    meeting.policy = config_.signalling;
    // Converted to the base here, inside a member, where even a non-public base is accessible;
    // make_unique would have to convert outside the class.
    KOVP2PRendezvousEvents& events = *this;
    rendezvous_ = std::make_unique<KOVP2PRendezvous>(io_.get_executor(), *ice_, sealer_, events,
                                                     std::move(meeting));
  }
  // Comes after the listener, since the mapping needs boundPort_.
  if (config_.portMapping != KOVP2PPortMappingMode::kOff) {
    KOVP2PPortMapper::Options mapping;
    mapping.mode = config_.portMapping;
    mapping.listenAddress = config_.listenHost;
    mapping.port = boundPort_;
    mapper_.Start(mapping);
  }
  return S_OK;
}

// Runs on its own thread, relayCheck_, so a relay slow to answer holds up neither the network
// thread nor the host. The relays are tried one after another, and each finished check gives one
// trace and one TurnRelay notice, a good result included.
void KOVP2PNetworkEngine::CheckRelays() {
  using Kind = KOVP2PTurnVerdict::Kind;
  // Indexed by the value of verdict.kind below, so the texts must keep the order of the
  // enumerators in KOVP2PTurnVerdict::Kind.
  static const char* const kStates[] = {"works", "refused", "no-answer", "error"};
  for (const KOVP2PTurnServer& turn : config_.turn) {
    const KOVP2PTurnVerdict verdict = KOVP2PCheckTurn(turn, std::chrono::milliseconds(1500),
                                                      [this] { return relayCheckEnds_.load(); });
    // A check cut short by Stop says nothing about the relay, so its verdict is dropped instead of
    // being told to the host.
    if (relayCheckEnds_) return;
    const std::string where = turn.server.ToString() + (turn.tcp ? " over TCP" : "");
    if (verdict.kind == Kind::kWorks) {
      KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: ice: the TURN relay %s takes the credentials of %s",
                         where.c_str(), KOVEscapedForTrace(turn.user).c_str());
    } else {
      KOVRTCTrace::Trace(1, verdict.kind == Kind::kRefused ? 3 : 2,
                         "KOVP2PNetwork: ice: the TURN relay %s: %s (%s)", where.c_str(),
                         verdict.kind == Kind::kRefused ? "it refused the credentials"
                                                        : "it cannot be used",
                         verdict.why.c_str());
    }
    KOVP2PNetworkNotice notice;
    notice.kind = KOVP2PNetworkNotice::Kind::TurnRelay;
    notice.address = turn.server;
    notice.source = turn.tcp ? "tcp" : "udp";
    notice.name = turn.user;
    notice.state = kStates[static_cast<int>(verdict.kind)];
    notice.reason = verdict.why;
    queue_.PushNotice(std::move(notice));
  }
}

// Turns what the port mapper reports into PortMapping notices for the host. Events other than a
// repeated failure are passed on each time.
void KOVP2PNetworkEngine::OnMapping(KOVP2PPortMapper::Event event,
                                    const KOVP2PPortMapping& mapping, const std::string& why) {
  using Event = KOVP2PPortMapper::Event;
  // Indexed by the value of the event, so the texts must keep the order of
  // KOVP2PPortMapper::Event.
  static const char* const kStates[] = {"mapped", "renewed", "lost", "failed", "removed"};
  // A router that cannot or will not map is said once, not at each retry, until it maps.
  if (event == Event::kFailed) {
    // Only kMapped clears the flag again; a renewal or a loss leaves it as it is. The events
    // failed, failed, mapped, failed thus give three notices: failed, mapped, failed.
    if (saidMappingFailed_) return;
    saidMappingFailed_ = true;
  } else if (event == Event::kMapped) {
    saidMappingFailed_ = false;
  }
  KOVP2PNetworkNotice notice;
  notice.kind = KOVP2PNetworkNotice::Kind::PortMapping;
  notice.state = kStates[static_cast<int>(event)];
  notice.source = mapping.via;
  notice.reason = why;
  // After a failure there is no public address to tell, so the notice keeps its default one.
  if (event != Event::kFailed) notice.address = {mapping.publicAddress, mapping.publicPort};
  queue_.PushNotice(std::move(notice));
}

// The start of the listener, the first dials and the first tick are posted rather than done here,
// so they already run on the network thread, like everything that later touches the same state.
// The handler waits in io_ until the thread below begins to run it.
void KOVP2PNetworkEngine::Run() {
  asio::post(io_, [this] {
    listener_->Start(
        [this](std::unique_ptr<KOVP2PByteStream> stream) { OnAccepted(std::move(stream)); });
    for (const TargetPtr& target : targets_) Dial(target);
    nextTick_ = Clock::now() + tickPeriod_;
    ArmTick();
  });
  if (ice_ && !config_.turn.empty()) relayCheck_ = std::thread([this] { CheckRelays(); });
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "kovp2p-network");  // as top -H and debuggers show it
    // Keeps io_ from running out of work. Without the guard, asio would stop the context as soon
    // as no handler or wait was pending, and the thread would end while the engine still needs it.
    auto work = asio::make_work_guard(io_);
    while (true) {
      // An exception leaves the handler that threw it, not the thread: it is traced, and the loop
      // enters RunUntilStopped again, which asio allows without restarting the context. A normal
      // return means io_ was stopped, and ends the thread.
      try {
        RunUntilStopped();
        break;
      } catch (const std::exception& e) {
        KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: network thread caught: %s", e.what());
      }
    }
  });
}

// Has two modes: asleep in run_one, or polling without sleep for the busyPoll window after the
// last traffic. With a window of 50 microseconds, traffic handled at 0 keeps the thread awake
// until 50; more of it handled at 30 moves that end to 80. When the window passes in silence, the
// next turn sleeps again. A window of zero never polls.
void KOVP2PNetworkEngine::RunUntilStopped() {
  const auto window = config_.busyPoll;
  bool polling = false;
  auto lastTraffic = Clock::now();
  while (!io_.stopped()) {
    if (!polling) {
      if (io_.run_one() == 0) continue;  // sleeps until there is work
      // Traffic is answered soon (the host's reply, the peer's next frame): stay awake for it.
      polling = traffic_.exchange(false, std::memory_order_relaxed) && window.count() > 0;
      // Taken after the handler has run, so the time the handler took does not use up the window.
      lastTraffic = Clock::now();
      continue;
    }
    // What is ready now (handlers, and sockets and timers, looked at without waiting).
    if (io_.poll() > 0) {
      // More traffic keeps the thread awake; the first wake-up for anything else (a
      // heartbeat, a tick) ends the polling: an idle network thread sleeps.
      if (traffic_.exchange(false, std::memory_order_relaxed)) {
        lastTraffic = Clock::now();
      } else {
        polling = false;
      }
      continue;
    }
    // Reached only when nothing was ready, so the clock is compared with the window only on idle
    // turns.
    if (Clock::now() - lastTraffic >= window) {
      polling = false;
    } else {
      std::this_thread::yield();  // a busy machine's other threads may want this core meanwhile
    }
  }
}

// Waits for an absolute time, so the time spent in handlers does not add up as drift. Cancelling
// ends the chain of ticks with an error. stopping_ is looked at as well, because a wait that had
// already expired when BeginStop cancelled it still arrives without one.
void KOVP2PNetworkEngine::ArmTick() {
  tick_.expires_at(nextTick_);
  tick_.async_wait([this](const asio::error_code& error) {
    if (!error && !stopping_) Tick();
  });
}

// The engine's regular beat: it lets each open connection check its times, and sends a heartbeat
// on some of the ticks.
void KOVP2PNetworkEngine::Tick() {
  const auto now = Clock::now();
  // Called late: this thread was held up, and what peers sent meanwhile may wait unread in
  // the sockets. Their silence is not judged by our own.
  const bool late = now - nextTick_ > tickPeriod_;
  // One tick in kTicksPerHeartbeat is a heartbeat. The ticks between let a connection notice a
  // missed time sooner than a whole heartbeat interval later.
  const bool heartbeat = ++ticks_ % kTicksPerHeartbeat == 0;
  // Ticking may close connections, which changes connections_: walk a copy.
  const std::vector<ConnectionPtr> open(connections_.begin(), connections_.end());
  for (const ConnectionPtr& connection : open) {
    if (late) connection->Excuse(now);
    connection->Tick(now, heartbeat);
  }
  traces_.Forget(now);
  // On time, the next tick is counted from when this one was due; late, from now, so missed ticks
  // are not made up in a burst. With a period of 100 ms and a tick due at 1000, a call at 1080
  // plans 1100, while a call at 1250 is late and plans 1350.
  nextTick_ = late ? now + tickPeriod_ : nextTick_ + tickPeriod_;
  ArmTick();
}

// Runs on the network thread, posted by Stop. stopping_ has to be set first: the closing and
// cancelling below come back through OnClosed, OnDialed and ScheduleRedial, which would otherwise
// plan new dials.
void KOVP2PNetworkEngine::BeginStop() {
  stopping_ = true;
  if (rendezvous_) rendezvous_->Stop();
  tick_.cancel();
  listener_->Close();
  dialer_->CancelAll();  // each dial ends with operation_aborted, and is forgotten then
  for (const TargetPtr& target : targets_) {
    // The waiting handler then runs with an error: it clears the target's waiting mark and does
    // not dial.
    if (target->timer) target->timer->cancel();
  }
  resendWindow_.cancel();
  KOVP2PFrame goodbye;
  goodbye.kind = KOVP2PFrameKind::Goodbye;
  goodbye.reason = static_cast<uint8_t>(KOVP2PGoodbyeReason::Leaving);
  // Closing changes connections_; walk a copy.
  std::vector<ConnectionPtr> open(connections_.begin(), connections_.end());
  for (const ConnectionPtr& connection : open) {
    if (connection->phase != KOVP2PConnectionPhase::Connecting) {
      connection->Enqueue(Encode(goodbye, *connection), true);
    }
    connection->Close(true, nullptr);
  }
  // With nothing left open, no later call of Forget would wake Stop, and it would sit out its
  // whole wait.
  if (openCount_ == 0) {
    std::lock_guard<std::mutex> lock(stopMutex_);
    allClosed_ = true;
    stopped_.notify_all();
  }
}

// openCount_ counts dials under way and open connections together. OnAccepted, Dial and Adopt add
// one. A dial that succeeds hands its one on to the connection, so the count falls only in
// OnDialed after a failure or in OnClosed. A new way to open a connection has to keep this
// balance, or Stop waits in vain or ends too early.
void KOVP2PNetworkEngine::Forget() {
  --openCount_;
  if (stopping_ && openCount_ == 0) {
    std::lock_guard<std::mutex> lock(stopMutex_);
    allClosed_ = true;
    stopped_.notify_all();
  }
}

void KOVP2PNetworkEngine::Stop() {
  // Makes a second call, or one without a Run before it, do nothing: the thread is joinable only
  // between Run and the join below.
  if (!thread_.joinable()) return;
  // The host sends nothing meanwhile: it is in this call.
  table_.AwaitAcknowledgements(std::chrono::steady_clock::now() + config_.stopGrace);
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    // Reset before BeginStop is posted, since that handler may set it to true straight away.
    allClosed_ = false;
  }
  asio::post(io_, [this] { BeginStop(); });
  {
    std::unique_lock<std::mutex> lock(stopMutex_);
    // The wait is bounded, so a peer that does not let its connection finish cannot hold the host.
    // With a stopGrace of 2 s it lasts 2.5 s at most, on top of the time given to acknowledgements
    // before.
    stopped_.wait_for(lock, config_.stopGrace + std::chrono::milliseconds(500),
                      [this] { return allClosed_; });
  }
  // Set before the joins, so the relay check sees it and gives up instead of going through its
  // remaining relays.
  relayCheckEnds_ = true;
  io_.stop();
  // From here on no network thread runs, so the calling thread may clear its state without
  // posting.
  thread_.join();
  if (relayCheck_.joinable()) relayCheck_.join();
  rendezvous_.reset();  // its agents abort what they do; their handlers never run now
  mapper_.Stop();
  // What is left (connections that did not finish in time, their handlers) goes with the
  // io_context; the table lets go of its connections now.
  ReportUndelivered(table_.Clear(), "stopped");
  for (const auto& connection : connections_) connection->Abandon();
  connections_.clear();
  unagreed_.clear();
  welcomed_.clear();
  targets_.clear();
  paused_.clear();
  listener_.reset();
  dialer_.reset();
}

// --- Accepting and dialing (network thread).

void KOVP2PNetworkEngine::OnAccepted(std::unique_ptr<KOVP2PByteStream> stream) {
  if (stopping_) return;
  // Done before the new connection is entered in unagreed_. It has not sent a byte yet and could
  // otherwise be picked as the one to drop.
  MakeRoomForOneFrom(KOVP2PTraceLimiter::SourceOf(stream->Remote()));
  ++openCount_;
  Open(std::move(stream), KOVP2PNetworkConnection::Role::Accepted, ++nextId_,
       KOVP2PDialer::Clock::now() + config_.handshakeTimeout, nullptr);
}

// Applies two bounds to connections that wait for their handshake, first the one per source and
// then the one over all sources. If the bounds were 4 and 64, a source that already has 4 loses
// its own idlest, even with 64 waiting in total. A source that fills its share thus pushes out its
// own connections and not those of others.
void KOVP2PNetworkEngine::MakeRoomForOneFrom(const std::string& source) {
  // The one idle longest goes: one that never sent a byte before any that did.
  const auto idler = [](const ConnectionPtr& a, const ConnectionPtr& b) {
    if (a->HasSpoken() != b->HasSpoken()) return !a->HasSpoken();
    return a->IdleSince() < b->IdleSince();
  };
  size_t fromSource = 0;
  ConnectionPtr idlest, idlestOfSource;
  for (const ConnectionPtr& connection : unagreed_) {
    if (!idlest || idler(connection, idlest)) idlest = connection;
    if (connection->Source() != source) continue;
    ++fromSource;
    if (!idlestOfSource || idler(connection, idlestOfSource)) idlestOfSource = connection;
  }
  ConnectionPtr dropped;
  if (fromSource >= config_.maxUnagreedConnectionsPerSource) {
    dropped = idlestOfSource;
  } else if (unagreed_.size() >= config_.maxUnagreedConnections) {
    dropped = idlest;
  }
  if (!dropped) return;
  // Allow fills this in when it lets the line through, and HeldBack puts it into words at the end
  // of the trace. The closing below happens whether or not the line is written.
  unsigned long long held = 0;
  if (traces_.Allow("room", dropped->Source(), Clock::now(), held)) {
    KOVRTCTrace::Trace(1, 3,
                       "KOVP2PNetwork: connection %llu with %s is closed for a new one: %zu "
                       "connections wait for their handshake, %zu of them from %s (the one "
                       "idle longest goes)%s",
                       Id(dropped), dropped->Remote().c_str(), unagreed_.size(), fromSource,
                       source.c_str(), KOVP2PTraceLimiter::HeldBack(held).c_str());
  }
  // Left until the loop is over, since closing takes the connection out of unagreed_ through
  // OnClosed.
  dropped->Close(false, nullptr);
}

// The common path of accepted, dialed and ICE streams. The caller has already counted the
// connection in openCount_ and fixed its deadline; the target is null for a plainly accepted one.
void KOVP2PNetworkEngine::Open(std::unique_ptr<KOVP2PByteStream> stream,
                               KOVP2PNetworkConnection::Role role, uint64_t id,
                               KOVP2PDialer::Clock::time_point deadline, const TargetPtr& target) {
  KOVP2PConnectionEvents& events = *this;
  auto connection = std::make_shared<KOVP2PNetworkConnection>(events, settings_, tls_, traces_,
                                                              role, id, std::move(stream));
  connection->target = target;
  KOVP2PNetworkAddress remote;
  // If the remote text does not parse as an address, the host stays empty, and the family is
  // derived from that.
  const std::string remoteHost =
      KOVP2PParseAddress(connection->Remote(), remote) ? remote.host : std::string();
  // A family set on the target wins: Adopt takes it from the ICE stream, which knows it better
  // than the address text does.
  connection->family = target && !target->family.empty() ? target->family
                                                          : KOVP2PAddressFamily(remoteHost);
  if (target) {
    connection->path = target->path;
  } else {
    const bool throughMapping = mapper_.Mapping().has_value() &&
                                KOVP2PClassifyAddress(remoteHost) == KOVP2PAddressKind::kPublic4;
    connection->path = throughMapping ? "mapped" : "direct";
  }
  connections_.insert(connection);
  // Only accepted connections take up the room that MakeRoomForOneFrom manages. Those dialed are
  // this side's own choice.
  if (role == KOVP2PNetworkConnection::Role::Accepted) unagreed_.insert(connection);
  // The connection is registered and its deadline is armed before the handshake starts, so a
  // handshake that ends at once is already known to OnClosed and none goes on without a time
  // limit.
  connection->ArmDeadline(deadline);
  connection->StartHandshake();
}

// Keeps to one attempt per target: underWay stays set from here through the whole life of the
// connection, until OnDialed fails or OnClosed clears it.
void KOVP2PNetworkEngine::Dial(const TargetPtr& target) {
  if (stopping_ || target->underWay || target->isSelf) return;
  target->underWay = true;
  ++openCount_;
  const uint64_t id = ++nextId_;
  // The time to agree counts from here: reaching the address is part of it.
  const auto deadline = KOVP2PDialer::Clock::now() + config_.handshakeTimeout;
  dialer_->Dial(target->address, deadline,
                [this, target, id, deadline](const asio::error_code& error,
                                             std::unique_ptr<KOVP2PByteStream> stream) {
                  OnDialed(target, id, deadline, error, std::move(stream));
                });
}

// Takes over the id and deadline chosen in Dial, so the traces of the dial and of its connection
// carry the same number, and the time already spent on reaching the address counts against the
// handshake.
void KOVP2PNetworkEngine::OnDialed(const TargetPtr& target, uint64_t id,
                                   KOVP2PDialer::Clock::time_point deadline,
                                   const asio::error_code& error,
                                   std::unique_ptr<KOVP2PByteStream> stream) {
  if (stopping_ || error) {
    if (!stopping_) ReportClaim(*target, KOVP2PClaimOutcome::Unreachable);
    if (error == asio::error::timed_out) {
      KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: connection %llu with %s was not agreed in time",
                         static_cast<unsigned long long>(id),
                         KOVEscapedForTrace(target->address.ToString()).c_str());
    }
    // Cleared before ScheduleRedial, which does nothing for a target still under way.
    target->underWay = false;
    ScheduleRedial(target);
    Forget();
    return;
  }
  Open(std::move(stream), KOVP2PNetworkConnection::Role::Dialed, id, deadline, target);
}

// Tells whoever offered the address what became of it, once per target. The first outcome counts:
// after HandleHello has reported Proven, the Unreachable that OnClosed reports later finds no
// callback left.
void KOVP2PNetworkEngine::ReportClaim(KOVP2PDialTarget& target, KOVP2PClaimOutcome outcome) {
  if (!target.claim.outcome) return;
  // Taken out before it is called, so a callback that leads back here finds nothing to call. The
  // explicit null is needed because a moved-from function object need not be empty.
  auto report = std::move(target.claim.outcome);
  target.claim.outcome = nullptr;  // once
  report(outcome);
}

// Decides what follows a finished attempt. A target that is not persistent, or that led to this
// peer itself, is forgotten; a persistent one waits on its timer and is dialed again.
void KOVP2PNetworkEngine::ScheduleRedial(const TargetPtr& target) {
  if (stopping_ || target->waiting || target->underWay) return;
  if (!target->persistent || target->isSelf) {
    // Remembered after the target is gone, so DialOffered ignores the same address when it is
    // offered again.
    if (target->isSelf) selfAddresses_.insert(target->address.ToString());
    targets_.erase(std::remove(targets_.begin(), targets_.end(), target), targets_.end());
    return;
  }
  // Its peer is connected another way: dialed again when that connection ends.
  if (!target->knownName.empty() && table_.IsAgreed(target->knownName)) return;
  // Made at the first redial and reused after that. BeginStop therefore has to allow for targets
  // without a timer.
  if (!target->timer) target->timer = std::make_unique<asio::steady_timer>(io_);
  target->waiting = true;
  // Each call of Next gives the wait before the following attempt. HandleWelcome and WakeTargetsOf
  // reset the series once the peer has been connected.
  target->timer->expires_after(target->redial.Next());
  target->timer->async_wait([this, target](const asio::error_code& error) {
    target->waiting = false;
    if (!error) Dial(target);
  });
}

// The counterpart of the early return in ScheduleRedial for a peer connected another way. Such a
// target is neither under way nor waiting, so without this call nothing would dial it again after
// that other connection ended.
void KOVP2PNetworkEngine::WakeTargetsOf(const std::string& name) {
  for (const TargetPtr& target : targets_) {
    if (target->knownName == name && !target->underWay && !target->waiting) {
      target->redial.Reset();
      ScheduleRedial(target);
    }
  }
}

// An offer may carry a certificate, an address or both, and each part is used by itself: the
// certificate lets the rendezvous meet the peer, the address is dialed directly. The offer is
// captured by value, as the handler runs after this call has returned.
void KOVP2PNetworkEngine::Offer(const KOVP2PDiscoveredAddress& offered) {
  asio::post(io_, [this, offered] {
    if (stopping_) return;
    if (rendezvous_ && !offered.certificateDer.empty()) rendezvous_->PeerFound(offered);
    if (!offered.address.host.empty()) DialOffered(offered, "direct");
  });
}

// Called when trust in a name moves to one identity. If "alice" is now trusted with fingerprint B,
// her connections with fingerprint A are refused and those with B stay. The text is the one a
// hello gets for a name pinned to another identity. Refuse does not silence the end of an agreed
// peer, so the host hears that it is gone.
void KOVP2PNetworkEngine::EndOthersUnder(const std::string& name,
                                         const std::string& fingerprint) {
  asio::post(io_, [this, name, fingerprint] {
    if (stopping_) return;
    KOVP2PHelloFacts facts;
    facts.localName = local_.name;
    facts.name = name;
    const std::string why = KOVP2PRefusalText(KOVP2PHelloVerdict::PinnedToAnother, facts);
    // Refusing closes connections, which changes connections_: walk a copy.
    const std::vector<ConnectionPtr> open(connections_.begin(), connections_.end());
    for (const ConnectionPtr& connection : open) {
      if (connection->certName != name || connection->fingerprint == fingerprint) continue;
      KOVRTCTrace::Trace(1, 1,
                         "KOVP2PNetwork: connection %llu of \"%s\" ends: another identity is "
                         "trusted for that name",
                         Id(connection), KOVEscapedForTrace(name).c_str());
      Refuse(connection, KOVP2PGoodbyeReason::Refused, why);
    }
  });
}

// Dials an address learned from elsewhere once. It skips a peer already agreed under the claimed
// name, an address known to lead back here, and an address with an attempt or connection still
// under way.
void KOVP2PNetworkEngine::DialOffered(const KOVP2PDiscoveredAddress& offered,
                                      const std::string& path) {
  if (!offered.claimedName.empty() && table_.IsAgreed(offered.claimedName)) return;
  if (selfAddresses_.count(offered.address.ToString())) return;
  for (const TargetPtr& target : targets_) {
    if (target->address == offered.address && target->underWay) return;
  }
  auto target = std::make_shared<KOVP2PDialTarget>(offered.address, config_);
  // Makes ScheduleRedial forget the target after this one attempt, so offers do not pile up in
  // targets_.
  target->persistent = false;
  // With a claim, HandleHello compares the peer's proven name and fingerprint with those offered.
  // An offer that names neither leaves nothing to compare.
  target->hasClaim = !offered.claimedName.empty() || !offered.claimedFingerprint.empty();
  target->claim = offered;
  target->path = path;
  targets_.push_back(target);
  Dial(target);
}

void KOVP2PNetworkEngine::SealedMessage(std::vector<uint8_t> sealed) {
  // The lambda is mutable so that it can move the bytes on out of its own capture. They stay
  // sealed here; the rendezvous gets them as they came.
  asio::post(io_, [this, sealed = std::move(sealed)]() mutable {
    if (!stopping_ && rendezvous_) rendezvous_->MessageArrived(std::move(sealed));
  });
}

// --- What the rendezvous asks (network thread).

bool KOVP2PNetworkEngine::IsAgreed(const std::string& name) const { return table_.IsAgreed(name); }

// Matches the proven fingerprint as well as the claimed one, because early in a connection only
// the claim of its target is known. A dial that has not reached its address yet is not in
// connections_ and does not count.
bool KOVP2PNetworkEngine::HandshakeUnderWay(const std::string& fingerprint) const {
  for (const ConnectionPtr& connection : connections_) {
    const bool claimed = connection->target && connection->target->hasClaim &&
                         connection->target->claim.claimedFingerprint == fingerprint;
    if ((claimed || connection->fingerprint == fingerprint) && !connection->IsClosed() &&
        connection->phase != KOVP2PConnectionPhase::Agreed) {
      return true;
    }
  }
  return false;
}

// Asks for one address fewer than an offer may hold, which keeps a place for the router's mapping.
// With a limit of 8, up to 7 local addresses and the mapped one fit. The flag in each entry marks
// the mapped one, and the receiving side turns it into the path of its dial.
std::vector<KOVP2POfferedAddress> KOVP2PNetworkEngine::LocalAddresses() const {
  std::vector<KOVP2POfferedAddress> offered;
  for (const KOVP2PNetworkAddress& address :
       KOVP2PReachableAddresses(config_.listenHost, boundPort_, kKOVP2POfferMaxAddresses - 1)) {
    offered.push_back({address, false});
  }
  if (const auto mapping = mapper_.Mapping()) {
    offered.push_back({{mapping->publicAddress, mapping->publicPort}, true});
  }
  return offered;
}

// The rendezvous's way to dial an address from a peer's offer. Name and fingerprint go along as a
// claim, so whoever answers there must prove to be that identity in HandleHello.
void KOVP2PNetworkEngine::Dial(const KOVP2POfferedAddress& address, const std::string& name,
                               const std::string& fingerprint) {
  // A connection to that identity already in its handshake is all but through: another
  // attempt would only be closed again, mid-handshake when this side stops, which the peer
  // then sees as a failed handshake.
  if (stopping_ || HandshakeUnderWay(fingerprint)) return;
  KOVP2PDiscoveredAddress offered;
  offered.address = address.address;
  offered.claimedName = name;
  offered.claimedFingerprint = fingerprint;
  offered.source = "offer";
  DialOffered(offered, address.mapped ? "mapped" : "direct");
}

// Takes in a stream that ICE has already connected. The target is made just to carry the claim,
// path and family and is never dialed: it starts as under way, and OnClosed lets ScheduleRedial
// drop it because it is not persistent.
void KOVP2PNetworkEngine::Adopt(std::unique_ptr<KOVP2PIceStream> stream, bool dialed,
                                const std::string& name, const std::string& fingerprint) {
  if (stopping_) return;
  KOVP2PNetworkAddress where;
  // A remote that does not parse is kept whole as the host, so traces and notices can still show
  // it.
  if (!KOVP2PParseAddress(stream->Remote(), where)) where.host = stream->Remote();
  auto target = std::make_shared<KOVP2PDialTarget>(where, config_);
  target->persistent = false;
  target->hasClaim = true;
  target->claim.address = where;
  target->claim.claimedName = name;
  target->claim.claimedFingerprint = fingerprint;
  target->claim.source = "ice";
  target->path = stream->Path();
  target->family = stream->Family();
  target->underWay = true;
  targets_.push_back(target);
  // An answered offer waits for its handshake like an accepted connection, in the same room.
  if (!dialed) MakeRoomForOneFrom(KOVP2PTraceLimiter::SourceOf(stream->Remote()));
  ++openCount_;
  Open(std::move(stream),
       dialed ? KOVP2PNetworkConnection::Role::Dialed : KOVP2PNetworkConnection::Role::Accepted,
       ++nextId_, KOVP2PDialer::Clock::now() + config_.handshakeTimeout, target);
}

bool KOVP2PNetworkEngine::Post(const std::string& fingerprint, std::vector<uint8_t> sealed) {
  return post_ && post_(fingerprint, std::move(sealed));
}

void KOVP2PNetworkEngine::Notify(KOVP2PNetworkNotice notice) { queue_.PushNotice(std::move(notice)); }

std::string KOVP2PNetworkEngine::Pinned(const std::string& name) const {
  return knownPeers_.PinnedFingerprint(name);
}

KOVP2PPinRoom KOVP2PNetworkEngine::PinRoom() const { return knownPeers_.Room(); }

// --- The protocol (network thread).

bool KOVP2PNetworkEngine::IsDecider(const ConnectionPtr& connection) const {
  // The peer asks the same with the two fingerprints exchanged, and the protocol rests on opposite
  // answers: the deciding side welcomes first, the other only in reply. Two connections opened at
  // the same moment from both ends are thus settled by one side.
  return KOVP2PDecides(local_.fingerprint, connection->fingerprint);
}

// Called once TLS has proven the peer's certificate. The hello goes out without waiting for the
// peer's, with the current status from the table and the instance number of this run.
void KOVP2PNetworkEngine::OnAuthenticated(const ConnectionPtr& connection) {
  KOVP2PFrame hello = table_.LocalStatusFrame(KOVP2PFrameKind::Hello, connection->version);
  hello.protocolVersion = connection->version;
  hello.instance = instance_;
  hello.name = local_.name;
  connection->Enqueue(Encode(hello, *connection), true);
}

// Sends a goodbye with the reason and then closes. The text is cut on a character boundary, since
// the receiving side refuses a goodbye whose text exceeds the limit. silentEnd has to be set
// before Close, because OnClosed reads it.
void KOVP2PNetworkEngine::Refuse(const ConnectionPtr& connection, KOVP2PGoodbyeReason reason,
                                 const std::string& text) {
  KOVP2PFrame goodbye;
  goodbye.kind = KOVP2PFrameKind::Goodbye;
  goodbye.reason = static_cast<uint8_t>(reason);
  goodbye.text = KOVCutUtf8(text, kKOVP2PMaxGoodbyeTextBytes);
  connection->Enqueue(Encode(goodbye, *connection), true);
  // A refused hello ends without a trace for the host; an agreed peer ended dies for it.
  connection->silentEnd = connection->phase != KOVP2PConnectionPhase::Agreed;
  connection->Close(true, nullptr);
}

// Tells the host why a peer turned this side away. The reason is the peer's own wording: it is
// escaped for the trace, but the notice carries it raw, so whoever shows it has to treat it as
// foreign text.
void KOVP2PNetworkEngine::RefusedBy(const ConnectionPtr& connection, const KOVP2PFrame& goodbye) {
  if (goodbye.text.empty()) return;  // version 1, or nothing to tell (it reached itself)
  KOVP2PNetworkNotice notice;
  notice.kind = KOVP2PNetworkNotice::Kind::RefusedBy;
  notice.name = connection->certName;  // the refusing side, as TLS proved it
  notice.fingerprint = connection->fingerprint;
  notice.remote = connection->Remote();
  notice.reason = goodbye.text;  // within kKOVP2PMaxGoodbyeTextBytes, or it was refused
  {
    KOVP2PNoticeTrace marked;  // a notice tells it too: see KOVP2PTracingANotice
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: connection %llu was refused by \"%s\" at %s: %s",
                       Id(connection), KOVEscapedForTrace(notice.name).c_str(),
                       notice.remote.c_str(), KOVEscapedForTrace(notice.reason).c_str());
  }
  queue_.PushNotice(std::move(notice));
}

// Judges a peer's hello in steps whose order matters: gather the facts, judge them, check for
// room, pin a first contact, tell the host, then refuse or wait for the pin to be written. A
// refusal for lack of room comes before the pin, so a peer turned away for that does not use up a
// place among the known peers.
void KOVP2PNetworkEngine::HandleHello(const ConnectionPtr& connection, const KOVP2PFrame& hello) {
  using Verdict = KOVP2PHelloVerdict;
  KOVP2PHelloFacts facts;
  facts.protocolVersion = hello.protocolVersion;
  facts.connectionVersion = connection->version;
  facts.name = hello.name;
  facts.certName = connection->certName;
  facts.fingerprint = connection->fingerprint;
  facts.localName = local_.name;
  facts.localFingerprint = local_.fingerprint;
  KOVP2PDialTarget* target = connection->target.get();
  // Claims exist only for addresses that were offered. For an accepted connection or a configured
  // address both claim fields stay empty.
  if (target && target->hasClaim) {
    facts.claimedName = target->claim.claimedName;
    facts.claimedFingerprint = target->claim.claimedFingerprint;
  }
  facts.pinned = knownPeers_.PinnedFingerprint(hello.name);
  facts.strict = config_.strictKnownPeers;
  facts.room = knownPeers_.Room();
  Verdict verdict = KOVP2PJudgeHello(facts);
  // A peer beyond the bound on agreed peers is refused before a first contact is pinned.
  if (KOVP2PIsAccepted(verdict) && !HasRoomFor(hello.name)) {
    RefuseForRoom(connection, hello.name);
    return;
  }
  if (verdict == Verdict::FirstContact) {
    // The pin rule once more, with the pin made: the same rule over the same state.
    verdict = KOVP2PHelloVerdictOfPin(
        knownPeers_.Check(hello.name, connection->fingerprint, config_.strictKnownPeers));
  }

  const std::string shownName = KOVEscapedForTrace(hello.name);
  const unsigned long long id = Id(connection);
  const std::string identity = KOVP2PPrintableFingerprint(connection->fingerprint);
  // Filled with what the refusals share. The cases that concern the host set a refusal kind; for
  // the others IsRefusal is false and nothing is pushed.
  KOVP2PNetworkNotice notice;
  notice.name = hello.name;
  notice.fingerprint = connection->fingerprint;
  notice.remote = connection->Remote();
  switch (verdict) {
    case Verdict::Known:
      break;
    case Verdict::FirstContact:
      KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: first contact with \"%s\", identity %s, remembered",
                         shownName.c_str(), identity.c_str());
      break;
    case Verdict::OtherVersion:
      KOVRTCTrace::Trace(1, 3,
                         "KOVP2PNetwork: connection %llu refused: protocol version %u on a "
                         "connection of version %u",
                         id, static_cast<unsigned>(hello.protocolVersion),
                         static_cast<unsigned>(connection->version));
      break;
    case Verdict::NameUnreadable:
      KOVRTCTrace::Trace(1, 3,
                         "KOVP2PNetwork: connection %llu from %s refused: its hello names \"%s\" "
                         "(%zu bytes), which %s: not a name a person can read",
                         id, notice.remote.c_str(), shownName.c_str(), hello.name.size(),
                         KOVP2PPeerNameProblem(hello.name));
      break;
    case Verdict::NameNotCertified:
      KOVRTCTrace::Trace(1, 3,
                         "KOVP2PNetwork: connection %llu refused: its hello names \"%s\" but its "
                         "certificate names \"%s\"",
                         id, shownName.c_str(), KOVEscapedForTrace(connection->certName).c_str());
      break;
    case Verdict::Itself:
      KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: connection %llu reached this peer itself; closed",
                         id);
      // Makes ScheduleRedial drop the target and remember its address, and Dial refuse it from now
      // on.
      if (target) target->isSelf = true;
      break;
    case Verdict::LocalNameTaken:
      KOVRTCTrace::Trace(1, 3,
                         "KOVP2PNetwork: connection %llu refused: identity %s claims the local "
                         "user's own name",
                         id, identity.c_str());
      break;
    case Verdict::ClaimNotProven:
      notice.kind = KOVP2PNetworkNotice::Kind::ClaimNotProven;
      // Claims enter the facts only when there is a target, so this verdict cannot come up without
      // one.
      notice.source = target->claim.source;
      notice.claimedName = target->claim.claimedName;
      notice.address = target->claim.address;
      {
        KOVP2PNoticeTrace marked;  // a notice tells it too: see KOVP2PTracingANotice
        KOVRTCTrace::Trace(
            1, 3,
            "KOVP2PNetwork: connection %llu: ignored %s entry \"%s\" at %s: the peer "
            "there is \"%s\" %s",
            id, KOVEscapedForTrace(notice.source).c_str(),
            KOVEscapedForTrace(notice.claimedName).c_str(), notice.address.ToString().c_str(),
            shownName.c_str(), identity.c_str());
      }
      break;
    case Verdict::PinnedToAnother:
      notice.kind = KOVP2PNetworkNotice::Kind::NameRefused;
      notice.pinned = facts.pinned;
      {
        KOVP2PNoticeTrace marked;  // a notice tells it too: see KOVP2PTracingANotice
        KOVRTCTrace::Trace(1, 3,
                           "KOVP2PNetwork: connection %llu refused \"%s\" from %s: identity %s is "
                           "not the one known for that name (%s)",
                           id, shownName.c_str(), notice.remote.c_str(), identity.c_str(),
                           KOVP2PPrintableFingerprint(notice.pinned).c_str());
      }
      break;
    case Verdict::NotListed:
      notice.kind = KOVP2PNetworkNotice::Kind::NotListed;
      {
        KOVP2PNoticeTrace marked;  // a notice tells it too: see KOVP2PTracingANotice
        KOVRTCTrace::Trace(1, 3,
                           "KOVP2PNetwork: connection %llu refused \"%s\" from %s: identity %s is "
                           "not listed in the known peers",
                           id, shownName.c_str(), notice.remote.c_str(), identity.c_str());
      }
      break;
    case Verdict::PinsMayBeLost:
    case Verdict::KnownPeersFull:
    case Verdict::TooManyNewPeers:
      // Gets a copy: RefuseStranger sets the kind on it and pushes it itself when a notice is due.
      // The one kept here has no refusal kind, so it is not pushed a second time below.
      RefuseStranger(verdict, notice);
      break;
  }
  if (notice.IsRefusal()) queue_.PushNotice(std::move(notice));
  if (target) {
    // The claim is about identity alone, so it is settled here, although the connection may still
    // fail when the pin is written or when Decide finds a duplicate.
    ReportClaim(*target, KOVP2PIsAccepted(verdict) ? KOVP2PClaimOutcome::Proven
                                                   : KOVP2PClaimOutcome::Disproved);
  }
  if (!KOVP2PIsAccepted(verdict)) {
    Refuse(connection, KOVP2PGoodbyeReason::Refused, KOVP2PRefusalText(verdict, facts));
    return;
  }
  connection->peerName = hello.name;
  connection->peerInstance = hello.instance;
  // In this phase a welcome from the deciding side may already arrive; OnFrame holds it until
  // Introduce.
  connection->phase = KOVP2PConnectionPhase::Pinning;
  // Ties the address to the peer: ScheduleRedial uses the name to leave a connected peer alone,
  // WakeTargetsOf to find the target again.
  if (target) target->knownName = hello.name;
  // Nothing of the agreement happens before the pin that allows it is on disk; the network
  // thread goes on meanwhile, and hears of the write through pinNews_.
  const std::weak_ptr<KOVP2PNetworkConnection> weak = connection;
  // Posts the result instead of acting on it, so the connection is touched on the network thread
  // whichever thread reports the write. The weak pointer keeps a slow write from holding on to a
  // connection that has closed meanwhile.
  const auto pinWritten = [news = pinNews_, weak](bool written) {
    // Held, the engine and its io_context stay; the posted handler keeps the connection.
    std::lock_guard<std::mutex> lock(news->mutex);
    KOVP2PNetworkEngine* engine = news->engine;
    if (!engine) return;
    if (const ConnectionPtr waiting = weak.lock()) {
      asio::post(engine->io_,
                 [engine, waiting, written] { engine->OnPinWritten(waiting, written); });
    }
  };
  // A pin already on disk lets the agreement go on at once. Later leaves it to the callback, and
  // Never is treated like a write that failed, as no callback can be waited for.
  switch (knownPeers_.WhenWritten(hello.name, pinWritten)) {
    case KOVP2PKnownPeers::Written::Already:
      Introduce(connection);
      return;
    case KOVP2PKnownPeers::Written::Later:
      return;
    case KOVP2PKnownPeers::Written::Never:
      OnPinWritten(connection, false);
      return;
  }
}

// Refuses new names without flooding the host: per verdict at most one trace and notice in 10
// seconds, with the number refused since the last one. Refusals at 0, 3, 7 and 12 s give a notice
// with count 1 at 0 and one with count 3 at 12. Refusals after the last notice stay uncounted for
// the host until another one comes.
void KOVP2PNetworkEngine::RefuseStranger(KOVP2PHelloVerdict verdict, KOVP2PNetworkNotice notice) {
  using Verdict = KOVP2PHelloVerdict;
  constexpr auto kInterval = std::chrono::seconds(10);
  const auto now = std::chrono::steady_clock::now();
  StrangerRefusals& refusals = strangerRefusals_[verdict];
  ++refusals.unsaid;
  // A default time point means that nothing was said yet. Without this test the first refusal
  // could be kept quiet on a system whose steady clock has only just started.
  const bool saidBefore = refusals.said != std::chrono::steady_clock::time_point();
  if (saidBefore && now - refusals.said < kInterval) return;
  const KOVP2PPinRoom room = knownPeers_.Room();
  notice.count = refusals.unsaid;
  refusals.unsaid = 0;
  refusals.said = now;
  std::string why;
  switch (verdict) {
    case Verdict::PinsMayBeLost:
      notice.kind = KOVP2PNetworkNotice::Kind::PinsMayBeLost;
      why = "no new name is pinned while a damaged copy of the known-peers file lies beside it";
      break;
    case Verdict::KnownPeersFull:
      notice.kind = KOVP2PNetworkNotice::Kind::KnownPeersFull;
      notice.limit = room.maxPins;
      why = "the known peers hold " + std::to_string(notice.limit) + " names, the most they may";
      break;
    default:  // TooManyNewPeers
      notice.kind = KOVP2PNetworkNotice::Kind::TooManyNewPeers;
      notice.limit = room.maxRecentPins;
      why = std::to_string(notice.limit) +
            " new names were pinned in the last minute, the most there may be";
      break;
  }
  {
    KOVP2PNoticeTrace marked;  // a notice tells it too: see KOVP2PTracingANotice
    KOVRTCTrace::Trace(1, 3,
                       "KOVP2PNetwork: refused the new name \"%s\" from %s (%zu refused so since "
                       "the last such line): %s",
                       KOVEscapedForTrace(notice.name).c_str(), notice.remote.c_str(), notice.count,
                       why.c_str());
  }
  queue_.PushNotice(std::move(notice));
}

void KOVP2PNetworkEngine::OnPinWritten(const ConnectionPtr& connection, bool written) {
  // The result may arrive after the connection has closed or left the Pinning phase, and then has
  // nothing left to decide.
  if (connection->IsClosed() || connection->phase != KOVP2PConnectionPhase::Pinning) return;
  if (!written) {
    KOVRTCTrace::Trace(1, 3,
                       "KOVP2PNetwork: connection %llu refused \"%s\": its pin could not be "
                       "written to the known-peers file, and a pin counts only once it is there",
                       Id(connection), KOVEscapedForTrace(connection->peerName).c_str());
    Refuse(connection, KOVP2PGoodbyeReason::Refused);
    return;
  }
  Introduce(connection);
}

// Goes on once the pin is on disk. The deciding side now answers with a welcome or a refusal; the
// other side waits for a welcome, or handles the one it has held.
void KOVP2PNetworkEngine::Introduce(const ConnectionPtr& connection) {
  connection->phase = KOVP2PConnectionPhase::Introduced;
  if (IsDecider(connection)) Decide(connection);
  // Decide may have refused the connection as a duplicate, so its state is looked at again before
  // a welcome is handled.
  if (!connection->heldWelcome || connection->IsClosed()) return;
  // Taken out and reset first, so the same welcome cannot be handled twice.
  const KOVP2PFrame welcome = std::move(*connection->heldWelcome);
  connection->heldWelcome.reset();
  if (!HandleWelcome(connection, welcome)) CloseOutOfPlace(connection, welcome.kind);
}

// Runs on the deciding side only. It compares the run number in the new hello with those of the
// peer's agreed connection and of one welcomed but not yet agreed, to tell a second connection of
// the same run from a new run of the peer.
void KOVP2PNetworkEngine::Decide(const ConnectionPtr& connection) {
  const std::string& name = connection->peerName;
  std::optional<uint64_t> agreedRun, welcomedRun;
  const ConnectionPtr agreed = table_.Agreed(name, agreedRun);
  auto pending = welcomed_.find(name);
  ConnectionPtr welcomed;
  if (pending != welcomed_.end() && !pending->second->IsClosed()) {
    welcomed = pending->second;
    welcomedRun = welcomed->peerInstance;
  }
  const KOVP2PDecision decision = KOVP2PDecide(agreedRun, welcomedRun, connection->peerInstance);
  if (decision == KOVP2PDecision::Duplicate) {
    // The agreed connection is the one kept if its run is the same as this one's; otherwise the
    // duplicate is of the welcomed one.
    const ConnectionPtr& kept = agreedRun == connection->peerInstance ? agreed : welcomed;
    KOVRTCTrace::Trace(1, 1,
                       "KOVP2PNetwork: connection %llu is a second one with \"%s\"; connection "
                       "%llu is kept",
                       Id(connection), KOVEscapedForTrace(name).c_str(), Id(kept));
    Refuse(connection, KOVP2PGoodbyeReason::Duplicate);
    return;
  }
  table_.Welcome(connection);
  // Overwrites the entry before the old connection is closed below. OnClosed erases an entry only
  // if it still names the closing connection, so the new one stays.
  welcomed_[name] = connection;
  if (decision == KOVP2PDecision::WelcomeReplacingRun) {
    // Welcomed for a run of the peer that is over.
    welcomed->silentEnd = true;
    welcomed->Close(false, "is replaced by a connection of a new run of its peer");
  }
}

// Counts agreed peers plus connections in the Introduced phase, which may agree at any moment.
// With a bound of 100 and 98 agreed peers, one more being introduced leaves room (99 < 100), two
// do not. A peer already agreed passes in any case.
bool KOVP2PNetworkEngine::HasRoomFor(const std::string& name) const {
  if (table_.IsAgreed(name)) return true;  // a new connection of a peer takes its slot
  size_t agreeing = 0;
  for (const ConnectionPtr& connection : connections_) {
    agreeing += connection->phase == KOVP2PConnectionPhase::Introduced;
  }
  return table_.Size() + agreeing < maxAgreed_;
}

// This refusal is no verdict on the hello, so it gives the host no notice, just a trace limited by
// source.
void KOVP2PNetworkEngine::RefuseForRoom(const ConnectionPtr& connection, const std::string& name) {
  unsigned long long held = 0;
  if (traces_.Allow("peers", connection->Source(), Clock::now(), held)) {
    KOVRTCTrace::Trace(1, 3,
                       "KOVP2PNetwork: connection %llu with %s refused \"%s\": %zu peers are "
                       "connected or agreeing, the most there may be%s",
                       Id(connection), connection->Remote().c_str(),
                       KOVEscapedForTrace(name).c_str(), maxAgreed_,
                       KOVP2PTraceLimiter::HeldBack(held).c_str());
  }
  Refuse(connection, KOVP2PGoodbyeReason::Refused);
}

// Completes the agreement on either side. It returns false for a welcome that was not due, and the
// caller then closes the connection as out of place.
bool KOVP2PNetworkEngine::HandleWelcome(const ConnectionPtr& connection,
                                        const KOVP2PFrame& welcome) {
  const bool deciding = IsDecider(connection);
  if (deciding) {
    auto pending = welcomed_.find(connection->peerName);
    // The deciding side expects a welcome only in reply to its own, so this connection has to be
    // the one noted in welcomed_ for the name.
    if (pending == welcomed_.end() || pending->second != connection) return false;
    welcomed_.erase(pending);
  }
  // A welcome carries its sender's status as it is now, newer than its hello's.
  size_t resent = 0;
  std::optional<KOVP2PPeerTable::Undelivered> undelivered;
  // Enters the connection as the peer's current one. It yields the connection it takes over from,
  // how many unacknowledged messages are sent again, and what can no longer be delivered.
  const ConnectionPtr replaced = table_.Agree(connection, welcome, deciding, resent, undelivered);
  // An agreed connection no longer takes up room among those waiting for their handshake.
  unagreed_.erase(connection);
  if (connection->target) connection->target->redial.Reset();
  const std::string shownName = KOVEscapedForTrace(connection->peerName);
  KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: connection %llu agreed with \"%s\", version %u, %s over %s",
                     Id(connection), shownName.c_str(), static_cast<unsigned>(connection->version),
                     connection->path.c_str(), connection->family.c_str());
  KOVP2PNetworkNotice agreed;
  agreed.kind = KOVP2PNetworkNotice::Kind::Connected;
  agreed.name = connection->peerName;
  agreed.fingerprint = connection->fingerprint;
  agreed.path = connection->path;
  agreed.family = connection->family;
  agreed.remote = connection->Remote();
  queue_.PushNotice(std::move(agreed));
  if (resent > 0) {
    KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: %zu messages not acknowledged go to \"%s\" again",
                       resent, shownName.c_str());
  }
  if (undelivered) {
    // The reason tells the host why they were given up: "version" for a peer now on version 1,
    // whose messages are handled without receipts, otherwise "identity".
    ReportUndelivered({*undelivered}, connection->version < 2 ? "version" : "identity");
  }
  // What this side acknowledged of that run before may not have reached it.
  if (const uint64_t acknowledged =
          connection->version >= 2 ? receipts_.Acknowledged(connection->peerName,
                                                            connection->peerInstance)
                                   : 0) {
    table_.SendAcknowledgement(connection->peerName, connection->peerInstance, acknowledged);
  }
  // Closed only after Agree, so the table already holds the new connection when OnClosed runs for
  // the old one.
  if (replaced) replaced->Close(false, "is replaced by a newer connection of its peer");
  if (rendezvous_) rendezvous_->PeerAgreed(connection->peerName, connection->fingerprint);
  return true;
}

// Takes each decoded frame on the network thread. KOVP2PRouteFrame decides by phase and kind what
// it may be; cases that deal with the frame return, and those that break out of the switch end in
// CloseOutOfPlace.
void KOVP2PNetworkEngine::OnFrame(const ConnectionPtr& connection, KOVP2PFrame& frame) {
  // Heartbeats do not count as traffic: they would wake the busy polling again and again on
  // connections that are otherwise idle.
  if (frame.kind != KOVP2PFrameKind::Heartbeat) traffic_.store(true, std::memory_order_relaxed);
  switch (KOVP2PRouteFrame(connection->phase, frame)) {
    case KOVP2PFrameRoute::Heartbeat:
      return;
    case KOVP2PFrameRoute::Dropped:
      // Set before closing, so OnClosed does not report the peer as gone when only this connection
      // of it was dropped.
      connection->silentEnd = true;
      connection->Close(false, "is dropped by its peer for another connection");
      return;
    case KOVP2PFrameRoute::RefusedBy:
      RefusedBy(connection, frame);
      connection->Close(false, "ended with a goodbye");
      return;
    case KOVP2PFrameRoute::Leaving:
      connection->Close(false, "ended with a goodbye");
      return;
    case KOVP2PFrameRoute::Hello:
      HandleHello(connection, frame);
      return;
    case KOVP2PFrameRoute::Welcome:
      if (HandleWelcome(connection, frame)) return;
      break;
    case KOVP2PFrameRoute::Held:
      // The deciding side's welcome may wait for the pin, once; the other side welcomes
      // only in answer to it.
      if (connection->heldWelcome || IsDecider(connection)) break;
      connection->heldWelcome = std::move(frame);
      return;
    case KOVP2PFrameRoute::Agreed:
      HandleAgreedFrame(connection, frame);
      return;
    case KOVP2PFrameRoute::OutOfPlace:
      break;
  }
  CloseOutOfPlace(connection, frame.kind);
}

// Ends a connection that broke the order of the protocol, without a goodbye. Introduce uses it
// too, for a held welcome that turns out not to be due.
void KOVP2PNetworkEngine::CloseOutOfPlace(const ConnectionPtr& connection, KOVP2PFrameKind kind) {
  KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: connection %llu with %s sent a %s frame out of place",
                     Id(connection), connection->Remote().c_str(), KindName(kind));
  connection->Close(false, nullptr);
}

// Passes the frames of an agreed peer on: status and acknowledgements to the peer table, messages
// and sessions to the host's queue.
void KOVP2PNetworkEngine::HandleAgreedFrame(const ConnectionPtr& connection,
                                            const KOVP2PFrame& frame) {
  const std::string& name = connection->peerName;
  switch (frame.kind) {
    case KOVP2PFrameKind::Status:
      table_.ChangeStatus(connection, frame.status, frame.description);
      return;
    case KOVP2PFrameKind::Message: {
      // Version 1 has no receipts here, so such a message goes to the host without a check for
      // copies.
      if (connection->version < 2) {
        queue_.Message(name, frame, connection->Held());
        return;
      }
      // The run is part of the key: sequence 5 of one run of the peer and sequence 5 of the next
      // are two different messages.
      KOVP2PReceipt receipt{name, connection->peerInstance, frame.sequence};
      // A copy of one received before, sent again on the peer's new connection: handed once.
      if (receipts_.Receive(receipt, connection->fingerprint)) {
        queue_.Message(name, frame, connection->Held(), std::move(receipt));
      }
      return;
    }
    case KOVP2PFrameKind::Acknowledge:
      // A peer can only acknowledge what it was sent, so a higher number breaks the protocol and
      // ends the connection. The limiter holds back the trace line, not the closing.
      if (!table_.Acknowledged(connection, frame.sequence)) {
        unsigned long long held = 0;
        if (traces_.Allow("acknowledgement", connection->Source(), Clock::now(), held)) {
          KOVRTCTrace::Trace(1, 3,
                             "KOVP2PNetwork: connection %llu with %s acknowledged message %llu, "
                             "never sent%s",
                             Id(connection), connection->Remote().c_str(),
                             static_cast<unsigned long long>(frame.sequence),
                             KOVP2PTraceLimiter::HeldBack(held).c_str());
        }
        connection->Close(false, nullptr);
      }
      return;
    case KOVP2PFrameKind::SessionOpen:
    case KOVP2PFrameKind::SessionClose:
      queue_.Session(name, frame.kind == KOVP2PFrameKind::SessionOpen, frame.sessionType,
                     connection->Held());
      return;
    default:
      return;  // heartbeat and goodbye are handled before; hello and welcome never come here
  }
}

// The last step of each connection that closes. It leaves the sets first, then the table, and
// after that the host is told and the target may be dialed again.
void KOVP2PNetworkEngine::OnClosed(const ConnectionPtr& connection) {
  connections_.erase(connection);
  unagreed_.erase(connection);
  auto pending = welcomed_.find(connection->peerName);
  if (pending != welcomed_.end() && pending->second == connection) welcomed_.erase(pending);
  size_t waiting = 0;
  // The order of the conditions matters, as table_.Remove changes the table and sets waiting. It
  // is not reached for a silent end or while stopping, so at a stop the entries stay for Stop to
  // clear and report.
  const bool died = connection->phase == KOVP2PConnectionPhase::Agreed && !connection->silentEnd &&
                    !stopping_ && table_.Remove(connection, waiting);
  if (died) {
    KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: \"%s\" is gone",
                       KOVEscapedForTrace(connection->peerName).c_str());
  }
  // These messages stay in the table for a new connection of the peer. The notice tells the host
  // how long, and ExpireWaiting sets the timer that gives them up.
  if (waiting > 0) {
    KOVP2PNetworkNotice notice;
    notice.kind = KOVP2PNetworkNotice::Kind::Unacknowledged;
    notice.name = connection->peerName;
    notice.fingerprint = connection->fingerprint;
    notice.count = waiting;
    notice.window = config_.resendWindow;
    queue_.PushNotice(std::move(notice));
    ExpireWaiting();
  }
  if (const TargetPtr& target = connection->target) {
    if (!stopping_) ReportClaim(*target, KOVP2PClaimOutcome::Unreachable);  // no hello came
    target->underWay = false;
    ScheduleRedial(target);
  }
  // Comes after the peer has left the table: before that, ScheduleRedial would find it still
  // agreed and dial nothing.
  if (died) WakeTargetsOf(connection->peerName);
  // Stays last: when the count reaches zero during a stop, Stop wakes and ends the thread.
  Forget();
}

// Either limit is enough, and reaching it already counts. Peers are then slowed down by their own
// unread sockets instead of filling memory here.
bool KOVP2PNetworkEngine::ShouldPauseReading() const {
  return queue_.Size() >= config_.maxUndeliveredNotifications ||
         queue_.Bytes() >= config_.maxUndeliveredBytes;
}

// paused_ belongs to the network thread; anyPaused_ is the atomic flag that lets ResumeReading
// look from another thread whether there is something to post.
void KOVP2PNetworkEngine::AddPaused(const ConnectionPtr& connection) {
  paused_.push_back(connection);
  anyPaused_ = true;
}

void KOVP2PNetworkEngine::ResumeReading() {
  // The queue is checked first, so the flag stays set while the queue is still full; the other way
  // round, the wish to resume would be lost. The exchange lets one of several calls post the
  // handler.
  if (ShouldPauseReading() || !anyPaused_.exchange(false)) return;
  asio::post(io_, [this] {
    std::vector<std::weak_ptr<KOVP2PNetworkConnection>> paused;
    // Swapped out before the walk, since a resumed connection may pause again at once and is then
    // added to the fresh list.
    paused.swap(paused_);
    for (const auto& weak : paused) {
      // The list holds weak pointers, so a connection that closed while paused is passed over.
      if (auto connection = weak.lock()) connection->ResumeReading();
    }
  });
}

// Gives up messages whose peer did not come back within the resend window, reports them, and sets
// one timer for the next that fall due. With none left waiting no timer is set, and OnClosed
// starts it again when needed.
void KOVP2PNetworkEngine::ExpireWaiting() {
  std::vector<KOVP2PPeerTable::Undelivered> undelivered;
  const auto next = table_.Expire(std::chrono::steady_clock::now(), config_.resendWindow,
                                  undelivered);
  ReportUndelivered(undelivered, "window");
  if (!next) return;
  resendWindow_.expires_at(*next);  // a wait under way ends with operation_aborted
  resendWindow_.async_wait([this](const asio::error_code& error) {
    if (!error && !stopping_) ExpireWaiting();
  });
}

// Gives one trace and one NotDelivered notice per entry. The reason is a fixed word the host can
// tell apart: "stopped", "window", "version" or "identity".
void KOVP2PNetworkEngine::ReportUndelivered(
    const std::vector<KOVP2PPeerTable::Undelivered>& undelivered, const char* why) {
  for (const KOVP2PPeerTable::Undelivered& lost : undelivered) {
    {
      KOVP2PNoticeTrace marked;  // a notice tells it too: see KOVP2PTracingANotice
      KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: %zu messages to \"%s\" were not delivered (%s)",
                         lost.count, KOVEscapedForTrace(lost.name).c_str(), why);
    }
    KOVP2PNetworkNotice notice;
    notice.kind = KOVP2PNetworkNotice::Kind::NotDelivered;
    notice.name = lost.name;
    notice.fingerprint = lost.fingerprint;
    notice.count = lost.count;
    notice.reason = why;
    queue_.PushNotice(std::move(notice));
  }
}

// --- Host thread.

HRESULT KOVP2PNetworkEngine::SendMessage(const std::string& name, char kind,
                                         const std::string& type, const uint8_t* bytes,
                                         size_t count) {
  // Set before the table passes the message on, so the network thread finds the flag when it
  // handles the sending and stays awake for the answer. Relaxed order is enough: the flag is a
  // hint and guards no other data.
  traffic_.store(true, std::memory_order_relaxed);
  return table_.SendMessage(name, kind, type, bytes, count);
}

HRESULT KOVP2PNetworkEngine::Send(const std::string& name, KOVP2PFrame frame) {
  traffic_.store(true, std::memory_order_relaxed);
  return table_.Send(name, std::move(frame));
}

void KOVP2PNetworkEngine::Acknowledge(const std::vector<KOVP2PReceipt>& acknowledgements) {
  // An empty list sends nothing and should not start the busy polling.
  if (!acknowledgements.empty()) traffic_.store(true, std::memory_order_relaxed);
  for (const KOVP2PReceipt& acknowledgement : acknowledgements) {
    table_.SendAcknowledgement(acknowledgement.name, acknowledgement.run,
                               acknowledgement.sequence);
  }
}

void KOVP2PNetworkEngine::BroadcastStatus(int status, const std::string& description) {
  traffic_.store(true, std::memory_order_relaxed);
  table_.BroadcastStatus(status, description);
}

std::vector<std::string> KOVP2PNetworkEngine::PeerNames() const { return table_.Names(); }

// Like the other questions of the host, this is answered from the peer table and not from
// connections_, which belongs to the network thread.
bool KOVP2PNetworkEngine::PeerStatus(const std::string& name, int& status,
                                     std::string& description) const {
  return table_.Status(name, status, description);
}

size_t KOVP2PNetworkEngine::AgreedConnections() const { return table_.Size(); }
