// One TLS connection with another peer, over any byte stream: the transport half of the
// protocol. It runs the TLS handshake, checks the certificate, reads and decodes frames,
// writes its bounded queue, sends heartbeats and notices silence; what the frames mean is
// the business of whoever runs it (KOVP2PConnectionEvents: the core's engine, or a test).
//
// Threading: everything runs on the stream's executor (the network thread) except Enqueue,
// which any thread may call. The events learn of a connection's end exactly once, via
// OnClosed.
//
// Ownership: shared. Each handler under way holds the connection, and so does its owner's
// table until OnClosed; the connection refers to its events by reference, so they must
// outlive every handler (the engine joins the network thread and drops the executor's
// handlers before it goes).
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  std::chrono::milliseconds heartbeatInterval{2000};
  int heartbeatMisses = 3;
  std::chrono::milliseconds stopGrace{1000};
};

class KOVP2PNetworkConnection : public std::enable_shared_from_this<KOVP2PNetworkConnection> {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Role { Dialed, Accepted };
  using Phase = KOVP2PConnectionPhase;

  // Runs TLS with `tls` over `stream`, in the client's role when dialed.
  KOVP2PNetworkConnection(KOVP2PConnectionEvents& events, const KOVP2PConnectionSettings& settings,
                          asio::ssl::context& tls, Role role, uint64_t id,
                          std::unique_ptr<KOVP2PByteStream> stream);
  ~KOVP2PNetworkConnection();

  uint64_t id() const { return id_; }

  // Network thread. Ends the connection at `deadline` unless it is agreed by then (called as
  // soon as it exists), then starts the TLS handshake.
  void ArmDeadline(Clock::time_point deadline);
  void StartHandshake();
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
  // Where the other end is, for traces ("127.0.0.1:40312").
  const std::string& Remote() const { return remote_; }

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
  std::optional<KOVP2PFrame> heldWelcome;    // a welcome that came while its pin was written

 private:
  void OnHandshake(const asio::error_code& error);
  void Read();
  void OnRead(const asio::error_code& error, size_t bytes);
  void Write();
  void OnWritten(const asio::error_code& error);
  void ArmHeartbeat();
  void Finish(int severity, const char* why);

  KOVP2PConnectionEvents& events_;
  const KOVP2PConnectionSettings settings_;
  Role role_;
  uint64_t id_;
  std::string remote_;
  KOVP2PTlsStream stream_;
  asio::steady_timer deadline_;
  asio::steady_timer heartbeat_;
  bool closed_ = false;
  bool closing_ = false;
  bool paused_ = false;
  bool writing_ = false;
  Clock::time_point lastHeard_;
  std::vector<uint8_t> readBuffer_;
  size_t filled_ = 0;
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
