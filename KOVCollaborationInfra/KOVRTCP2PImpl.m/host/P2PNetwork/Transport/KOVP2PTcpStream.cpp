/*
 * Wraps a connected socket as a byte stream, passing reads and writes straight to asio. The peer's
 * address is read once at construction, so it can still be reported after the socket is closed.
 */
#include "Transport/KOVP2PTcpStream.h"

#include "Transport/KOVP2PNetworkAddress.h"

namespace {
std::string EndpointText(const asio::ip::tcp::socket& socket) {
  asio::error_code error;
  auto endpoint = socket.remote_endpoint(error);
  if (error) return "?";
  // A dual-stack listener's IPv4 peer, as the IPv4 address it is.
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return KOVP2PNetworkAddress{address.to_string(), endpoint.port()}.ToString();
}
}  // namespace

// remote_ is built from socket_, so socket_ must stay declared first.
KOVP2PTcpStream::KOVP2PTcpStream(asio::ip::tcp::socket socket)
    : socket_(std::move(socket)), remote_(EndpointText(socket_)) {
  asio::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
}

KOVP2PTcpStream::~KOVP2PTcpStream() { Close(); }

void KOVP2PTcpStream::AsyncReadSome(asio::mutable_buffer buffer, Handler handler) {
  socket_.async_read_some(buffer, std::move(handler));
}

void KOVP2PTcpStream::AsyncWriteSome(asio::const_buffer buffer, Handler handler) {
  socket_.async_write_some(buffer, std::move(handler));
}

void KOVP2PTcpStream::Close() {
  // Errors are dropped because the peer may be gone already, and because the destructor repeats
  // Close() after an explicit one.
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}
