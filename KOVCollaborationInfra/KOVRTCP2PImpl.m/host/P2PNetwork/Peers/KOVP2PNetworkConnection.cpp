/*
 * Carries frames both ways over one TLS stream through asio handlers that each hold a shared
 * pointer to the connection. Reading runs from OnHandshake through Read, OnRead and Decode and
 * back to Read, until the connection ends or pauses; ResumeReading enters that loop again. Writing
 * takes frames from a queue under queueMutex_: Write moves a batch to inFlight_, and OnWritten
 * calls Write for the next. The flags closed_, closing_, paused_ and writing_ are used without the
 * lock, so they belong to the executor's thread. Every ending except Abandon goes through Finish,
 * which calls OnClosed.
 */
#include "Peers/KOVP2PNetworkConnection.h"

#include <algorithm>

#include "KOVRTCTrace.h"
#include "Protocol/KOVP2PNetworkLimits.h"

namespace {
// At most this many queued frames go into one write.
constexpr size_t kFramesPerWrite = 64;

// The heartbeat of each version, made once.
const KOVP2PWireFrame& HeartbeatFrame(uint16_t version) {
  static const std::vector<KOVP2PWireFrame> heartbeats = [] {
    std::vector<KOVP2PWireFrame> all;
    for (uint16_t v = kKOVP2PProtocolVersion; v <= kKOVP2PLatestProtocolVersion; ++v) {
      KOVP2PFrame heartbeat;
      heartbeat.version = static_cast<uint8_t>(v);
      heartbeat.kind = KOVP2PFrameKind::Heartbeat;
      std::vector<uint8_t> bytes;
      KOVP2PEncodeFrame(heartbeat, bytes);
      all.push_back(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
    }
    return all;
  }();
  // The version must lie between the two protocol constants, since its distance from the first is
  // the index.
  return heartbeats[version - kKOVP2PProtocolVersion];
}
}  // namespace

// Members are initialised in the order the header declares them: remote_ is read before the stream
// is moved into stream_, and deadline_ takes its executor from a stream_ that already exists.
// Declaring stream_ before remote_ would make this read through a null pointer.
KOVP2PNetworkConnection::KOVP2PNetworkConnection(KOVP2PConnectionEvents& events,
                                                 const KOVP2PConnectionSettings& settings,
                                                 asio::ssl::context& tls,
                                                 KOVP2PTraceLimiter& traces, Role role,
                                                 uint64_t id,
                                                 std::unique_ptr<KOVP2PByteStream> stream)
    : events_(events),
      settings_(settings),
      traces_(traces),
      role_(role),
      id_(id),
      remote_(stream->Remote()),
      source_(KOVP2PTraceLimiter::SourceOf(remote_)),
      opened_(Clock::now()),
      stream_(KOVP2PStreamLayer(std::move(stream)), tls),
      deadline_(stream_.get_executor()),
      held_(std::make_shared<KOVP2PHeldBytes>()) {}

KOVP2PNetworkConnection::~KOVP2PNetworkConnection() = default;

std::chrono::milliseconds KOVP2PNetworkConnection::SilenceLimit() const {
  return settings_.heartbeatInterval * settings_.heartbeatMisses;
}

bool KOVP2PNetworkConnection::HasSpoken() const {
  return stream_.next_layer().LastRead() != Clock::time_point();
}

KOVP2PNetworkConnection::Clock::time_point KOVP2PNetworkConnection::IdleSince() const {
  return HasSpoken() ? stream_.next_layer().LastRead() : opened_;
}

void KOVP2PNetworkConnection::ArmDeadline(Clock::time_point deadline) {
  deadline_.expires_at(deadline);
  auto self = shared_from_this();
  deadline_.async_wait([self](const asio::error_code& error) {
    // Cancelling the timer passes an error here, but a handler already queued when MarkAgreed
    // cancels still runs without one, so the phase is checked too.
    if (error || self->closed_ || self->phase == Phase::Agreed) return;
    self->Refuse(" was not agreed in time");
  });
}

void KOVP2PNetworkConnection::StartHandshake() {
  if (closed_) return;
  auto self = shared_from_this();
  auto type =
      role_ == Role::Dialed ? asio::ssl::stream_base::client : asio::ssl::stream_base::server;
  stream_.async_handshake(type,
                          [self](const asio::error_code& error) { self->OnHandshake(error); });
}

void KOVP2PNetworkConnection::OnHandshake(const asio::error_code& error) {
  if (closed_) return;
  if (error) {
    // The other end closing during the handshake is no fault of anyone's: one of the ways
    // tried at once to a peer that another way reached first, or a peer that stopped.
    const bool closedThere =
        error == asio::error::eof || error == asio::ssl::error::stream_truncated;
    Refuse(": TLS handshake failed: " + error.message(), std::string(), closedThere ? 2 : 3);
    return;
  }
  const char* problem = nullptr;
  if (!KOVP2PTlsPeerIdentity(stream_, fingerprint, certName, problem)) {
    Refuse(std::string(" ") + problem);
    return;
  }
  // Phase and version are set before OnAuthenticated, because Write sends nothing while the phase
  // is Connecting and the owner may queue frames from that call.
  phase = Phase::Authenticated;
  version = KOVP2PConnectionVersion(KOVP2PTlsApplicationProtocol(stream_));
  // Silence counts from here; a default time point would look like a missed heartbeat at the next
  // tick.
  lastHeard_ = Clock::now();
  events_.OnAuthenticated(shared_from_this());
  Read();
}

void KOVP2PNetworkConnection::Read() {
  // Callers need not check what Decode or an event did: these flags stop the loop here.
  if (closed_ || closing_ || paused_) return;
  auto self = shared_from_this();
  stream_.async_read_some(readBuffer_.Room(frameNeeds_), [self](const asio::error_code& error,
                                                                size_t bytes) {
    self->OnRead(error, bytes);
  });
}

void KOVP2PNetworkConnection::OnRead(const asio::error_code& error, size_t bytes) {
  if (closed_) return;
  if (error) {
    if (closing_) return;  // a graceful close reads no more; the writer finishes it
    Finish(1, error == asio::error::eof || error == asio::ssl::error::stream_truncated
                  ? "was closed by the other end"
                  : "was reset");
    return;
  }
  if (readBuffer_.Size() == 0) {  // these bytes begin a frame
    frameSince_ = Clock::now();
    frameBytesAt_ = 0;
  }
  readBuffer_.Filled(bytes);
  Decode();
  Read();
}

bool KOVP2PNetworkConnection::OverHeldBounds() const {
  return held_->bytes.load(std::memory_order_relaxed) >= settings_.maxHeldBytes ||
         events_.ShouldPauseReading();
}

// Takes the smallest of the caps that apply. The kind is the frame's second byte, so its cap
// counts only once two bytes have come.
size_t KOVP2PNetworkConnection::BodyLimit(const uint8_t* data, size_t size) const {
  size_t limit = settings_.maxFrameBodyBytes;
  if (phase != Phase::Agreed) limit = std::min(limit, kKOVP2PMaxUnagreedFrameBodyBytes);
  if (size >= 2) limit = std::min(limit, KOVP2PLargestBodyOfKind(data[1]));
  return limit;
}

void KOVP2PNetworkConnection::Decode() {
  const auto now = Clock::now();
  // Frames are decoded in place, with this offset moving past each one; the buffer is consumed
  // once, after the loop.
  size_t at = 0;
  bool whole = false;
  while (!closed_ && !closing_) {
    // Before each frame: what waits for the host may already be all it may hold.
    if (OverHeldBounds()) {
      paused_ = true;
      events_.AddPaused(shared_from_this());
      // Unlike the returns below, this still reaches Consume, so frames already handed over are
      // not decoded again on resuming.
      break;
    }
    const uint8_t* data = readBuffer_.Data() + at;
    const size_t size = readBuffer_.Size() - at;
    KOVP2PFrame frame;
    KOVP2PDecodeResult result = KOVP2PDecodeFrame(data, size, BodyLimit(data, size), frame);
    if (result.status == KOVP2PDecodeStatus::Malformed) {
      Refuse(" sent a malformed frame: " + result.error);
      return;
    }
    if (result.status == KOVP2PDecodeStatus::NeedMore) {
      frameNeeds_ = result.needed;
      break;
    }
    at += result.consumed;
    whole = true;
    if (frame.version != version) {
      Refuse(" sent a frame of another version",
             ": " + std::to_string(frame.version) + " on a connection of version " +
                 std::to_string(version));
      return;
    }
    const std::string over = KOVP2PFieldOverLimit(frame);
    if (!over.empty()) {
      Refuse(" sent a field over its limit", ": " + over);
      return;
    }
    // The owner may close the connection in this call, so the loop tests both flags again before
    // the next frame.
    events_.OnFrame(shared_from_this(), frame);
  }
  if (closed_) return;
  readBuffer_.Consume(at);
  if (whole) {  // heard of; what is left is the beginning of the next frame
    lastHeard_ = now;
    frameSince_ = now;
    frameBytesAt_ = 0;
  }
}

void KOVP2PNetworkConnection::ResumeReading() {
  if (!paused_ || closed_ || closing_) return;
  paused_ = false;
  Excuse(Clock::now());
  // Whole frames may already lie in the buffer, and the peer may send nothing more, so they are
  // decoded before waiting for new bytes. If this pauses again, Read returns at once.
  Decode();
  Read();
}

void KOVP2PNetworkConnection::Excuse(Clock::time_point now) {
  lastHeard_ = now;
  frameSince_ = now;
  // Bytes already here are left out of the pace, which is measured from now on.
  frameBytesAt_ = readBuffer_.Size();
  writeSince_ = now;
}

bool KOVP2PNetworkConnection::Enqueue(std::vector<uint8_t> frame, bool control) {
  return Enqueue(std::make_shared<const std::vector<uint8_t>>(std::move(frame)), control);
}

bool KOVP2PNetworkConnection::Enqueue(KOVP2PWireFrame frame, bool control) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  // With the default of 100000 frames, data is taken at 99999 queued and refused at 100000.
  // Control frames skip the test but still count in both totals, as do frames being written.
  if (!control && (queuedFrames_ >= settings_.maxQueuedFrames ||
                   queuedBytes_ + frame->size() > settings_.maxQueuedBytes)) {
    return false;
  }
  return PushLocked({std::move(frame), !control});
}

