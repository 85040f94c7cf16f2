/*
 * Joins the TCP listener and dialer to the transport interface; it keeps no state, and a null from
 * a failed Open() goes straight to the caller.
 */
#include "Transport/KOVP2PTcpTransport.h"

#include "Transport/KOVP2PTcpDialer.h"
#include "Transport/KOVP2PTcpListener.h"

std::unique_ptr<KOVP2PListener> KOVP2PTcpTransport::Listen(const asio::any_io_executor& executor,
                                                           const KOVP2PNetworkAddress& address) {
  return KOVP2PTcpListener::Open(executor, address);
}

std::unique_ptr<KOVP2PDialer> KOVP2PTcpTransport::MakeDialer(
    const asio::any_io_executor& executor) {
  return std::make_unique<KOVP2PTcpDialer>(executor);
}
