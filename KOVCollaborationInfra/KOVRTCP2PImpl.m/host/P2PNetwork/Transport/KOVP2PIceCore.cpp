/*
 * Runs one ICE connection across two threads. Calls from the agent and the stream record their
 * handler and data under mutex_ and post to the GLib loop, where the OnLoop methods drive libnice;
 * results return as handlers posted to executor_. The state goes from kIdle through kGathering,
 * kGathered and kChecking to kOpen, or ends in kFailed or kClosed. A working pair is followed by a
 * hello each way, which opens the stream; from then on each write travels as a length and its
 * bytes, with keepalives in between. Tasks posted to the loop hold a reference to the core.
 */
#include "Transport/KOVP2PIceCore.h"

#include <nice/agent.h>

#include <algorithm>
#include <cstring>

#include "Transport/KOVP2PGlibLoop.h"
#include "KOVRTCTrace.h"

namespace {

// Each side's first bytes on the stream. The controlled side sends its hello once its
// component has a working pair; the controlling side answers only after it received that hello, so
// neither sends before the other can receive (libnice drops what arrives earlier).
constexpr char kHello[] = "KOVICE2\n";
// Without the terminating zero: the array has 9 bytes, of which 8 are sent and expected.
constexpr std::size_t kHelloSize = sizeof kHello - 1;
constexpr unsigned kComponent = 1;
// A chunk's length before its bytes; a length of 0 is a keepalive.
constexpr std::size_t kHeaderSize = 2;
constexpr char kKeepalive[kHeaderSize] = {0, 0};

std::string AddressText(const NiceAddress& address) {
  char text[NICE_ADDRESS_STRING_LEN] = "";
  nice_address_to_string(&address, text);
  KOVP2PNetworkAddress endpoint{text, static_cast<uint16_t>(nice_address_get_port(&address))};
  return endpoint.ToString();
}

void OnGatheringDone(NiceAgent*, guint, gpointer core);
void OnStateChanged(NiceAgent*, guint, guint, guint state, gpointer core);
void OnPairChanged(NiceAgent*, guint, guint, NiceCandidate*, NiceCandidate*, gpointer core);
void OnWritable(NiceAgent*, guint, guint, gpointer core);
void OnReceived(NiceAgent*, guint, guint, guint size, gchar* data, gpointer core);

}  // namespace

// libnice's callbacks reach the members through these friends of nobody: the core's loop
// methods are private, so the trampolines call them through a small accessor.
struct KOVP2PIceCoreAccess {
  static void Gathered(KOVP2PIceCore* c) { c->GatheredOnLoop(); }
  static void StateChanged(KOVP2PIceCore* c, unsigned s) { c->StateChangedOnLoop(s); }
  static void PairChanged(KOVP2PIceCore* c) { c->LearnPairOnLoop(); }
  static void Writable(KOVP2PIceCore* c) { c->SendOnLoop(); }
  static void Received(KOVP2PIceCore* c, const char* d, std::size_t n) { c->ReceivedOnLoop(d, n); }
};

namespace {

// `core` is the unowned pointer given to g_signal_connect. TeardownOnLoop disconnects the handlers
// by that same pointer while its own task still holds a reference, so no signal reaches a core
// that is gone.
void OnGatheringDone(NiceAgent*, guint, gpointer core) {
  KOVP2PIceCoreAccess::Gathered(static_cast<KOVP2PIceCore*>(core));
}
void OnStateChanged(NiceAgent*, guint, guint, guint state, gpointer core) {
  KOVP2PIceCoreAccess::StateChanged(static_cast<KOVP2PIceCore*>(core), state);
}
void OnPairChanged(NiceAgent*, guint, guint, NiceCandidate*, NiceCandidate*, gpointer core) {
  KOVP2PIceCoreAccess::PairChanged(static_cast<KOVP2PIceCore*>(core));
}
void OnWritable(NiceAgent*, guint, guint, gpointer core) {
  KOVP2PIceCoreAccess::Writable(static_cast<KOVP2PIceCore*>(core));
}
void OnReceived(NiceAgent*, guint, guint, guint size, gchar* data, gpointer core) {
  KOVP2PIceCoreAccess::Received(static_cast<KOVP2PIceCore*>(core), data, size);
}

}  // namespace

