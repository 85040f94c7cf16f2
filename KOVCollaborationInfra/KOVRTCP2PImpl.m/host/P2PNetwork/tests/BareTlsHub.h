// A bare TLS 1.3 server, what the networked core's costs with many peers are held up against
// (by the scale benchmarks and a test): one thread, the core's own TLS settings
// (KOVP2PSetUpTls) with an identity as a core's, and for each connection a 4 KiB read
// buffer, whose bytes it does not look at. One timer writes the heartbeat frame to every
// connection every interval. Nothing else: no hello, no table of peers, no queue to a host.
//
// Threading: all on the thread that calls Run.
#pragma once
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kovnet_test {

class BareTlsHub {
 public:
  // Listens on a free port of 127.0.0.1, with an identity made in `storage`. Port() is 0
  // when that fails.
  BareTlsHub(const std::string& storage, std::chrono::milliseconds heartbeat);
  ~BareTlsHub();
  uint16_t Port() const { return port_; }
  // Runs until `control` (a descriptor) ends; each 'f' read from it writes a status frame
  // to every connection whose TLS is done ("fan-out").
  void Run(int control);

 private:
  struct Connection;
  void Accept();
  void Beat();
  void WriteToAll(const std::vector<uint8_t>& frame);
  void ReadControl();

  asio::io_context io_;
  asio::ssl::context tls_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer timer_;
  std::chrono::milliseconds heartbeat_;
  std::unique_ptr<asio::posix::stream_descriptor> control_;
  char command_ = 0;
  uint16_t port_ = 0;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<uint8_t> heartbeatFrame_;
  std::vector<uint8_t> statusFrame_;
};

}  // namespace kovnet_test
