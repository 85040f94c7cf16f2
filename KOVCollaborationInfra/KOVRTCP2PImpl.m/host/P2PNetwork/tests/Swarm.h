// Many connections to one listener on 127.0.0.1, all on one thread of their own: what a
// crowd of peers looks like to a core, at a cost a test or a benchmark can afford (one
// io_context, no module and no core behind them). Each connection does what the swarm's
// mode says:
//   Silent   TCP only; it never sends a byte (connections that only hold a slot);
//   Peers    TLS with an identity of its own, the hello and the agreement (whichever side
//            decides), then a heartbeat every interval, each connection at a phase of its
//            own as independent peers would be;
//   BareTls  TLS with an identity of its own, then the heartbeat frame every interval: the
//            clients of a bare TLS program (BareTlsHub.h).
// Every mode counts what comes back. With `reopen`, a connection that ends is opened again
// at once, for as long as the swarm lives.
//
// Threading: the public methods may be called from any thread; the connections live on the
// swarm's thread. Ownership: the swarm owns its connections and its thread; the destructor
// ends both.
#pragma once
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kovnet_test {

// A name and its identity, made once (an identity file each in `directory`).
struct SwarmIdentity {
  std::string name;
  std::string certificatePem;
  std::string privateKeyPem;
  std::string fingerprint;
};
// `count` identities named prefix0, prefix1, ... in `directory`; empty when one cannot be
// made.
std::vector<SwarmIdentity> MakeSwarmIdentities(const std::string& directory,
                                               const std::string& prefix, size_t count);

class Swarm {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Mode { Silent, Peers, BareTls };
  struct Options {
    Mode mode = Mode::Peers;
    uint16_t port = 0;
    // One per connection for Peers and BareTls: the i-th connection opened uses the i-th.
    std::vector<SwarmIdentity> identities;
    std::chrono::milliseconds heartbeat{2000};
    bool reopen = false;
    // At most this many connections on their way at once (not yet ready, refused or ended),
    // as peers that come one by one rather than at one instant; 0: no bound.
    size_t underWay = 0;
  };

  explicit Swarm(Options options);
  ~Swarm();
  Swarm(const Swarm&) = delete;
  Swarm& operator=(const Swarm&) = delete;

  // Opens `count` more connections (for Peers and BareTls, at most as many as are left of
  // the identities).
  void Open(size_t count);
  // Closes one connection that is agreed (Peers) or has its TLS (BareTls), if any; it is not
  // reopened.
  void CloseOne();

  // Counts so far. Connected: TCP up (every mode). Ready: agreed (Peers), TLS done (BareTls).
  // Refused: a goodbye came. Ended: closed from the other side or failed. Received: frames
  // other than heartbeats and goodbyes (a status, a message...).
  size_t Connected() const { return connected_; }
  size_t Ready() const { return ready_; }
  size_t Refused() const { return refused_; }
  size_t Ended() const { return ended_; }
  size_t Received() const { return received_; }
  // When the last of those frames came.
  Clock::time_point LastReceived() const;
  // True once `done` holds, looked at every 10 ms for at most `timeout`.
  template <typename Done>
  bool WaitUntil(Done done, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  struct Link;
  friend struct Link;
  // A new connection with `identity` and its TLS context (both null: a silent one), and one
  // in the place of `link`, which has ended (swarm's thread).
  void Add(const SwarmIdentity* identity, asio::ssl::context* tls);
  void Replace(const std::shared_ptr<Link>& link);
  // Begins the connections waiting to be opened, as far as `underWay` allows.
  void OpenWaiting();
  // A connection is no longer on its way (ready, refused or ended).
  void Settled();

  Options options_;
  std::vector<std::unique_ptr<asio::ssl::context>> contexts_;  // one per identity
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  // The swarm's thread only:
  std::vector<std::shared_ptr<Link>> links_;
  size_t nextIdentity_ = 0;
  size_t waiting_ = 0;   // to open
  size_t onTheWay_ = 0;  // opened, not settled
  bool stopping_ = false;
  std::atomic<size_t> connected_{0}, ready_{0}, refused_{0}, ended_{0}, received_{0};
  std::atomic<int64_t> lastReceived_{0};  // Clock ticks
  std::thread thread_;
};

}  // namespace kovnet_test
