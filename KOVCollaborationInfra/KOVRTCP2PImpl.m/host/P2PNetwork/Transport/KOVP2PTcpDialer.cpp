/*
 * Turns an address into a connected stream by running a resolve, then a connect, with one deadline
 * timer covering both. A dial is an Attempt that keeps itself alive through a reference to itself
 * and is listed in the dialer's set. Success, failure, timeout and cancellation all end in
 * Finish(), where the first outcome wins and the handler is posted. Attempts reach the dialer
 * through a raw pointer, so its destructor has to finish them before it goes.
 */
#include "Transport/KOVP2PTcpDialer.h"

#include "KOVRTCTrace.h"
#include "KOVText.h"
#include "Transport/KOVP2PTcpStream.h"

// One dial: its resolver, socket and deadline, and its handler until it has run.
struct KOVP2PTcpDialer::Attempt {
  explicit Attempt(const asio::any_io_executor& executor)
      : resolver(executor), socket(executor), deadline(executor) {}

  // Runs the handler once with what came first; later completions find it gone.
  void Finish(const asio::error_code& error, std::unique_ptr<KOVP2PByteStream> stream) {
    if (!handler) return;
    // A moved-from std::function has no guaranteed state; the explicit null is what makes the
    // check above reliable on a second call.
    Handler done = std::move(handler);
    handler = nullptr;
    deadline.cancel();
    resolver.cancel();
    // Closing also ends a connect still in progress; on success the socket has already been moved
    // into the stream.
    if (!stream) {
      asio::error_code ignored;
      socket.close(ignored);
    }
    owner->underWay_.erase(self);
    // Breaks the cycle that kept the attempt alive. The caller's own shared_ptr must outlast this
    // call, since the next statement still reads owner.
    self.reset();
    // Posting keeps the handler from running inside CancelAll(); the lambda owns handler and
    // stream, so it needs neither the attempt nor the dialer by then.
    asio::post(owner->executor_,
               [done = std::move(done), error, stream = std::move(stream)]() mutable {
                 done(error, std::move(stream));
               });
  }

  KOVP2PTcpDialer* owner = nullptr;
  std::shared_ptr<Attempt> self;  // held while under way
  std::string where;              // the address, escaped for traces
  asio::ip::tcp::resolver resolver;
  asio::ip::tcp::socket socket;
  asio::steady_timer deadline;
  Handler handler;
};

KOVP2PTcpDialer::KOVP2PTcpDialer(const asio::any_io_executor& executor) : executor_(executor) {}

KOVP2PTcpDialer::~KOVP2PTcpDialer() { CancelAll(); }

void KOVP2PTcpDialer::Dial(const KOVP2PNetworkAddress& address, Clock::time_point deadline,
                           Handler handler) {
  auto attempt = std::make_shared<Attempt>(executor_);
  attempt->owner = this;
  attempt->self = attempt;
  attempt->where = KOVEscapedForTrace(address.ToString());
  attempt->handler = std::move(handler);
  underWay_.insert(attempt);
  // Handlers hold the attempt weakly: once it has finished, what completes later is moot.
  std::weak_ptr<Attempt> weak = attempt;
  attempt->deadline.expires_at(deadline);
  attempt->deadline.async_wait([weak](const asio::error_code& error) {
    auto attempt = weak.lock();
    // Cancelling the timer completes this wait with an error, which must not count as a timeout.
    if (!error && attempt) attempt->Finish(asio::error::timed_out, nullptr);
  });
  attempt->resolver.async_resolve(
      address.host, std::to_string(address.port),
      [weak](const asio::error_code& error, asio::ip::tcp::resolver::results_type found) {
        auto attempt = weak.lock();
        if (!attempt || !attempt->handler) return;
        if (error) {
          KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: cannot resolve %s: %s", attempt->where.c_str(),
                             error.message().c_str());
          attempt->Finish(error, nullptr);
          return;
        }
        asio::async_connect(
            attempt->socket, found,
            [weak](const asio::error_code& error, const asio::ip::tcp::endpoint&) {
              auto attempt = weak.lock();
              if (!attempt || !attempt->handler) return;
              if (error) {
                KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: cannot connect to %s: %s",
                                   attempt->where.c_str(), error.message().c_str());
                attempt->Finish(error, nullptr);
                return;
              }
              attempt->Finish(error, std::make_unique<KOVP2PTcpStream>(std::move(attempt->socket)));
            });
      });
}

void KOVP2PTcpDialer::CancelAll() {
  // Finishing takes each out of the set: walk a copy.
  const std::set<std::shared_ptr<Attempt>> underWay = underWay_;
  for (const auto& attempt : underWay) attempt->Finish(asio::error::operation_aborted, nullptr);
}
