// The byte-stream seam under TLS: a reliable, ordered stream of bytes between two peers,
// however it is carried (a TCP socket, an ICE stream, a test's in-memory pipe). TLS, frames
// and the peer table see only this, so a new way to reach a peer is one new class and its
// dialer.
//
// Threading: every call and every handler on the executor the stream was made with (the
// network thread). A handler never runs inside the call that started it, and runs exactly
// once, also when the stream is closed meanwhile (then with asio::error::operation_aborted).
// At most one read and one write are under way at a time, as with an Asio socket.
#pragma once
#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

class KOVP2PByteStream {
 public:
  using Handler = std::function<void(const asio::error_code&, std::size_t)>;
  virtual ~KOVP2PByteStream() = default;

  virtual asio::any_io_executor Executor() = 0;
  // Reads between 1 and buffer.size() bytes (0 bytes, at once, for an empty buffer); end of
  // stream is asio::error::eof.
  virtual void AsyncReadSome(asio::mutable_buffer buffer, Handler handler) = 0;
  // Writes between 1 and buffer.size() bytes (0 for an empty buffer).
  virtual void AsyncWriteSome(asio::const_buffer buffer, Handler handler) = 0;
  // Ends the stream at once, both ways; operations under way complete with
  // operation_aborted. Idempotent.
  virtual void Close() = 0;
  // Where the other end is, for traces: "127.0.0.1:40312", "[::1]:7001", "relay 198.51.101.7:3478".
  virtual std::string Remote() const = 0;
};

// What asio::ssl::stream asks of the layer beneath it, over any KOVP2PByteStream:
//   asio::ssl::stream<KOVP2PStreamLayer> tls(KOVP2PStreamLayer(std::move(stream)), context);
// It notes when bytes last came and last went, TLS's own included: what tells a stalled or
// idle connection from a slow one before any frame is whole.
class KOVP2PStreamLayer {
 public:
  using executor_type = asio::any_io_executor;
  using lowest_layer_type = KOVP2PStreamLayer;
  using Clock = std::chrono::steady_clock;

  explicit KOVP2PStreamLayer(std::unique_ptr<KOVP2PByteStream> stream)
      : stream_(std::move(stream)) {}

  executor_type get_executor() { return stream_->Executor(); }
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }
  KOVP2PByteStream& stream() { return *stream_; }
  // When a read last brought bytes, and a write last took some; the epoch while none has.
  Clock::time_point LastRead() const { return lastRead_; }
  Clock::time_point LastWrite() const { return lastWrite_; }

  // The handlers run on the stream's executor, where this layer lives until they have run.
  template <typename MutableBufferSequence, typename ReadHandler>
  void async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
    stream_->AsyncReadSome(
        First<asio::mutable_buffer>(buffers),
        [this, handler = std::forward<ReadHandler>(handler)](const asio::error_code& error,
                                                             std::size_t bytes) mutable {
          if (bytes > 0) lastRead_ = Clock::now();
          handler(error, bytes);
        });
  }
  template <typename ConstBufferSequence, typename WriteHandler>
  void async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
    stream_->AsyncWriteSome(
        First<asio::const_buffer>(buffers),
        [this, handler = std::forward<WriteHandler>(handler)](const asio::error_code& error,
                                                              std::size_t bytes) mutable {
          if (bytes > 0) lastWrite_ = Clock::now();
          handler(error, bytes);
        });
  }

 private:
  // The first non-empty buffer of a sequence (an empty one when all are empty): a stream
  // may read or write less than asked, so one buffer at a time is enough.
  template <typename Buffer, typename Sequence>
  static Buffer First(const Sequence& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      Buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return Buffer();
  }

  std::unique_ptr<KOVP2PByteStream> stream_;
  Clock::time_point lastRead_;
  Clock::time_point lastWrite_;
};