KOVP2PIceCore::KOVP2PIceCore(KOVP2PGlibLoop& loop, asio::any_io_executor executor,
                             KOVP2PIceOptions options)
    : loop_(loop), executor_(std::move(executor)), options_(std::move(options)) {}

KOVP2PIceCore::~KOVP2PIceCore() = default;

void KOVP2PIceCore::Complete(Handler& handler, const asio::error_code& error, std::size_t n) {
  // Posting lets callers complete a handler while they hold mutex_: the handler runs later,
  // without the lock, and may call straight back into Read or Write.
  asio::post(executor_, [h = std::move(handler), error, n]() mutable { h(error, n); });
  // A moved-from std::function has no specified content, and the tests of read_handler_ and
  // write_handler_ take a non-empty one for an operation under way.
  handler = nullptr;
}

// --- The agent's side.

void KOVP2PIceCore::Gather(KOVP2PIceAgent::GatherHandler handler) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kIdle) {
      asio::post(executor_, [h = std::move(handler)] {
        h(asio::error::already_started, KOVP2PIceParameters());
      });
      return;
    }
    // Set here rather than on the loop, so a second Gather is refused even before StartOnLoop has
    // run.
    state_ = State::kGathering;
    gather_handler_ = std::move(handler);
  }
  loop_.Post([self = shared_from_this()] { self->StartOnLoop(); });
}

void KOVP2PIceCore::Connect(const KOVP2PIceParameters& remote,
                            KOVP2PIceAgent::ConnectHandler handler) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kGathered) {
      // A closed or failed agent reports operation_aborted; one that is too early, or already
      // connecting, reports in_progress.
      asio::error_code error = state_ == State::kClosed || state_ == State::kFailed
                                   ? asio::error::operation_aborted
                                   : asio::error::in_progress;
      asio::post(executor_, [h = std::move(handler), error] {
        h(error, "the agent has not gathered its candidates", nullptr);
      });
      return;
    }
    state_ = State::kChecking;
    connect_handler_ = std::move(handler);
  }
  loop_.Post([self = shared_from_this(), remote] { self->SetRemoteOnLoop(remote); });
}

bool KOVP2PIceCore::HandedOver() {
  std::lock_guard<std::mutex> lock(mutex_);
  return handed_over_;
}

// --- The stream's side.

void KOVP2PIceCore::DeliverLocked() {
  // Needs mutex_ held. Hands buffered bytes to the waiting read, if there are both; called when a
  // read arrives and when bytes do, so whichever comes second completes the read.
  const std::size_t buffered = inbound_.size() - inbound_at_;
  if (!read_handler_ || buffered == 0) return;
  const std::size_t n = std::min(buffered, read_buffer_.size());
  std::memcpy(read_buffer_.data(), inbound_.data() + inbound_at_, n);
  inbound_at_ += n;
  // Read bytes are skipped by moving inbound_at_ and erased only once they are more than half of
  // the string, which saves moving the rest on each small read. With 100 bytes held, reading 40
  // only moves the index; reading 60 erases them and leaves 40.
  if (inbound_at_ == inbound_.size()) {
    inbound_.clear();
    inbound_at_ = 0;
  } else if (inbound_at_ > inbound_.size() / 2) {
    inbound_.erase(0, inbound_at_);
    inbound_at_ = 0;
  }
  Complete(read_handler_, {}, n);
  // Reception stops at kReceiveBound and resumes only below half of it, so a reader hovering near
  // the bound does not detach and attach the callback at each read.
  if (paused_ && inbound_.size() - inbound_at_ < KOVP2PIceStream::kReceiveBound / 2) {
    paused_ = false;
    loop_.Post([self = shared_from_this()] { self->ResumeOnLoop(); });
  }
}

