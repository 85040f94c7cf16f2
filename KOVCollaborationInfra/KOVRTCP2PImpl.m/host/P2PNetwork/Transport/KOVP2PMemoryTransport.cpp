#include "Transport/KOVP2PMemoryTransport.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "KOVRTCTrace.h"

namespace {
using Handler = KOVP2PByteStream::Handler;

void Complete(const asio::any_io_executor& executor, Handler handler, asio::error_code error,
              size_t bytes) {
  asio::post(executor, [handler = std::move(handler), error, bytes] { handler(error, bytes); });
}
}  // namespace

// Both directions of one stream pair. Direction i is written by end i and read by end 1 - i.
struct KOVP2PMemoryNetwork::Pipe {
  struct Direction {
    std::deque<uint8_t> bytes;
    bool writerClosed = false;  // no more bytes come: the reader sees the end once it is empty
    bool readerClosed = false;  // nobody reads any more: writes fail
    Handler readHandler;        // the reader's read under way, if any
    asio::mutable_buffer readBuffer;
    Handler writeHandler;  // the writer's write under way, if any
    asio::const_buffer writeBuffer;
  };

  // Completes what the state of direction `d` allows. Caller holds `mutex`.
  void Pump(int d) {
    Direction& way = ways[d];
    const asio::any_io_executor& writer = executors[d];
    const asio::any_io_executor& reader = executors[1 - d];
    if (cut) {
      for (Handler* handler : {&way.writeHandler, &way.readHandler}) {
        if (!*handler) continue;
        Complete(handler == &way.writeHandler ? writer : reader, std::move(*handler),
                 asio::error::connection_reset, 0);
        *handler = nullptr;
      }
      return;
    }
    if (way.writeHandler && way.readerClosed) {
      Complete(writer, std::move(way.writeHandler), asio::error::connection_reset, 0);
      way.writeHandler = nullptr;
    }
    if (way.writeHandler && way.bytes.size() < capacity) {
      const size_t n = std::min(capacity - way.bytes.size(), way.writeBuffer.size());
      const auto* data = static_cast<const uint8_t*>(way.writeBuffer.data());
      way.bytes.insert(way.bytes.end(), data, data + n);
      Complete(writer, std::move(way.writeHandler), asio::error_code(), n);
      way.writeHandler = nullptr;
    }
    if (way.readHandler && !held && !way.bytes.empty()) {
      const size_t n = std::min(way.bytes.size(), way.readBuffer.size());
      std::copy_n(way.bytes.begin(), n, static_cast<uint8_t*>(way.readBuffer.data()));
      way.bytes.erase(way.bytes.begin(), way.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      Complete(reader, std::move(way.readHandler), asio::error_code(), n);
      way.readHandler = nullptr;
      Pump(d);  // room for a write that waited
    } else if (way.readHandler && way.bytes.empty() && way.writerClosed) {
      Complete(reader, std::move(way.readHandler), asio::error::eof, 0);
      way.readHandler = nullptr;
    }
  }

  std::mutex mutex;
  size_t capacity;
  bool held = false;
  bool cut = false;  // CutAll: every read and write fails
  bool closed[2] = {false, false};
  Direction ways[2];
  asio::any_io_executor executors[2];
};

namespace {
using Pipe = KOVP2PMemoryNetwork::Pipe;

class MemoryEnd : public KOVP2PByteStream {
 public:
  MemoryEnd(std::shared_ptr<Pipe> pipe, int side, std::string remote)
      : pipe_(std::move(pipe)), side_(side), remote_(std::move(remote)) {}
  ~MemoryEnd() override { Close(); }

  asio::any_io_executor Executor() override { return pipe_->executors[side_]; }
  void AsyncReadSome(asio::mutable_buffer buffer, Handler handler) override {
    std::lock_guard<std::mutex> lock(pipe_->mutex);
    if (buffer.size() == 0 || pipe_->closed[side_]) {
      const auto error = buffer.size() == 0 ? asio::error_code() : asio::error::bad_descriptor;
      Complete(Executor(), std::move(handler), error, 0);
      return;
    }
    Pipe::Direction& way = pipe_->ways[1 - side_];
    way.readBuffer = buffer;
    way.readHandler = std::move(handler);
    pipe_->Pump(1 - side_);
  }
  void AsyncWriteSome(asio::const_buffer buffer, Handler handler) override {
    std::lock_guard<std::mutex> lock(pipe_->mutex);
    if (buffer.size() == 0 || pipe_->closed[side_]) {
      const auto error = buffer.size() == 0 ? asio::error_code() : asio::error::bad_descriptor;
      Complete(Executor(), std::move(handler), error, 0);
      return;
    }
    Pipe::Direction& way = pipe_->ways[side_];
    way.writeBuffer = buffer;
    way.writeHandler = std::move(handler);
    pipe_->Pump(side_);
  }
  void Close() override {
    std::lock_guard<std::mutex> lock(pipe_->mutex);
    if (pipe_->closed[side_]) return;
    pipe_->closed[side_] = true;
    Pipe::Direction& out = pipe_->ways[side_];
    Pipe::Direction& in = pipe_->ways[1 - side_];
    out.writerClosed = true;
    in.readerClosed = true;
    in.bytes.clear();  // written to this end, never to be read
    if (in.readHandler) {
      Complete(Executor(), std::move(in.readHandler), asio::error::operation_aborted, 0);
      in.readHandler = nullptr;
    }
    if (out.writeHandler) {
      Complete(Executor(), std::move(out.writeHandler), asio::error::operation_aborted, 0);
      out.writeHandler = nullptr;
    }
    pipe_->Pump(side_);      // the other end reads the rest, then the end
    pipe_->Pump(1 - side_);  // and its write under way fails
  }
  std::string Remote() const override { return remote_; }

