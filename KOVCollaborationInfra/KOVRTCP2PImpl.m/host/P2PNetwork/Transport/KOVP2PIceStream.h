// A connected ICE stream as a KOVP2PByteStream: what KOVP2PIceAgent hands over once both
// sides have proved they receive. TLS runs over it through KOVP2PStreamLayer.
//
// Threading: every call and every handler on the stream's executor (the network thread), as
// KOVP2PByteStream says. libnice lives on the transport's GLib loop thread
// (KOVP2PGlibLoop): the stream's calls only change shared state under a lock and post work
// to that thread, and libnice's callbacks (data received, window writable, state changed)
// only change that state and post handlers to the executor. Both sides hold the state
// through a shared pointer; libnice's callbacks hold a plain pointer to it, which is safe
// because the state is torn down on the loop thread itself (signals disconnected, receive
// callback detached, timers removed, agent released) from a task that holds the last
// reference: after it, libnice can call nothing, and before it, the state exists. So no
// handler, ours or libnice's, can outlive what it refers to.
//
// On the wire: after a hello each way, the bytes written travel in chunks of at most
// kWriteChunk, each after its length (two bytes, big-endian); a length of 0 is a keepalive,
// sent when the stream has sent nothing for the options' keepalive time. A stream that has
// heard nothing for the options' silence limit fails (asio::error::connection_reset): the
// peer was killed, its NAT dropped the binding, or the path broke.
//
// Bounds: at most kReceiveBound bytes received and not yet read are held; at that point
// reception is paused (libnice stops reading, pseudo-TCP's window closes on the peer) until
// the reader has taken half of them. A write copies at most kWriteChunk bytes and completes
// only when libnice took the whole chunk; when pseudo-TCP's window is full it waits for
// libnice to say it is writable again.
//
// Closing: ICE has no close of its own; the TLS goodbye above it ends a conversation.
// Close() ends the stream at once (operations under way complete with operation_aborted);
// the peer's stream then fails when its checks see this side gone. A stream whose ICE
// component fails completes its operations with asio::error::connection_reset.
#pragma once
#include <asio.hpp>
#include <memory>
#include <string>

#include "KOVP2PNetwork_export.h"
#include "Transport/KOVP2PByteStream.h"

class KOVP2PIceCore;

class KOVP2PNETWORK_EXPORT KOVP2PIceStream : public KOVP2PByteStream {
 public:
  static constexpr std::size_t kReceiveBound = 256 * 1024;
  static constexpr std::size_t kWriteChunk = 65535;

  explicit KOVP2PIceStream(std::shared_ptr<KOVP2PIceCore> core);
  ~KOVP2PIceStream() override;  // closes

  asio::any_io_executor Executor() override;
  void AsyncReadSome(asio::mutable_buffer buffer, Handler handler) override;
  void AsyncWriteSome(asio::const_buffer buffer, Handler handler) override;
  void Close() override;
  // "198.51.101.12:40312" (the peer's candidate), or "relay 198.51.101.2:49170" (the relayed
  // address in the pair).
  std::string Remote() const override;
  // "ice-direct" (host, server- or peer-reflexive pair) or "relay" (a relayed candidate in the
  // selected pair).
  std::string Path() const;
  // "IPv4" or "IPv6": the family of the selected pair.
  std::string Family() const;

 private:
  std::shared_ptr<KOVP2PIceCore> core_;
};
