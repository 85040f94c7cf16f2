// The ICE side of the transport, as KOVP2PTcpDialer is TCP's: it makes the ICE agents of one
// run of the core (Transport/KOVP2PIceAgent.h), all with the run's STUN server and TURN
// relays, on the GLib loop libnice lives on. That loop is one for the process, shared by
// every dialer (started with the first agent of any, ended once the last dialer went). Two
// loops make two threads call into GObject at once (two cores' first agents), and GLib
// guards its type and quark tables with its own futex locks, which the thread sanitizer
// does not see: it reported those tables as raced in nice_agent_new. One thread for all of
// libnice in a process keeps every GLib call on it, seen or not.
//
// Threading: MakeAgent on the executor's thread (the network thread); the agents it makes
// live there (see KOVP2PIceAgent.h).
//
// Ownership: the owner destroys the dialer after every agent and every stream it made, and
// after the io_context of `executor` (whose undelivered handlers may hold streams): the last
// dialer's destructor ends the loop, once what was handed to the loop ran and the agents'
// closes had their bounded time (KOVP2PGlibLoop.h).
#pragma once
#include <asio.hpp>
#include <memory>

#include "KOVP2PNetwork_export.h"
#include "Transport/KOVP2PIceAgent.h"

class KOVP2PGlibLoop;

class KOVP2PNETWORK_EXPORT KOVP2PIceDialer {
 public:
  // `options` for every agent; each takes its role at MakeAgent.
  KOVP2PIceDialer(asio::any_io_executor executor, KOVP2PIceOptions options);
  ~KOVP2PIceDialer();
  KOVP2PIceDialer(const KOVP2PIceDialer&) = delete;
  KOVP2PIceDialer& operator=(const KOVP2PIceDialer&) = delete;

  // A new agent, controlling (the caller's side) or not.
  std::unique_ptr<KOVP2PIceAgent> MakeAgent(bool controlling);
  const KOVP2PIceOptions& Options() const { return options_; }

 private:
  asio::any_io_executor executor_;
  const KOVP2PIceOptions options_;
  std::shared_ptr<KOVP2PGlibLoop> loop_;  // the process's, from this dialer's first agent on
};
