// A transport without sockets: byte streams that are pipes in memory, between executors of
// one process (each end lives on its own, as two cores' network threads do), a listener per
// port and dialers that reach them. What the layer tests run cores and scripted peers over,
// with a hook that holds every byte in the pipes, as a network that has gone silent would,
// and one that cuts every stream, as a network that drops its connections would.
//
// A stream pair follows KOVP2PByteStream.h: each end reads what the other wrote, in order;
// a write completes once its bytes are in the pipe (up to `capacity` waiting bytes each
// way: a writer whose reader stops reading stalls, as on TCP); Close ends both directions
// (the other end reads what was written, then end of stream, and its writes fail).
//
// Threading: every method of the network, its listeners, dialers and streams may be called
// from any thread; each handler runs on the executor of the end or listener it belongs to.
// Ownership: cores and tests share the network (shared_ptr); the listeners and dialers it
// makes hold it too.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "KOVP2PNetwork_export.h"
#include "Transport/KOVP2PTransport.h"

class KOVP2PNETWORK_EXPORT KOVP2PMemoryNetwork
    : public KOVP2PTransport,
      public std::enable_shared_from_this<KOVP2PMemoryNetwork> {
 public:
  static constexpr size_t kDefaultCapacity = 256 * 1024;

  // Addresses are "memory:<port>"; any host reaches the listener of that port.
  static std::shared_ptr<KOVP2PMemoryNetwork> Make(size_t capacity = kDefaultCapacity);

  // A connected pair, one end on each executor; Remote() of each names the other.
  static std::pair<std::unique_ptr<KOVP2PByteStream>, std::unique_ptr<KOVP2PByteStream>> Pair(
      const asio::any_io_executor& first, const asio::any_io_executor& second,
      const std::string& firstName, const std::string& secondName,
      size_t capacity = kDefaultCapacity);

  // KOVP2PTransport. Port 0 picks the next free one; a port taken is "Address already in
  // use".
  std::unique_ptr<KOVP2PListener> Listen(const asio::any_io_executor& executor,
                                         const KOVP2PNetworkAddress& address) override;
  std::unique_ptr<KOVP2PDialer> MakeDialer(const asio::any_io_executor& executor) override;

  // While held, no byte written on any stream of this network reaches its reader (new
  // streams too); released, what waited flows on.
  void HoldAll(bool hold);
  // Ends every stream open now at once: what was in its pipes is lost, and each end's reads
  // and writes fail with connection_reset from now on. Listeners and new streams work on.
  void CutAll();
  // Streams this network opened so far.
  size_t StreamsOpened() const;

  struct Pipe;
  struct Waiting;

 private:
  friend class KOVP2PMemoryListener;
  friend class KOVP2PMemoryDialer;
  explicit KOVP2PMemoryNetwork(size_t capacity) : capacity_(capacity) {}
  void Unlisten(uint16_t port);
  // The pipes of streams still open, each locked in turn for `act`.
  template <typename Act>
  void ForEachPipe(Act act);

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::map<uint16_t, std::shared_ptr<Waiting>> listeners_;
  uint16_t nextPort_ = 1;
  std::vector<std::weak_ptr<Pipe>> pipes_;
  bool held_ = false;
  size_t opened_ = 0;
};