void KOVP2PIceCore::Read(asio::mutable_buffer buffer, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (buffer.size() == 0) return Complete(handler, {}, 0);
  if (state_ == State::kClosed) return Complete(handler, asio::error::operation_aborted, 0);
  read_buffer_ = buffer;
  read_handler_ = std::move(handler);
  // Buffered bytes go first, and the end is reported only when none are left, so data received
  // before the peer closed or the connection failed is still read.
  DeliverLocked();
  if (read_handler_ && ended_) Complete(read_handler_, ended_, 0);
}

void KOVP2PIceCore::Write(asio::const_buffer buffer, Handler handler) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (buffer.size() == 0) return Complete(handler, {}, 0);
    if (state_ == State::kClosed) return Complete(handler, asio::error::operation_aborted, 0);
    if (ended_) {
      // End of stream is a read result; a writer gets broken_pipe for it instead, and any other
      // error as it is.
      return Complete(handler, ended_ == asio::error::eof ? asio::error::broken_pipe : ended_, 0);
    }
    const std::size_t n = std::min(buffer.size(), KOVP2PIceStream::kWriteChunk);
    // The length goes out high byte first, so 300 is sent as the bytes 1 and 44. It has two bytes
    // only, hence kWriteChunk must stay below 65536. A longer buffer is cut to one chunk, and the
    // caller writes the rest with further calls.
    write_data_.assign({static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)});
    write_data_.append(static_cast<const char*>(buffer.data()), n);
    write_handler_ = std::move(handler);
  }
  loop_.Post([self = shared_from_this()] { self->SendOnLoop(); });
}

void KOVP2PIceCore::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kClosed) return;
    const bool started = state_ != State::kIdle;
    // Set before the handlers are completed and under the same lock, so loop tasks already queued
    // find kClosed and do nothing, and no later read or write can leave a handler waiting.
    state_ = State::kClosed;
    const asio::error_code aborted = asio::error::operation_aborted;
    if (read_handler_) Complete(read_handler_, aborted, 0);
    if (write_handler_) Complete(write_handler_, aborted, 0);
    if (gather_handler_) {
      asio::post(executor_, [h = std::move(gather_handler_), aborted] {
        h(aborted, KOVP2PIceParameters());
      });
      gather_handler_ = nullptr;
    }
    if (connect_handler_) {
      asio::post(executor_, [h = std::move(connect_handler_), aborted] {
        h(aborted, "closed", nullptr);
      });
      connect_handler_ = nullptr;
    }
    // From kIdle no task was posted and no agent exists. From any later state the teardown is
    // needed, and posting order puts it after StartOnLoop.
    if (!started) return;
  }
  loop_.Post([self = shared_from_this()] { self->TeardownOnLoop(); });
}

std::string KOVP2PIceCore::Remote() {
  std::lock_guard<std::mutex> lock(mutex_);
  return remote_;
}

std::string KOVP2PIceCore::Path() {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

std::string KOVP2PIceCore::Family() {
  std::lock_guard<std::mutex> lock(mutex_);
  return family_;
}

// --- The loop thread.

GSource* KOVP2PIceCore::TimerOnLoop(std::chrono::milliseconds after,
                                     void (*fire)(KOVP2PIceCore*), bool repeat) {
  // Freed by the source's destroy notify, both when a one-shot timer has fired and when a timer is
  // destroyed early. `core` is not a counted reference, so the timers must be destroyed before the
  // core goes.
  struct Call {
    KOVP2PIceCore* core;
    void (*fire)(KOVP2PIceCore*);
    bool repeat;
  };
  GSource* source = g_timeout_source_new(static_cast<guint>(after.count()));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        call->fire(call->core);
        return call->repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new Call{this, fire, repeat}, [](gpointer data) { delete static_cast<Call*>(data); });
  g_source_attach(source, loop_.Context());
  return source;  // our reference: TeardownOnLoop destroys and releases it
}

