// One TLS connection with another peer: the transport half of the protocol. It runs the TLS
// handshake, checks the certificate, reads and decodes frames, writes its bounded queue,
// sends heartbeats and notices silence; what the frames mean is the engine's business.
// Internal to the library.
//
// Threading: everything runs on the engine's network thread except Enqueue, which any
// thread may call. The engine learns of a connection's end exactly once, via OnClosed.
#pragma once
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Protocol/KOVP2PNetworkFrames.h"

class KOVP2PNetworkEngine;
struct KOVP2PNetworkDialer;

class KOVP2PNetworkConnection : public std::enable_shared_from_this<KOVP2PNetworkConnection> {
 public:
  using Stream = asio::ssl::stream<asio::ip::tcp::socket>;
  using Clock = std::chrono::steady_clock;
  enum class Role { Dialed, Accepted };
  // Connecting: TCP or TLS under way. Authenticated: TLS done, the peer's hello awaited.
  // Introduced: its hello is read, the deciding side's agreement awaited. Agreed: the
  // connection of that peer; only now may status, messages and sessions flow.
  enum class Phase { Connecting, Authenticated, Introduced, Agreed };

  KOVP2PNetworkConnection(KOVP2PNetworkEngine& engine, Role role, uint64_t id);
  ~KOVP2PNetworkConnection();

  Stream& stream() { return stream_; }
  uint64_t id() const { return id_; }

  // Network thread. Starts the time within which the connection must be agreed (called as
  // soon as it exists), then the TLS handshake on the connected socket.
  void ArmDeadline();
  void StartHandshake();
  // Ends the connection. Graceful: what is queued is written first (within the engine's
  // stop grace), then the socket closes; nothing more is read. Idempotent.
  void Close(bool graceful, const char* why);
  void MarkAgreed();
  // Reading was paused while the host had too much undelivered; go on.
  void ResumeReading();
  bool IsClosed() const { return closed_; }
  // Where the other end is, for traces ("127.0.0.1:40312").
  const std::string& Remote() const { return remote_; }

  // Any thread. Queues the wire form of one frame. A control frame (hello, welcome,
  // heartbeat, goodbye, status) ignores the queue bounds. False when closed, closing or full.
  bool Enqueue(std::vector<uint8_t> frame, bool control);

  // Set on the network thread as the protocol advances; read by the engine.
  Phase phase = Phase::Connecting;
  std::string fingerprint;  // of the peer's certificate, once authenticated
  std::string certName;     // the user the peer's certificate names
  std::string peerName;     // from the hello, equal to certName
  uint64_t peerInstance = 0;
  int sentStatus = 0;  // the deciding side: what our welcome told the peer
  std::string sentDescription;
  std::shared_ptr<KOVP2PNetworkDialer> dialer;  // the dialer that made it (and its claim), if any
  bool silentEnd = false;                       // the engine ended it on purpose: no death for it

 private:
  void OnHandshake(const asio::error_code& error);
  void Read();
  void OnRead(const asio::error_code& error, size_t bytes);
  void Write();
  void OnWritten(const asio::error_code& error);
  void ArmHeartbeat();
  void Finish(int severity, const char* why);

  KOVP2PNetworkEngine& engine_;
  Role role_;
  uint64_t id_;
  Stream stream_;
  asio::steady_timer deadline_;
  asio::steady_timer heartbeat_;
  std::string remote_;
  bool closed_ = false;
  bool closing_ = false;
  bool paused_ = false;
  bool writing_ = false;
  Clock::time_point lastHeard_;
  std::vector<uint8_t> readBuffer_;
  size_t filled_ = 0;
  std::vector<std::vector<uint8_t>> inFlight_;  // being written

  std::mutex queueMutex_;  // guards the members below
  std::deque<std::vector<uint8_t>> queue_;
  size_t queuedBytes_ = 0;  // queue_ and inFlight_
  size_t queuedFrames_ = 0;
  bool writeScheduled_ = false;
  bool accepting_ = true;
};