 private:
  std::shared_ptr<Pipe> pipe_;
  int side_;
  std::string remote_;
};

std::string PortText(uint16_t port) { return KOVP2PNetworkAddress{"memory", port}.ToString(); }

std::shared_ptr<Pipe> NewPipe(const asio::any_io_executor& first,
                              const asio::any_io_executor& second, size_t capacity) {
  auto pipe = std::make_shared<Pipe>();
  pipe->capacity = capacity;
  pipe->executors[0] = first;
  pipe->executors[1] = second;
  return pipe;
}
}  // namespace

// A listener's registration in the network: where accepted streams go.
struct KOVP2PMemoryNetwork::Waiting {
  std::mutex mutex;
  asio::any_io_executor executor;
  KOVP2PListener::Handler accepted;                        // set by Start
  std::vector<std::unique_ptr<KOVP2PByteStream>> backlog;  // opened before Start
  bool open = true;

  // Hands `stream` to the listener on its executor, or keeps it until Start.
  void Offer(std::shared_ptr<Waiting> self, std::unique_ptr<KOVP2PByteStream> stream) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!open) return;
    if (!accepted) {
      backlog.push_back(std::move(stream));
      return;
    }
    asio::post(executor, [self = std::move(self), stream = std::move(stream)]() mutable {
      KOVP2PListener::Handler handler;
      {
        std::lock_guard<std::mutex> lock(self->mutex);
        if (!self->open) return;  // closed meanwhile: the stream closes as it goes
        handler = self->accepted;
      }
      handler(std::move(stream));
    });
  }
};

class KOVP2PMemoryListener : public KOVP2PListener {
 public:
  KOVP2PMemoryListener(std::shared_ptr<KOVP2PMemoryNetwork> network,
                       std::shared_ptr<KOVP2PMemoryNetwork::Waiting> waiting, uint16_t port)
      : network_(std::move(network)), waiting_(std::move(waiting)), port_(port) {}
  ~KOVP2PMemoryListener() override { Close(); }

  void Start(Handler accepted) override {
    std::vector<std::unique_ptr<KOVP2PByteStream>> backlog;
    {
      std::lock_guard<std::mutex> lock(waiting_->mutex);
      waiting_->accepted = std::move(accepted);
      backlog.swap(waiting_->backlog);
    }
    for (auto& stream : backlog) waiting_->Offer(waiting_, std::move(stream));
  }
  void Close() override {
    {
      std::lock_guard<std::mutex> lock(waiting_->mutex);
      if (!waiting_->open) return;
      waiting_->open = false;
      waiting_->backlog.clear();
    }
    network_->Unlisten(port_);
  }
  uint16_t Port() const override { return port_; }

 private:
  std::shared_ptr<KOVP2PMemoryNetwork> network_;
  std::shared_ptr<KOVP2PMemoryNetwork::Waiting> waiting_;
  uint16_t port_;
};

class KOVP2PMemoryDialer : public KOVP2PDialer {
 public:
  KOVP2PMemoryDialer(std::shared_ptr<KOVP2PMemoryNetwork> network,
                     const asio::any_io_executor& executor)
      : network_(std::move(network)), executor_(executor), state_(std::make_shared<State>()) {}
  ~KOVP2PMemoryDialer() override { CancelAll(); }

