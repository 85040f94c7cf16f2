// One TLS connection with another peer, over any byte stream: the transport half of the
// protocol. It runs the TLS handshake, checks the certificate, reads and decodes frames,
// writes its bounded queue, and on each tick of its owner sends its heartbeat and judges its
// peer; what the frames mean is the business of whoever runs it (KOVP2PConnectionEvents:
// the core's engine, or a test).
//
// What a peer can make it hold is bounded before it is held:
//   - frames: the read buffer grows only as bytes arrive (KOVP2PReadBuffer); a frame is
//     refused from its header when its body is over the limit: before the agreement a few
//     KiB (kKOVP2PMaxUnagreedFrameBodyBytes), after it the frame limit, and for every kind
//     what its fields can hold (KOVP2PNetworkLimits.h); a frame whose fields are over their
//     limits is refused once read;
//   - what waits for the host: the notifications made of its frames count against the
//     connection's own bound (maxHeldBytes) and the events' total; over either, it stops
//     reading before the next frame until ResumeReading.
//
// Time, judged on every tick of its owner (Tick), with the silence limit = heartbeat
// interval x misses:
//   - a peer heard of no whole frame within the silence limit is gone ("missed its
//     heartbeats"); the bytes of a frame under way are no heartbeat;
//   - a frame under way must come at kMinFrameBytesPerSecond or more once the silence limit
//     has passed since its first byte, else the connection ends;
//   - a write that takes no byte for the silence limit ends the connection;
//   - while reading is paused for the host, its peer's silence and pace are not judged.
// A peer is thus found gone within the silence limit plus one tick.
//
// Threading: everything runs on the stream's executor (the network thread) except Enqueue,
// which any thread may call. The events learn of a connection's end exactly once, via
// OnClosed.
//
// Ownership: shared. Each handler under way holds the connection, and so does its owner's
// table until OnClosed; the connection refers to its events and its trace limiter by
// reference, so they must outlive every handler (the engine joins the network thread and
// drops the executor's handlers before it goes).
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Peers/KOVP2PNetworkQueue.h"
#include "Peers/KOVP2PReadBuffer.h"
#include "Peers/KOVP2PTraceLimiter.h"
#include "Protocol/KOVP2PHandshake.h"
#include "Protocol/KOVP2PNetworkFrames.h"
#include "Transport/KOVP2PTls.h"

class KOVP2PNetworkConnection;
struct KOVP2PDialTarget;

// The wire form of one frame, shared between the queues that hold it (a connection's, and
// the unacknowledged messages of its peer) so that it is kept once.
using KOVP2PWireFrame = std::shared_ptr<const std::vector<uint8_t>>;

// What a connection tells the one who runs it, on the network thread.
class KOVP2PConnectionEvents {
 public:
  using ConnectionPtr = std::shared_ptr<KOVP2PNetworkConnection>;
  // TLS is done and the peer's certificate names a user: the hello may go out now.
  virtual void OnAuthenticated(const ConnectionPtr& connection) = 0;
  virtual void OnFrame(const ConnectionPtr& connection, KOVP2PFrame& frame) = 0;
  // The connection has ended (once, whatever ended it).
  virtual void OnClosed(const ConnectionPtr& connection) = 0;
  // True while the host has too much undelivered: a connection then stops reading and
  // calls AddPaused, and reads again at ResumeReading.
  virtual bool ShouldPauseReading() const = 0;
  virtual void AddPaused(const ConnectionPtr& connection) = 0;

 protected:
  ~KOVP2PConnectionEvents() = default;
};

// The bounds and times a connection keeps (the core's configuration says them).
struct KOVP2PConnectionSettings {
  size_t maxFrameBodyBytes = kKOVP2PDefaultMaxFrameBodyBytes;
  size_t maxQueuedFrames = 100000;
  size_t maxQueuedBytes = 256u * 1024 * 1024;
  // What the notifications made of this connection's frames may hold before it pauses.
  size_t maxHeldBytes = 16u * 1024 * 1024;
  std::chrono::milliseconds heartbeatInterval{2000};
  int heartbeatMisses = 3;
  std::chrono::milliseconds stopGrace{1000};
};

class KOVP2PNetworkConnection : public std::enable_shared_from_this<KOVP2PNetworkConnection> {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Role { Dialed, Accepted };
  using Phase = KOVP2PConnectionPhase;
  // The least pace of a frame under way, after the silence limit's grace: a slow link
  // carries this much easily; a peer dripping bytes to keep a connection does not.
  static constexpr size_t kMinFrameBytesPerSecond = 16 * 1024;

  // Runs TLS with `tls` over `stream`, in the client's role when dialed. Lines about what a
  // stranger can repeat at will go through `traces`.
  KOVP2PNetworkConnection(KOVP2PConnectionEvents& events, const KOVP2PConnectionSettings& settings,
                          asio::ssl::context& tls, KOVP2PTraceLimiter& traces, Role role,
                          uint64_t id, std::unique_ptr<KOVP2PByteStream> stream);
  ~KOVP2PNetworkConnection();

  uint64_t id() const { return id_; }
  Role role() const { return role_; }

