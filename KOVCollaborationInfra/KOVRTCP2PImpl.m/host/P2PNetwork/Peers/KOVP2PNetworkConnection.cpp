#include "Peers/KOVP2PNetworkConnection.h"

#include <cstring>

#include "KOVRTCTrace.h"

namespace {
constexpr size_t kReadChunk = 64 * 1024;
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
  return heartbeats[version - kKOVP2PProtocolVersion];
}
}  // namespace

KOVP2PNetworkConnection::KOVP2PNetworkConnection(KOVP2PConnectionEvents& events,
                                                 const KOVP2PConnectionSettings& settings,
                                                 asio::ssl::context& tls, Role role, uint64_t id,
                                                 std::unique_ptr<KOVP2PByteStream> stream)
    : events_(events),
      settings_(settings),
      role_(role),
      id_(id),
      remote_(stream->Remote()),
      stream_(KOVP2PStreamLayer(std::move(stream)), tls),
      deadline_(stream_.get_executor()),
      heartbeat_(stream_.get_executor()) {}

KOVP2PNetworkConnection::~KOVP2PNetworkConnection() = default;

void KOVP2PNetworkConnection::ArmDeadline(Clock::time_point deadline) {
  deadline_.expires_at(deadline);
  auto self = shared_from_this();
  deadline_.async_wait([self](const asio::error_code& error) {
    if (error || self->closed_ || self->phase == Phase::Agreed) return;
    self->Finish(3, "was not agreed in time");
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
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: connection %llu with %s: TLS handshake failed: %s",
                       static_cast<unsigned long long>(id_), remote_.c_str(),
                       error.message().c_str());
    Finish(0, nullptr);
    return;
  }
  const char* problem = nullptr;
  if (!KOVP2PTlsPeerIdentity(stream_, fingerprint, certName, problem)) {
    Finish(3, problem);
    return;
  }
  phase = Phase::Authenticated;
  version = KOVP2PConnectionVersion(KOVP2PTlsApplicationProtocol(stream_));
  lastHeard_ = Clock::now();
  readBuffer_.resize(kReadChunk);
  events_.OnAuthenticated(shared_from_this());
  if (closed_ || closing_) return;
  ArmHeartbeat();
  Read();
}

void KOVP2PNetworkConnection::Read() {
  if (closed_ || closing_) return;
  if (filled_ == readBuffer_.size()) readBuffer_.resize(readBuffer_.size() + kReadChunk);
  auto self = shared_from_this();
  stream_.async_read_some(
      asio::buffer(readBuffer_.data() + filled_, readBuffer_.size() - filled_),
      [self](const asio::error_code& error, size_t bytes) { self->OnRead(error, bytes); });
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
  filled_ += bytes;
  lastHeard_ = Clock::now();
  const size_t limit = settings_.maxFrameBodyBytes;
  size_t at = 0;
  while (!closed_ && !closing_) {
    KOVP2PFrame frame;
    KOVP2PDecodeResult result =
        KOVP2PDecodeFrame(readBuffer_.data() + at, filled_ - at, limit, frame);
    if (result.status == KOVP2PDecodeStatus::Malformed) {
      KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: connection %llu with %s sent a malformed frame: %s",
                         static_cast<unsigned long long>(id_), remote_.c_str(),
                         result.error.c_str());
      Finish(0, nullptr);
      return;
    }
    if (result.status == KOVP2PDecodeStatus::NeedMore) {
      // Keep the beginning of the next frame at the front, with room for all of it.
      if (at > 0) {
        std::memmove(readBuffer_.data(), readBuffer_.data() + at, filled_ - at);
        filled_ -= at;
      }
      if (result.needed > readBuffer_.size()) {
        readBuffer_.resize(result.needed);
      } else if (filled_ == 0 && readBuffer_.size() > 16 * kReadChunk) {
        readBuffer_.assign(kReadChunk, 0);  // give back what a large frame needed
      }
      break;
    }
    at += result.consumed;
    if (frame.version != version) {
      KOVRTCTrace::Trace(1, 3,
                         "KOVP2PNetwork: connection %llu with %s sent a frame of version %u on a "
                         "connection of version %u",
                         static_cast<unsigned long long>(id_), remote_.c_str(),
                         static_cast<unsigned>(frame.version), static_cast<unsigned>(version));
      Finish(0, nullptr);
      return;
    }
    events_.OnFrame(shared_from_this(), frame);
  }
  if (closed_ || closing_) return;
  if (events_.ShouldPauseReading()) {
    paused_ = true;
    events_.AddPaused(shared_from_this());
    return;
  }
  Read();
}

