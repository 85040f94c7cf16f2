// How a running core reaches peers and is reached by them, whatever carries the bytes: a
// dialer turns an address into a connected byte stream, a listener hands over the streams
// others open, and a transport makes both for one run of the core. TCP is the transport a
// core uses unless it is given another (KOVP2PTcpTransport.h); tests give it an in-memory
// one (KOVP2PMemoryTransport.h). TLS, frames and the peer table see only the streams.
//
// Threading: a dialer and a listener live on the executor they were made with (the core's
// network thread); every call and every handler on it. A handler never runs inside the
// call that started it.
//
// Ownership: the core owns what the transport makes for a run, and destroys it, with every
// stream not handed over yet, before its executor goes.
#pragma once
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "Transport/KOVP2PByteStream.h"
#include "Transport/KOVP2PNetworkAddress.h"

class KOVP2PDialer {
 public:
  using Clock = std::chrono::steady_clock;
  // A connected stream and no error, or an error and null: operation_aborted after
  // CancelAll, timed_out at the deadline, otherwise why the address could not be reached
  // (which the dialer has traced).
  using Handler =
      std::function<void(const asio::error_code& error, std::unique_ptr<KOVP2PByteStream> stream)>;
  virtual ~KOVP2PDialer() = default;

  // Reaches `address` before `deadline`; `handler` runs exactly once.
  virtual void Dial(const KOVP2PNetworkAddress& address, Clock::time_point deadline,
                    Handler handler) = 0;
  // Ends every dial under way: their handlers run with operation_aborted.
  virtual void CancelAll() = 0;
};

class KOVP2PListener {
 public:
  // A stream someone opened to this listener; the handler owns it from now on.
  using Handler = std::function<void(std::unique_ptr<KOVP2PByteStream> stream)>;
  virtual ~KOVP2PListener() = default;

  // Hands every stream opened from now on to `accepted`, until Close.
  virtual void Start(Handler accepted) = 0;
  // Accepts no more; idempotent. Streams handed over before are not touched.
  virtual void Close() = 0;
  // The port it is bound to (the one asked for, or the one picked for port 0).
  virtual uint16_t Port() const = 0;
};

class KOVP2PTransport {
 public:
  virtual ~KOVP2PTransport() = default;

  // A listener bound to `address` on `executor`, or null after an error trace
  // ("KOVP2PNetwork: cannot listen on ADDRESS: why").
  virtual std::unique_ptr<KOVP2PListener> Listen(const asio::any_io_executor& executor,
                                                 const KOVP2PNetworkAddress& address) = 0;
  // A dialer whose streams and handlers live on `executor`.
  virtual std::unique_ptr<KOVP2PDialer> MakeDialer(const asio::any_io_executor& executor) = 0;
};