void KOVP2PIceCore::StartOnLoop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The core may have been closed between the post and this turn; no agent is made then.
    if (state_ != State::kGathering) return;
  }
  agent_ = nice_agent_new_full(loop_.Context(), NICE_COMPATIBILITY_RFC5245,
                               NICE_AGENT_OPTION_RELIABLE);
  // Our own port mapper announces TCP mappings; libnice's UPnP would hold gathering for
  // seconds. ICE-TCP host candidates add checks that TURN over TCP already covers.
  g_object_set(agent_, "controlling-mode", options_.controlling ? TRUE : FALSE, "upnp", FALSE,
               "ice-tcp", FALSE, nullptr);
  bool stun_is_turn = false;
  for (const auto& turn : options_.turn) {
    stun_is_turn = stun_is_turn || (options_.stun && *options_.stun == turn.server);
  }
  // With STUN and TURN on one port libnice ignores the STUN answer once the allocation
  // exists (seconds lost); the allocation yields the server-reflexive candidate anyway.
  if (options_.stun && !stun_is_turn) {
    g_object_set(agent_, "stun-server", options_.stun->host.c_str(), "stun-server-port",
                 static_cast<guint>(options_.stun->port), nullptr);
  }
  for (const auto& address : options_.localAddresses) {
    NiceAddress local;
    nice_address_init(&local);
    if (nice_address_set_from_string(&local, address.c_str())) {
      nice_agent_add_local_address(agent_, &local);
    }
  }
  stream_id_ = nice_agent_add_stream(agent_, 1);
  // The SDP helpers refuse a stream without a name.
  nice_agent_set_stream_name(agent_, stream_id_, "application");
  for (const auto& turn : options_.turn) {
    nice_agent_set_relay_info(agent_, stream_id_, kComponent, turn.server.host.c_str(),
                              turn.server.port, turn.user.c_str(), turn.secret.c_str(),
                              turn.tcp ? NICE_RELAY_TYPE_TURN_TCP : NICE_RELAY_TYPE_TURN_UDP);
  }
  g_signal_connect(agent_, "candidate-gathering-done", G_CALLBACK(OnGatheringDone), this);
  g_signal_connect(agent_, "component-state-changed", G_CALLBACK(OnStateChanged), this);
  g_signal_connect(agent_, "new-selected-pair-full", G_CALLBACK(OnPairChanged), this);
  g_signal_connect(agent_, "reliable-transport-writable", G_CALLBACK(OnWritable), this);
  // Attached from the start: libnice reads its sockets (STUN answers and checks included)
  // only while a receive callback is attached.
  nice_agent_attach_recv(agent_, stream_id_, kComponent, loop_.Context(), OnReceived, this);
  // Shares its end with the gathering-done signal: whichever comes first reports the candidates
  // found so far, and GatheredOnLoop's state check turns the other away.
  gather_timer_ = TimerOnLoop(options_.gatherTimeout, [](KOVP2PIceCore* core) {
    KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: ice: gathering still unfinished after %lld ms; going on",
                       static_cast<long long>(core->options_.gatherTimeout.count()));
    core->GatheredOnLoop();
  });
  if (!nice_agent_gather_candidates(agent_, stream_id_)) {
    FailOnLoop(asio::error::fault, "libnice could not gather candidates (no usable interface)");
  }
}