  // Network thread. Ends the connection at `deadline` unless it is agreed by then (called as
  // soon as it exists), then starts the TLS handshake.
  void ArmDeadline(Clock::time_point deadline);
  void StartHandshake();
  // Network thread, on each tick of its owner: the judgements above, then a heartbeat when
  // `heartbeat` and nothing else waits to be written (what does is heard of first).
  void Tick(Clock::time_point now, bool heartbeat);
  // The owner's thread was held up until `now`: what the peer sent meanwhile may wait
  // unread, so its silence, its pace and the write under way are judged from now.
  void Excuse(Clock::time_point now);
  // Ends the connection. Graceful: what is queued is written first (within the stop
  // grace), then the stream closes; nothing more is read. Idempotent.
  void Close(bool graceful, const char* why);
  // Closes the stream at once, without a word to the events: for an owner whose executor
  // no longer runs.
  void Abandon();
  void MarkAgreed();
  // Reading was paused while the host had too much undelivered; go on.
  void ResumeReading();
  bool IsClosed() const { return closed_; }
  // Where the other end is, for traces ("127.0.0.1:40312"), and its address alone
  // ("127.0.0.1"), by which connections from one place are counted.
  const std::string& Remote() const { return remote_; }
  const std::string& Source() const { return source_; }
  // Network thread: whether the peer has sent a byte yet (TLS included), and since when it
  // has been idle (since its last byte, or since the connection opened).
  bool HasSpoken() const;
  Clock::time_point IdleSince() const;
  // What the notifications made of this connection's frames hold (see KOVP2PNetworkQueue).
  const KOVP2PHeldBy& Held() const { return held_; }

  // Any thread. Queues the wire form of one frame. A control frame (hello, welcome,
  // heartbeat, goodbye, status) ignores the queue bounds; data (a session, a message of
  // version 1) does not. False when closed, closing or full.
  bool Enqueue(KOVP2PWireFrame frame, bool control);
  bool Enqueue(std::vector<uint8_t> frame, bool control);
  // Any thread. Queues a message of version 2, which its peer's unacknowledged messages
  // bound already (KOVP2POutbox.h). False when closed or closing.
  bool EnqueueKept(KOVP2PWireFrame message);
  // Any thread. The newest acknowledgement to send (each covers those before it): it goes
  // out with the next write, ahead of the data queued (after the control frames queued
  // before that data, so never before the agreement's), in place of one not written yet.
  // The sender forgets messages on it: a receiver that has its own messages queued must not
  // keep it waiting behind them.
  void Acknowledge(KOVP2PWireFrame acknowledgement);

  // Set on the network thread as the protocol advances; read by the owner.
  Phase phase = Phase::Connecting;
  // The protocol version TLS settled (KOVP2PConnectionVersion), once authenticated; every
  // frame read must carry it, and every frame written does.
  uint16_t version = kKOVP2PProtocolVersion;
  std::string fingerprint;  // of the peer's certificate, once authenticated
  std::string certName;     // the user the peer's certificate names
  std::string peerName;     // from the hello, equal to certName
  uint64_t peerInstance = 0;
  int sentStatus = 0;  // the deciding side: what our welcome told the peer
  std::string sentDescription;
  std::shared_ptr<KOVP2PDialTarget> target;  // the address it was dialed at (and its claim), if any
  bool silentEnd = false;                    // its owner ended it on purpose: no death for it
  // Which way it goes ("direct", "mapped", "ice-direct", "relay") and over which address
  // family ("IPv4", "IPv6"), as its owner tells people.
  std::string path;
  std::string family;
  std::optional<KOVP2PFrame> heldWelcome;    // a welcome that came while its pin was written

 private:
  void OnHandshake(const asio::error_code& error);
  void Read();
  void OnRead(const asio::error_code& error, size_t bytes);
  // Decodes and hands over the frames read, until they end or reading pauses.
  void Decode();
  bool OverHeldBounds() const;
  // The largest body the frame at `data` may have now.
  size_t BodyLimit(const uint8_t* data, size_t size) const;
  void Write();
  void OnWritten(const asio::error_code& error);
  void Finish(int severity, const char* why);
  // Ends the connection for what its peer did (a trace of `severity`, 3 unless the peer only
  // went away): "connection N with REMOTE" then `what` (" was not agreed in time", ": TLS
  // handshake failed: why") and `detail`, the line limited per `what` and source
  // (KOVP2PTraceLimiter).
  void Refuse(const std::string& what, const std::string& detail = std::string(),
              int severity = 3);
  std::chrono::milliseconds SilenceLimit() const;

  KOVP2PConnectionEvents& events_;
  const KOVP2PConnectionSettings settings_;
  KOVP2PTraceLimiter& traces_;
  Role role_;
  uint64_t id_;
  std::string remote_;
  std::string source_;
  Clock::time_point opened_;
  KOVP2PTlsStream stream_;
  asio::steady_timer deadline_;
  bool closed_ = false;
  bool closing_ = false;
  bool paused_ = false;
  bool writing_ = false;
  Clock::time_point lastHeard_;   // a whole frame came (or reading resumed)
  Clock::time_point frameSince_;  // the frame under way began to come (or reading resumed)
  size_t frameBytesAt_ = 0;       // of the read buffer then
  size_t frameNeeds_ = 0;         // what the frame under way needs in all (0: not known)
  Clock::time_point writeSince_;  // the write under way began
  KOVP2PReadBuffer readBuffer_;
  KOVP2PHeldBy held_;
  std::vector<KOVP2PWireFrame> inFlight_;  // being written

  struct Queued {
    KOVP2PWireFrame frame;
    bool data;  // a message or a session, which an acknowledgement may overtake
  };
  // Queues `queued` and has it written; false when closed or closing. Caller holds the lock.
  bool PushLocked(Queued queued);
  // Starts a write unless one is scheduled. Caller holds the lock.
  void ScheduleWriteLocked();

  std::mutex queueMutex_;  // guards the members below
  std::deque<Queued> queue_;
  KOVP2PWireFrame acknowledgement_;  // to write next, ahead of queued data
  size_t queuedBytes_ = 0;  // queue_, acknowledgement_ and inFlight_
  size_t queuedFrames_ = 0;
  bool writeScheduled_ = false;
  bool accepting_ = true;
};
