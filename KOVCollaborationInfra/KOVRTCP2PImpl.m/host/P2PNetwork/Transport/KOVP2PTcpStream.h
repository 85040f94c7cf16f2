// The byte stream over a connected TCP socket (Nagle's delay off: frames are small and each
// waits for its answer). See KOVP2PByteStream.h for the contract.
#pragma once
#include <asio.hpp>
#include <string>

#include "KOVP2PNetwork_export.h"
#include "Transport/KOVP2PByteStream.h"

class KOVP2PNETWORK_EXPORT KOVP2PTcpStream : public KOVP2PByteStream {
 public:
  explicit KOVP2PTcpStream(asio::ip::tcp::socket socket);
  // Closes the socket.
  ~KOVP2PTcpStream() override;

  asio::any_io_executor Executor() override { return socket_.get_executor(); }
  void AsyncReadSome(asio::mutable_buffer buffer, Handler handler) override;
  void AsyncWriteSome(asio::const_buffer buffer, Handler handler) override;
  void Close() override;
  std::string Remote() const override { return remote_; }

 private:
  asio::ip::tcp::socket socket_;
  std::string remote_;  // "?" when the socket could not tell
};