void KOVP2PIceCore::GatheredOnLoop() {
  KOVP2PIceParameters local;
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  if (nice_agent_get_local_credentials(agent_, stream_id_, &ufrag, &pwd)) {
    local.ufrag = ufrag;
    local.pwd = pwd;
  }
  g_free(ufrag);
  g_free(pwd);
  GSList* candidates = nice_agent_get_local_candidates(agent_, stream_id_, kComponent);
  for (GSList* item = candidates; item != nullptr; item = item->next) {
    gchar* sdp = nice_agent_generate_local_candidate_sdp(
        agent_, static_cast<NiceCandidate*>(item->data));
    std::string line = sdp != nullptr ? sdp : "";
    g_free(sdp);
    // The parameters carry bare candidate attributes, without the SDP line prefix or line end;
    // SetRemoteOnLoop puts the "a=" back before parsing.
    if (line.compare(0, 2, "a=") == 0) line.erase(0, 2);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Candidates beyond the count, or longer than the limit, are dropped singly, so one odd line
    // does not spoil the rest.
    if (local.candidates.size() < KOVP2PIceParameters::kMaxCandidates &&
        line.size() <= KOVP2PIceParameters::kMaxCandidateChars && !line.empty()) {
      local.candidates.push_back(line);
    }
  }
  g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::kGathering) return;  // the timer and the signal both come; once
  state_ = State::kGathered;
  KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: ice: gathered %zu candidates",
                     local.candidates.size());
  asio::post(executor_, [h = std::move(gather_handler_), local] { h({}, local); });
  gather_handler_ = nullptr;
}

void KOVP2PIceCore::SetRemoteOnLoop(KOVP2PIceParameters remote) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A close or failure since Connect leaves nothing to check, and agent_ may already be null.
    if (state_ != State::kChecking) return;
  }
  nice_agent_set_remote_credentials(agent_, stream_id_, remote.ufrag.c_str(), remote.pwd.c_str());
  GSList* candidates = nullptr;
  for (const auto& text : remote.candidates) {
    NiceCandidate* candidate =
        nice_agent_parse_remote_candidate_sdp(agent_, stream_id_, ("a=" + text).c_str());
    // A candidate libnice cannot parse is skipped; the connection fails only if not one could be
    // added.
    if (candidate != nullptr) candidates = g_slist_append(candidates, candidate);
  }
  const int added =
      candidates == nullptr
          ? 0
          : nice_agent_set_remote_candidates(agent_, stream_id_, kComponent, candidates);
  g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  if (added <= 0) {
    FailOnLoop(asio::error::host_unreachable,
               "no way through: the peer's description has no usable ICE candidate");
    return;
  }
  connect_timer_ = TimerOnLoop(options_.connectTimeout, [](KOVP2PIceCore* core) {
    core->FailOnLoop(asio::error::timed_out,
                     "no way through: no ICE candidate pair worked within " +
                         std::to_string(core->options_.connectTimeout.count()) + " ms");
  });
}

void KOVP2PIceCore::StateChangedOnLoop(unsigned state) {
  // CONNECTED: a pair works and is selected; libnice may hold READY back for seconds while a
  // better pair (host to a private address, say) is still being tried. Data flows on the
  // selected pair already, and moves with it if a better one wins.
  if (state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY) {
    // Comes for CONNECTED and again for READY. HandshakeOnLoop may run repeatedly, since
    // sent_hello_ and the state keep it from greeting or opening twice.
    ready_ = true;
    LearnPairOnLoop();
    HandshakeOnLoop();
  } else if (state == NICE_COMPONENT_STATE_FAILED) {
    bool open;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open = state_ == State::kOpen;
    }
    if (open) {
      FailOnLoop(asio::error::connection_reset, "the ICE connection failed");
    } else {
      FailOnLoop(asio::error::host_unreachable, "no way through: every ICE candidate pair failed");
    }
  }
}

void KOVP2PIceCore::LearnPairOnLoop() {
  NiceCandidate* local = nullptr;
  NiceCandidate* remote = nullptr;
  // Can also be called before a pair is selected; the texts then keep their former values. It runs
  // again when the selected pair changes, so Path and Remote follow the connection.
  if (!nice_agent_get_selected_pair(agent_, stream_id_, kComponent, &local, &remote)) return;
  const bool relayed_here = local->type == NICE_CANDIDATE_TYPE_RELAYED;
  const bool relayed = relayed_here || remote->type == NICE_CANDIDATE_TYPE_RELAYED;
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = relayed ? "relay" : "ice-direct";
  family_ = nice_address_ip_version(&remote->addr) == 6 ? "IPv6" : "IPv4";
  // Names the relay rather than the peer behind it, and this side's relay when both ends are
  // relayed. A direct pair gives just the peer's address.
  remote_ = relayed ? "relay " + AddressText(relayed_here ? local->addr : remote->addr)
                    : AddressText(remote->addr);
}

