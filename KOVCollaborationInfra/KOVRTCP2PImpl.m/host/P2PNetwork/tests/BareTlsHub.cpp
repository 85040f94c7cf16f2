/*
 * Runs three loops on one io_context, each re-armed by its own handler: accepting peers, the
 * heartbeat timer and reading the control descriptor. The constructor encodes both frames once and
 * starts listening, so Port() is known before Run. Accepted connections join a shared list, and
 * WriteToAll drops the closed ones from it before it offers a frame to the rest. Run returns once
 * the control descriptor has ended and the cancelled handlers have run.
 */
#include "tests/BareTlsHub.h"

#include <array>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "Protocol/KOVP2PNetworkFrames.h"
#include "Transport/KOVP2PTls.h"

namespace kovnet_test {

// Must be owned by a shared_ptr, since Read and Write call shared_from_this. Each pending handler
// holds a reference, so a connection taken off the hub's list lives until its last operation ends.
struct BareTlsHub::Connection : std::enable_shared_from_this<Connection> {
  Connection(asio::ip::tcp::socket socket, asio::ssl::context& tls)
      : stream(std::move(socket), tls) {}

  // Keeps one read pending though the bytes are dropped, because a peer that goes away is noticed
  // through its error.
  void Read() {
    auto self = shared_from_this();
    stream.async_read_some(asio::buffer(buffer), [self](const asio::error_code& error, size_t) {
      if (error) {
        self->closed = true;
        return;
      }
      self->Read();
    });
  }
  // Writes `frame` unless a write is still under way (a heartbeat more or less is no matter).
  void Write(const std::vector<uint8_t>& frame) {
    if (closed || !ready || writing) return;
    writing = true;
    auto self = shared_from_this();
    // The buffer only points at the frame, which must stay alive and unchanged until the handler
    // runs; the hub passes its own members, set in the constructor.
    asio::async_write(stream, asio::buffer(frame), [self](const asio::error_code& error, size_t) {
      self->writing = false;
      if (error) self->closed = true;
    });
  }

  asio::ssl::stream<asio::ip::tcp::socket> stream;
  std::array<uint8_t, 4096> buffer{};
  bool ready = false;
  bool writing = false;
  bool closed = false;
};

BareTlsHub::BareTlsHub(const std::string& storage, std::chrono::milliseconds heartbeat)
    : tls_(asio::ssl::context::tls), acceptor_(io_), timer_(io_), heartbeat_(heartbeat) {
  KOVP2PIdentity identity;
  if (FAILED(identity.LoadOrCreate(storage, "hub"))) return;
  std::string key = identity.PrivateKeyPem();
  if (FAILED(KOVP2PSetUpTls(tls_, identity.CertificatePem(), key))) return;
  KOVP2PFrame frame;
  frame.kind = KOVP2PFrameKind::Heartbeat;
  KOVP2PEncodeFrame(frame, heartbeatFrame_);
  frame.kind = KOVP2PFrameKind::Status;
  frame.status = 1;
  frame.description = "away";
  KOVP2PEncodeFrame(frame, statusFrame_);
  // Each step runs only if the one before succeeded; binding to port 0 lets the system choose, and
  // local_endpoint tells which port it was.
  asio::error_code error;
  const asio::ip::tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(local.protocol(), error);
  if (!error) acceptor_.bind(local, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (!error) port_ = acceptor_.local_endpoint(error).port();
  if (error) port_ = 0;
}

BareTlsHub::~BareTlsHub() = default;

void BareTlsHub::Run(int control) {
  control_ = std::make_unique<asio::posix::stream_descriptor>(io_, control);
  ReadControl();
  Accept();
  // Beat only waits for the expiry already set, so the first one is set here.
  timer_.expires_after(heartbeat_);
  Beat();
  io_.run();
  control_->release();  // the descriptor stays the caller's
}

void BareTlsHub::Accept() {
  acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (!error) {
      socket.set_option(asio::ip::tcp::no_delay(true));
      auto connection = std::make_shared<Connection>(std::move(socket), tls_);
      // Listed before the handshake ends, so that shutdown also closes sockets still in it; until
      // ready is set, Write skips them.
      connections_.push_back(connection);
      connection->stream.async_handshake(asio::ssl::stream_base::server,
                                         [connection](const asio::error_code& e) {
                                           if (e) {
                                             connection->closed = true;
                                             return;
                                           }
                                           connection->ready = true;
                                           connection->Read();
                                         });
    }
    Accept();
  });
}

void BareTlsHub::Beat() {
  timer_.async_wait([this](const asio::error_code& error) {
    if (error) return;
    WriteToAll(heartbeatFrame_);
    // Counted from the last expiry, not from now, so delays do not add up: with 1000 ms, a beat
    // handled at 1007 is followed by one due at 2000.
    timer_.expires_at(timer_.expiry() + heartbeat_);
    Beat();
  });
}

void BareTlsHub::WriteToAll(const std::vector<uint8_t>& frame) {
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                    [](const auto& connection) { return connection->closed; }),
                     connections_.end());
  for (const auto& connection : connections_) connection->Write(frame);
}

void BareTlsHub::ReadControl() {
  control_->async_read_some(asio::buffer(&command_, 1), [this](const asio::error_code& error,
                                                               size_t) {
    if (error) {  // the control descriptor ended: so does the hub
      asio::error_code ignored;
      acceptor_.close(ignored);
      timer_.cancel();
      // Closing the sockets ends their pending operations with an error; otherwise the waiting
      // reads would keep io_.run() from returning.
      for (const auto& connection : connections_) connection->stream.lowest_layer().close(ignored);
      connections_.clear();
      return;
    }
    if (command_ == 'f') WriteToAll(statusFrame_);
    ReadControl();
  });
}

}  // namespace kovnet_test