void KOVP2PNetworkConnection::ResumeReading() {
  if (!paused_ || closed_ || closing_) return;
  paused_ = false;
  lastHeard_ = Clock::now();
  Read();
}

bool KOVP2PNetworkConnection::Enqueue(std::vector<uint8_t> frame, bool control) {
  return Enqueue(std::make_shared<const std::vector<uint8_t>>(std::move(frame)), control);
}

bool KOVP2PNetworkConnection::Enqueue(KOVP2PWireFrame frame, bool control) {
  std::lock_guard<std::mutex> lock(queueMutex_);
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
  if (writeScheduled_) return;
  writeScheduled_ = true;
  asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Write(); });
}

void KOVP2PNetworkConnection::Write() {
  if (closed_ || writing_) return;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    writeScheduled_ = false;
    // Frames go out only once the TLS handshake is done; until then they wait here.
    if (phase == Phase::Connecting) return;
    while (inFlight_.size() < kFramesPerWrite) {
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
    if (closing_) Finish(0, nullptr);
    return;
  }
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(inFlight_.size());
  for (const auto& frame : inFlight_) buffers.push_back(asio::buffer(*frame));
  writing_ = true;
  auto self = shared_from_this();
  asio::async_write(stream_, buffers,
                    [self](const asio::error_code& error, size_t) { self->OnWritten(error); });
}

void KOVP2PNetworkConnection::OnWritten(const asio::error_code& error) {
  writing_ = false;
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

void KOVP2PNetworkConnection::ArmHeartbeat() {
  const auto interval = settings_.heartbeatInterval;
  const auto due = Clock::now() + interval;
  heartbeat_.expires_at(due);
  auto self = shared_from_this();
  heartbeat_.async_wait([self, interval, due](const asio::error_code& error) {
    if (error || self->closed_ || self->closing_) return;
    const auto now = Clock::now();
    // Called late: this thread was busy, and what the peer sent meanwhile may wait unread in
    // the socket. Its silence is not judged by our own.
    if (now - due > interval) self->lastHeard_ = now;
    const auto silence = now - self->lastHeard_;
    if (!self->paused_ && silence > interval * self->settings_.heartbeatMisses) {
      self->Finish(1, "missed its heartbeats");
      return;
    }
    self->Enqueue(HeartbeatFrame(self->version), true);
    self->ArmHeartbeat();
  });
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
  if (!graceful || phase == Phase::Connecting) {
    Finish(0, nullptr);
    return;
  }
  closing_ = true;
  heartbeat_.cancel();
  deadline_.expires_after(settings_.stopGrace);
  auto self = shared_from_this();
  deadline_.async_wait([self](const asio::error_code& error) {
    if (!error && !self->closed_) self->Finish(1, "could not write its last frames in time");
  });
  Write();
}

void KOVP2PNetworkConnection::Finish(int severity, const char* why) {
  if (closed_) return;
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
  heartbeat_.cancel();
  stream_.next_layer().stream().Close();
  events_.OnClosed(shared_from_this());
}

void KOVP2PNetworkConnection::Abandon() {
  closed_ = true;
  stream_.next_layer().stream().Close();
}