bool KOVP2PNetworkConnection::EnqueueKept(KOVP2PWireFrame message) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return PushLocked({std::move(message), true});
}

bool KOVP2PNetworkConnection::PushLocked(Queued queued) {
  if (!accepting_) return false;
  queuedBytes_ += queued.frame->size();
  ++queuedFrames_;
  queue_.push_back(std::move(queued));
  ScheduleWriteLocked();
  return true;
}

void KOVP2PNetworkConnection::Acknowledge(KOVP2PWireFrame acknowledgement) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (!accepting_) return;
  // A replaced acknowledgement gives back its bytes and keeps its place in the count: 24 bytes in
  // place of 20 add 4 bytes and no frame.
  if (acknowledgement_) {
    queuedBytes_ -= acknowledgement_->size();
  } else {
    ++queuedFrames_;
  }
  queuedBytes_ += acknowledgement->size();
  acknowledgement_ = std::move(acknowledgement);
  ScheduleWriteLocked();
}

void KOVP2PNetworkConnection::ScheduleWriteLocked() {
  // One posted Write serves all frames queued before it runs. Write clears the flag under the same
  // lock, so a frame queued later posts another.
  if (writeScheduled_) return;
  writeScheduled_ = true;
  asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Write(); });
}

void KOVP2PNetworkConnection::Write() {
  // During a write the scheduled flag stays set, and OnWritten calls Write again, so nothing
  // queued meanwhile is forgotten.
  if (closed_ || writing_) return;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    writeScheduled_ = false;
    // Frames go out only once the TLS handshake is done; until then they wait here.
    if (phase == Phase::Connecting) return;
    while (inFlight_.size() < kFramesPerWrite) {
      // With a control frame and then two data frames queued, the order is control,
      // acknowledgement, data, data.
      if (acknowledgement_ && (queue_.empty() || queue_.front().data)) {
        inFlight_.push_back(std::move(acknowledgement_));
        acknowledgement_ = nullptr;
      } else if (!queue_.empty()) {
        inFlight_.push_back(std::move(queue_.front().frame));
        queue_.pop_front();
      } else {
        break;
      }
    }
  }
  if (inFlight_.empty()) {
    // Close has stopped new frames, so an empty batch means the last one is out.
    if (closing_) Finish(0, nullptr);
    return;
  }
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(inFlight_.size());
  // These buffers point into the frames, so inFlight_ must stay untouched until OnWritten.
  for (const auto& frame : inFlight_) buffers.push_back(asio::buffer(*frame));
  writing_ = true;
  writeSince_ = Clock::now();
  auto self = shared_from_this();
  asio::async_write(stream_, buffers,
                    [self](const asio::error_code& error, size_t) { self->OnWritten(error); });
}