void KOVP2PIceCore::HandshakeOnLoop() {
  bool open = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Called when a pair works and when a full hello is in, in either order; the call that finds
    // both conditions met goes on.
    if (state_ != State::kChecking || !ready_) return;
    const bool heard = hello_in_.size() == kHelloSize;
    // The controlled side greets as soon as it has a pair, the controlling side only in answer.
    // Each side opens on hearing the other, so the controlling side opens with its answer still to
    // be sent, and the controlled side when that answer arrives.
    if (!options_.controlling || heard) {
      if (!sent_hello_) control_out_ += kHello;
      sent_hello_ = true;
    }
    if (heard) {
      open = true;
      state_ = State::kOpen;
      // Set before the handler is posted: should the agent be destroyed before the handler runs,
      // its destructor leaves the core open, for it now belongs to the stream.
      handed_over_ = true;
      KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: ice: connected, path %s, %s, peer %s", path_.c_str(),
                         family_.c_str(), remote_.c_str());
      auto stream = std::make_unique<KOVP2PIceStream>(shared_from_this());
      asio::post(executor_, [h = std::move(connect_handler_), s = std::move(stream)]() mutable {
        h({}, std::string(), std::move(s));
      });
      connect_handler_ = nullptr;
    }
  }
  if (open) {
    // Only stops the timer; the pointer stays valid through our reference, which TeardownOnLoop
    // releases. Left running, it would fail an open connection.
    if (connect_timer_ != nullptr) g_source_destroy(connect_timer_);
    // The silence limit counts from the opening, not from the last bytes of the handshake.
    last_heard_ = last_sent_ = std::chrono::steady_clock::now();
    liveness_timer_ = TimerOnLoop(
        options_.keepalive, [](KOVP2PIceCore* core) { core->LivenessOnLoop(); }, true);
  }
  SendOnLoop();
}

void KOVP2PIceCore::LivenessOnLoop() {
  const auto now = std::chrono::steady_clock::now();
  {
    // While reception is paused for the reader, the peer is not heard however it talks.
    std::lock_guard<std::mutex> lock(mutex_);
    if (paused_) last_heard_ = now;
  }
  // Checked once per keepalive interval, so with the defaults of 100 and 700 ms a silent peer is
  // noticed roughly 700 to 800 ms after its last bytes.
  if (now - last_heard_ > options_.silenceLimit) {
    FailOnLoop(asio::error::connection_reset,
               "the peer fell silent for " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      now - last_heard_)
                                      .count()) +
                   " ms");
    return;
  }
  // Between chunks only, and only one at a time.
  if (now - last_sent_ >= options_.keepalive && control_out_.empty() && write_sent_ == 0) {
    control_out_.assign(kKeepalive, kHeaderSize);
    SendOnLoop();
  }
}

