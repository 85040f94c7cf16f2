// TCP as a transport: listeners of KOVP2PTcpListener.h and dialers of KOVP2PTcpDialer.h. What
// a core uses unless it is given another transport.
#pragma once
#include "KOVP2PNetwork_export.h"
#include "Transport/KOVP2PTransport.h"

class KOVP2PNETWORK_EXPORT KOVP2PTcpTransport : public KOVP2PTransport {
 public:
  std::unique_ptr<KOVP2PListener> Listen(const asio::any_io_executor& executor,
                                         const KOVP2PNetworkAddress& address) override;
  std::unique_ptr<KOVP2PDialer> MakeDialer(const asio::any_io_executor& executor) override;
};