void KOVP2PNetworkConnection::OnWritten(const asio::error_code& error) {
  writing_ = false;
  // Finish has already set the totals to zero; subtracting the batch after it would wrap them
  // round.
  if (closed_) return;
  if (error) {
    Finish(1, "could not be written to");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    for (const auto& frame : inFlight_) queuedBytes_ -= frame->size();
    queuedFrames_ -= inFlight_.size();
  }
  inFlight_.clear();
  Write();
}

void KOVP2PNetworkConnection::Tick(Clock::time_point now, bool heartbeat) {
  // These states have timers of their own: the agreement deadline and the stop grace.
  if (closed_ || closing_ || phase == Phase::Connecting) return;
  const auto limit = SilenceLimit();
  // With the default limit of 6000 ms, a write that began at 0 and last moved a byte at 5000 ms is
  // ended only after 11000 ms.
  if (writing_ && now - std::max(writeSince_, stream_.next_layer().LastWrite()) > limit) {
    const std::string why = "took no byte for " + std::to_string(limit.count()) + " ms";
    Finish(1, why.c_str());
    return;
  }
  if (!paused_) {
    if (readBuffer_.Size() > 0) {
      const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(
          now - frameSince_ - limit);
      const size_t came = readBuffer_.Size() - std::min(frameBytesAt_, readBuffer_.Size());
      // With a limit of 6000 ms, a frame 7000 ms old is 1000 ms late and must have brought 16384
      // bytes. Testing for a positive value first keeps a negative one out of the unsigned cast.
      if (late.count() > 0 &&
          came < static_cast<size_t>(late.count()) * kMinFrameBytesPerSecond / 1000) {
        Refuse(" sent a frame too slowly",
               ": " + std::to_string(came) + " bytes in " +
                   std::to_string((late + limit).count()) + " ms");
        return;
      }
    } else if (now - lastHeard_ > limit) {
      Finish(1, "missed its heartbeats");
      return;
    }
  }
  if (!heartbeat || writing_) return;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Anything waiting to be written, an acknowledgement too, says as much as a heartbeat.
    if (!queue_.empty() || acknowledgement_) return;
  }
  // The lock is released before this call because Enqueue takes the same mutex, which is not
  // recursive.
  Enqueue(HeartbeatFrame(version), true);
}