void KOVP2PIceCore::ReceivedOnLoop(const char* data, std::size_t size) {
  bool pause = false;
  bool handshake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing is taken in after the end, so the reader sees no bytes that follow a gap.
    if (state_ == State::kClosed || state_ == State::kFailed || ended_) return;
    if (size == 0) {  // the peer's pseudo-TCP closed
      if (!ended_) ended_ = asio::error::eof;
      if (read_handler_) Complete(read_handler_, ended_, 0);
      return;
    }
    last_heard_ = std::chrono::steady_clock::now();
    if (state_ != State::kOpen) {
      // Takes at most what the hello still lacks; it may arrive in pieces, and bytes behind it
      // already belong to chunks.
      const std::size_t take = std::min(size, kHelloSize - hello_in_.size());
      hello_in_.append(data, take);
      data += take;
      size -= take;
      // Compares only what has come so far, so a wrong peer is found at its first wrong byte:
      // "KOV" may still become the hello, "KOX" cannot. Clearing hello_in_ marks the mismatch for
      // the test after the lock.
      if (hello_in_.compare(0, hello_in_.size(), kHello, hello_in_.size()) != 0) {
        handshake = true;  // fails below, outside the lock
        hello_in_.clear();
      } else {
        handshake = hello_in_.size() == kHelloSize;
      }
    }
    const std::size_t buffered = inbound_.size() - inbound_at_;
    // Leaves room for one chunk beyond the bound at which reception pauses, as the delivery that
    // reaches the bound may overshoot it.
    if (buffered + size > KOVP2PIceStream::kReceiveBound + KOVP2PIceStream::kWriteChunk) {
      ended_ = asio::error::message_size;  // libnice went on delivering after the pause
      if (read_handler_) Complete(read_handler_, ended_, 0);
      return;
    }
    // What follows the hello comes in chunks, each after its length.
    while (size > 0) {
      // Length and data may be split anywhere between deliveries, so the position is kept in
      // header_seen_ and chunk_left_. The bytes 1 and 44 make chunk_left_ first 1, then 300. It is
      // 0 again whenever a new length starts, which the shift relies on.
      if (header_seen_ < kHeaderSize) {
        chunk_left_ = (chunk_left_ << 8) | static_cast<unsigned char>(*data);
        ++data;
        --size;
        // A keepalive's length is 0: the next length follows at once.
        if (++header_seen_ == kHeaderSize && chunk_left_ == 0) header_seen_ = 0;
        continue;
      }
      const std::size_t take = std::min(size, chunk_left_);
      inbound_.append(data, take);
      data += take;
      size -= take;
      chunk_left_ -= take;
      if (chunk_left_ == 0) header_seen_ = 0;
    }
    // Before the opening no stream exists to read, so early bytes stay in inbound_ until its first
    // Read.
    if (state_ == State::kOpen) DeliverLocked();
    if (!paused_ && inbound_.size() - inbound_at_ >= KOVP2PIceStream::kReceiveBound) {
      paused_ = pause = true;
    }
  }
  // Without a receive callback libnice stops reading, and the bytes wait in pseudo-TCP instead of
  // growing inbound_. A read that already cleared paused_ does no harm: its ResumeOnLoop is queued
  // behind this turn and attaches the callback again.
  if (pause) nice_agent_attach_recv(agent_, stream_id_, kComponent, loop_.Context(), nullptr, nullptr);
  if (handshake) {
    bool wrong;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wrong = hello_in_.empty();
    }
    if (wrong) {
      FailOnLoop(asio::error::connection_refused, "the peer's ICE stream did not greet as ours");
    } else {
      HandshakeOnLoop();
    }
  }
}

void KOVP2PIceCore::ResumeOnLoop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kClosed || agent_ == nullptr || paused_) return;
  }
  // Attaching again makes libnice hand over what pseudo-TCP held meanwhile.
  last_heard_ = std::chrono::steady_clock::now();
  nice_agent_attach_recv(agent_, stream_id_, kComponent, loop_.Context(), OnReceived, this);
}

