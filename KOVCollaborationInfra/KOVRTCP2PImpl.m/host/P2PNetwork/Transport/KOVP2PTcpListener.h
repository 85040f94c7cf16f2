// A TCP listener: binds an address, accepts until closed and hands each socket over as a
// KOVP2PTcpStream.
//
// An accept that fails (out of descriptors, out of memory, a connection reset before it was
// taken) is not retried at once, which would spin: the listener waits 10 ms, then twice as
// long after each further failure up to a second (KOVP2PBackoff), until an accept works
// again. Each kind of failure is traced once in the listener's life (severity 3,
// "KOVP2PNetwork: accept failed: why; trying again in growing pauses"), however often
// accepts fail and work by turns, as they do while descriptors are short; the first accept
// that works after a traced failure says so (severity 1). Connections already open go on
// meanwhile: they are not the listener's.
#pragma once
#include <chrono>
#include <memory>

#include "KOVP2PNetwork_export.h"
#include "Transport/KOVP2PTransport.h"

class KOVP2PNETWORK_EXPORT KOVP2PTcpListener : public KOVP2PListener {
 public:
  static constexpr std::chrono::milliseconds kFirstPause{10};
  static constexpr std::chrono::milliseconds kLongestPause{1000};

  // Binds `address` (a name resolved as for a passive socket, or an IP literal; port 0 picks
  // a free one) with SO_REUSEADDR and listens. Null after the error trace
  // "KOVP2PNetwork: cannot listen on ADDRESS: why"; else traces "listening on ADDRESS".
  static std::unique_ptr<KOVP2PTcpListener> Open(const asio::any_io_executor& executor,
                                                 const KOVP2PNetworkAddress& address);

  // Closes.
  ~KOVP2PTcpListener() override;

  void Start(Handler accepted) override;
  void Close() override;
  uint16_t Port() const override { return port_; }

 private:
  struct State;
  KOVP2PTcpListener(std::shared_ptr<State> state, uint16_t port);

  // Shared with the handlers under way, which may complete (cancelled) after this is gone.
  std::shared_ptr<State> state_;
  uint16_t port_;
};
