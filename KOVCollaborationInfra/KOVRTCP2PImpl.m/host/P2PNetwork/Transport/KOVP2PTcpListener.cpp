/*
 * Binds and listens synchronously in Open(), then runs a loop in which a completed accept starts
 * the next one and a failed accept waits on a timer first. Acceptor, timer and counters sit in a
 * State that the pending handlers share, so a completion arriving after the listener is destroyed
 * still finds valid memory and stops at the closed flag. Start() stores the callback before the
 * first accept, and Close() ends the loop.
 */
#include "Transport/KOVP2PTcpListener.h"

#include <set>

#include "KOVRTCTrace.h"
#include "Transport/KOVP2PBackoff.h"
#include "Transport/KOVP2PTcpStream.h"

struct KOVP2PTcpListener::State : std::enable_shared_from_this<State> {
  // The timer takes its executor from the member, so acceptor has to stay declared before pause.
  explicit State(asio::ip::tcp::acceptor a)
      : acceptor(std::move(a)), pause(acceptor.get_executor()) {}
  void Accept();
  void Failed(const asio::error_code& error);

  asio::ip::tcp::acceptor acceptor;
  asio::steady_timer pause;
  Handler accepted;
  bool closed = false;
  KOVP2PBackoff<std::chrono::milliseconds> backoff{kFirstPause, kLongestPause};
  std::set<int> tracedKinds;  // error values traced so far
  unsigned failures = 0;      // since the last accept that worked
  bool traced = false;        // and one of them was traced
};

std::unique_ptr<KOVP2PTcpListener> KOVP2PTcpListener::Open(const asio::any_io_executor& executor,
                                                           const KOVP2PNetworkAddress& address) {
  asio::error_code error;
  asio::ip::tcp::resolver resolver(executor);
  asio::ip::tcp::acceptor acceptor(executor);
  uint16_t port = 0;
  auto found = resolver.resolve(address.host, std::to_string(address.port),
                                asio::ip::tcp::resolver::passive, error);
  if (!error && found.empty()) error = asio::error::host_not_found;
  if (!error) {
    // Only the first resolved address is tried; a failure there is final even if the name has
    // others.
    asio::ip::tcp::endpoint endpoint = *found.begin();
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    // Asked of the socket, because a request for port 0 leaves the choice to the system.
    if (!error) port = acceptor.local_endpoint(error).port();
  }
  if (error) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: cannot listen on %s: %s", address.ToString().c_str(),
                       error.message().c_str());
    return nullptr;
  }
  KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: listening on %s",
                     KOVP2PNetworkAddress{address.host, port}.ToString().c_str());
  return std::unique_ptr<KOVP2PTcpListener>(
      new KOVP2PTcpListener(std::make_shared<State>(std::move(acceptor)), port));
}

KOVP2PTcpListener::KOVP2PTcpListener(std::shared_ptr<State> state, uint16_t port)
    : state_(std::move(state)), port_(port) {}

KOVP2PTcpListener::~KOVP2PTcpListener() { Close(); }

void KOVP2PTcpListener::Start(Handler accepted) {
  state_->accepted = std::move(accepted);
  state_->Accept();
}

void KOVP2PTcpListener::Close() {
  // Cancelling cannot recall a completion already queued with success; the flag stops that one.
  state_->closed = true;
  state_->pause.cancel();
  asio::error_code ignored;
  state_->acceptor.close(ignored);
}

void KOVP2PTcpListener::State::Accept() {
  if (closed) return;
  acceptor.async_accept(
      [self = shared_from_this()](const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (self->closed) return;
        if (error) {
          self->Failed(error);
          return;
        }
        if (self->traced) {
          KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: accepting again after %u failed accepts",
                             self->failures);
        }
        self->failures = 0;
        self->traced = false;
        self->backoff.Reset();
        self->accepted(std::make_unique<KOVP2PTcpStream>(std::move(socket)));
        // If the callback closed the listener, Accept() sees the flag and the loop ends here.
        self->Accept();
      });
}

void KOVP2PTcpListener::State::Failed(const asio::error_code& error) {
  ++failures;
  // Example: three failures of one new kind trace once, and the next success reports 3 and clears
  // traced. If the same kind then returns, insert() finds it already there, nothing is traced, and
  // the recovery after it is silent too.
  if (tracedKinds.insert(error.value()).second) {
    traced = true;
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: accept failed: %s; trying again in growing pauses",
                       error.message().c_str());
  }
  pause.expires_after(backoff.Next());
  pause.async_wait([self = shared_from_this()](const asio::error_code& cancelled) {
    if (!cancelled) self->Accept();
  });
}
