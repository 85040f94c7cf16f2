// Reaches a host name or IP literal and a port over TCP: resolves it, tries its addresses in
// turn, and hands over the first connected socket as a KOVP2PTcpStream. A name that does not
// resolve and an address that does not answer are traced (severity 1: a peer that is not
// there yet is no error) as "KOVP2PNetwork: cannot resolve ADDRESS: why" and "cannot connect
// to ADDRESS: why"; a deadline that passes first ends the attempt with timed_out, untraced
// (the caller says what it was waiting for). See KOVP2PTransport.h for the contract.
#pragma once
#include <memory>
#include <set>

#include "KOVP2PNetwork_export.h"
#include "Transport/KOVP2PTransport.h"

class KOVP2PNETWORK_EXPORT KOVP2PTcpDialer : public KOVP2PDialer {
 public:
  explicit KOVP2PTcpDialer(const asio::any_io_executor& executor);
  // Cancels what is under way.
  ~KOVP2PTcpDialer() override;

  void Dial(const KOVP2PNetworkAddress& address, Clock::time_point deadline,
            Handler handler) override;
  void CancelAll() override;

 private:
  struct Attempt;
  asio::any_io_executor executor_;
  std::set<std::shared_ptr<Attempt>> underWay_;
};