  void Dial(const KOVP2PNetworkAddress& address, Clock::time_point, Handler handler) override {
    std::unique_ptr<KOVP2PByteStream> stream;
    std::shared_ptr<KOVP2PMemoryNetwork::Waiting> waiting;
    {
      std::lock_guard<std::mutex> lock(network_->mutex_);
      auto found = network_->listeners_.find(address.port);
      if (found != network_->listeners_.end()) {
        waiting = found->second;
        const size_t number = ++network_->opened_;
        auto pipe = NewPipe(executor_, waiting->executor, network_->capacity_);
        pipe->held = network_->held_;
        network_->pipes_.push_back(pipe);
        stream = std::make_unique<MemoryEnd>(pipe, 0, PortText(address.port));
        waiting->Offer(waiting,
                       std::make_unique<MemoryEnd>(pipe, 1, "memory:#" + std::to_string(number)));
      }
    }
    const uint64_t id = ++state_->next;
    state_->pending[id] = {std::move(handler), std::move(stream)};
    asio::post(executor_, [state = state_, id] {
      auto found = state->pending.find(id);
      if (found == state->pending.end()) return;  // cancelled
      auto dial = std::move(found->second);
      state->pending.erase(found);
      if (dial.stream) {
        dial.handler(asio::error_code(), std::move(dial.stream));
      } else {
        dial.handler(asio::error::connection_refused, nullptr);
      }
    });
  }
  void CancelAll() override {
    for (auto& entry : state_->pending) {
      asio::post(executor_, [handler = std::move(entry.second.handler)] {
        handler(asio::error::operation_aborted, nullptr);
      });
    }
    state_->pending.clear();
  }

 private:
  struct PendingDial {
    Handler handler;
    std::unique_ptr<KOVP2PByteStream> stream;
  };
  // On the dialer's executor only.
  struct State {
    uint64_t next = 0;
    std::map<uint64_t, PendingDial> pending;
  };
  std::shared_ptr<KOVP2PMemoryNetwork> network_;
  asio::any_io_executor executor_;
  std::shared_ptr<State> state_;
};

std::shared_ptr<KOVP2PMemoryNetwork> KOVP2PMemoryNetwork::Make(size_t capacity) {
  return std::shared_ptr<KOVP2PMemoryNetwork>(new KOVP2PMemoryNetwork(capacity));
}

std::pair<std::unique_ptr<KOVP2PByteStream>, std::unique_ptr<KOVP2PByteStream>>
KOVP2PMemoryNetwork::Pair(const asio::any_io_executor& first, const asio::any_io_executor& second,
                          const std::string& firstName, const std::string& secondName,
                          size_t capacity) {
  auto pipe = NewPipe(first, second, capacity);
  return {std::make_unique<MemoryEnd>(pipe, 0, firstName),
          std::make_unique<MemoryEnd>(pipe, 1, secondName)};
}

std::unique_ptr<KOVP2PListener> KOVP2PMemoryNetwork::Listen(const asio::any_io_executor& executor,
                                                            const KOVP2PNetworkAddress& address) {
  uint16_t port = address.port;
  auto waiting = std::make_shared<Waiting>();
  waiting->executor = executor;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (port == 0) {
      while (listeners_.count(nextPort_)) ++nextPort_;
      port = nextPort_++;
    } else if (listeners_.count(port)) {
      port = 0;
    }
    if (port != 0) listeners_[port] = waiting;
  }
  if (port == 0) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: cannot listen on %s: Address already in use",
                       address.ToString().c_str());
    return nullptr;
  }
  KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: listening on %s",
                     KOVP2PNetworkAddress{address.host, port}.ToString().c_str());
  return std::make_unique<KOVP2PMemoryListener>(shared_from_this(), waiting, port);
}

std::unique_ptr<KOVP2PDialer> KOVP2PMemoryNetwork::MakeDialer(
    const asio::any_io_executor& executor) {
  return std::make_unique<KOVP2PMemoryDialer>(shared_from_this(), executor);
}

void KOVP2PMemoryNetwork::Unlisten(uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.erase(port);
}

template <typename Act>
void KOVP2PMemoryNetwork::ForEachPipe(Act act) {
  // Pipes of streams that are gone are forgotten on the way. Caller holds mutex_.
  pipes_.erase(std::remove_if(pipes_.begin(), pipes_.end(),
                              [](const std::weak_ptr<Pipe>& weak) { return weak.expired(); }),
               pipes_.end());
  for (const auto& weak : pipes_) {
    if (auto pipe = weak.lock()) {
      std::lock_guard<std::mutex> pipeLock(pipe->mutex);
      act(*pipe);
    }
  }
}

void KOVP2PMemoryNetwork::HoldAll(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = hold;
  ForEachPipe([hold](Pipe& pipe) {
    pipe.held = hold;
    if (!hold) {
      pipe.Pump(0);
      pipe.Pump(1);
    }
  });
}

void KOVP2PMemoryNetwork::CutAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  ForEachPipe([](Pipe& pipe) {
    pipe.cut = true;
    for (Pipe::Direction& way : pipe.ways) way.bytes.clear();
    pipe.Pump(0);
    pipe.Pump(1);
  });
}

size_t KOVP2PMemoryNetwork::StreamsOpened() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}