void KOVP2PIceCore::SendOnLoop() {
  // Sends until nothing is left or libnice takes no more; the writable signal then calls it again.
  // A hello or keepalive goes before a new chunk, and a chunk once begun is finished first.
  for (;;) {
    const char* data;
    std::size_t size;
    // The hello or a keepalive, never inside a chunk that is partly sent.
    const bool control = !control_out_.empty() && write_sent_ == 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (agent_ == nullptr || state_ == State::kClosed || state_ == State::kFailed) return;
      if (control) {
        data = control_out_.data();
        size = control_out_.size();
      } else if (state_ == State::kOpen && write_handler_) {
        // write_data_ stays as it is until its handler is completed below: the stream's side
        // writes it only when no write is pending.
        data = write_data_.data() + write_sent_;
        size = write_data_.size() - write_sent_;
      } else {
        return;
      }
    }
    const int sent = nice_agent_send(agent_, stream_id_, kComponent, static_cast<guint>(size), data);
    // Nothing is lost by returning here: control_out_ and write_sent_ change only by what libnice
    // took, so the next call goes on at the same byte.
    if (sent <= 0) return;  // not connected yet, or the window is full: wait for writable
    last_sent_ = std::chrono::steady_clock::now();
    if (control) {
      control_out_.erase(0, static_cast<std::size_t>(sent));
      continue;
    }
    write_sent_ += static_cast<std::size_t>(sent);
    if (write_sent_ < write_data_.size()) continue;
    // Reset before the handler is completed, because the next Write may refill write_data_ as soon
    // as the handler has run and expects to be sent from its start.
    write_sent_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // Reports the caller's bytes without the length in front: a 302-byte chunk completes with 300.
    // The handler may be gone already if a close or failure completed it meanwhile.
    if (write_handler_) Complete(write_handler_, {}, write_data_.size() - kHeaderSize);
  }
}

void KOVP2PIceCore::FailOnLoop(const asio::error_code& error, const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kClosed || state_ == State::kFailed) return;
    if (state_ == State::kOpen) {
      // The first cause stays, so a failure after end of stream does not replace eof.
      if (!ended_) ended_ = error;
      if (read_handler_) Complete(read_handler_, ended_, 0);
      if (write_handler_) Complete(write_handler_, ended_, 0);
      KOVRTCTrace::Trace(1, 2, "KOVP2PNetwork: ice: %s", why.c_str());
      return;  // the stream's owner closes it
    }
    state_ = State::kFailed;
    KOVRTCTrace::Trace(1, 2, "KOVP2PNetwork: ice: %s", why.c_str());
    if (gather_handler_) {
      asio::post(executor_, [h = std::move(gather_handler_), error] {
        h(error, KOVP2PIceParameters());
      });
      gather_handler_ = nullptr;
    }
    if (connect_handler_) {
      asio::post(executor_, [h = std::move(connect_handler_), error, why] {
        h(error, why, nullptr);
      });
      connect_handler_ = nullptr;
    }
  }
  // Not from inside libnice's own callback: the agent is released on a later turn.
  loop_.Post([self = shared_from_this()] { self->TeardownOnLoop(); });
}

void KOVP2PIceCore::TeardownOnLoop() {
  // Close and FailOnLoop can each post a teardown. The pointers are cleared here, and agent_
  // below, so a second run finds nothing to do.
  for (GSource** timer : {&gather_timer_, &connect_timer_, &liveness_timer_}) {
    if (*timer != nullptr) {
      g_source_destroy(*timer);
      g_source_unref(*timer);
      *timer = nullptr;
    }
  }
  if (agent_ == nullptr) return;
  // After this and the detached receive callback libnice no longer calls into the core, which may
  // be destroyed while the agent is still closing.
  g_signal_handlers_disconnect_by_data(agent_, this);
  nice_agent_attach_recv(agent_, stream_id_, kComponent, loop_.Context(), nullptr, nullptr);
  // Releases the TURN allocations (a refresh of lifetime 0) before the agent goes; the
  // agent is released when that is done, on the loop, without us.
  loop_.Hold();
  // Gets the loop rather than the core, since the loop outlives both. Hold keeps its thread
  // running for a limited time during Stop, so that the close can finish and drop the last
  // reference held here.
  nice_agent_close_async(
      agent_,
      [](GObject* agent, GAsyncResult*, gpointer loop) {
        g_object_unref(agent);
        static_cast<KOVP2PGlibLoop*>(loop)->Release();
      },
      &loop_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    agent_ = nullptr;
  }
}