void KOVP2PNetworkConnection::MarkAgreed() {
  phase = Phase::Agreed;
  deadline_.cancel();
}

void KOVP2PNetworkConnection::Close(bool graceful, const char* why) {
  if (closed_ || closing_) return;
  if (why) {
    KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: connection %llu with %s %s",
                       static_cast<unsigned long long>(id_), remote_.c_str(), why);
  }
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    accepting_ = false;
  }
  // Before the handshake is done nothing can be written, so even a graceful close ends at once.
  if (!graceful || phase == Phase::Connecting) {
    Finish(0, nullptr);
    return;
  }
  closing_ = true;
  // Setting a new expiry cancels the agreement wait, whose handler then returns on its error.
  deadline_.expires_after(settings_.stopGrace);
  auto self = shared_from_this();
  deadline_.async_wait([self](const asio::error_code& error) {
    if (!error && !self->closed_) self->Finish(1, "could not write its last frames in time");
  });
  // With nothing queued this finishes at once; with a write under way it returns and OnWritten
  // carries on.
  Write();
}

void KOVP2PNetworkConnection::Finish(int severity, const char* why) {
  if (closed_) return;
  // Set before anything else, so a call back into Finish returns and OnClosed comes once.
  closed_ = true;
  if (why) {
    KOVRTCTrace::Trace(1, severity, "KOVP2PNetwork: connection %llu with %s %s",
                       static_cast<unsigned long long>(id_), remote_.c_str(), why);
  }
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    accepting_ = false;
    queue_.clear();
    acknowledgement_ = nullptr;
    queuedBytes_ = 0;
    queuedFrames_ = 0;
  }
  deadline_.cancel();
  // Closes the byte stream beneath TLS without a TLS shutdown; handlers still pending find closed_
  // set and return.
  stream_.next_layer().stream().Close();
  events_.OnClosed(shared_from_this());
}

void KOVP2PNetworkConnection::Refuse(const std::string& what, const std::string& detail,
                                     int severity) {
  unsigned long long held = 0;
  // The limiter tells lines apart by this text, so details that vary, such as byte counts, go in
  // the other argument. The connection ends even when the line is held back.
  if (!closed_ && traces_.Allow(what, source_, Clock::now(), held)) {
    KOVRTCTrace::Trace(1, severity, "KOVP2PNetwork: connection %llu with %s%s%s%s",
                       static_cast<unsigned long long>(id_), remote_.c_str(), what.c_str(),
                       detail.c_str(), KOVP2PTraceLimiter::HeldBack(held).c_str());
  }
  Finish(0, nullptr);
}

void KOVP2PNetworkConnection::Abandon() {
  // Makes a later Close or Finish return at once, so OnClosed is not called.
  closed_ = true;
  stream_.next_layer().stream().Close();
}
