// What the local peer's Stop means to its host, checked where a test stops a core: the
// operation succeeds, the core is down, its host hears the local close and a notice that it
// no longer listens where it did.
#pragma once
#include <gtest/gtest.h>

#include "tests/NetworkTestSupport.h"

namespace kovnet_test {

inline void StopAndExpectStopped(NetPeer& peer) {
  DeliverOnce({&peer});
  const uint16_t port = peer.core->BoundPort();
  const std::string& name = peer.config.userName;
  const int closes = peer.Count(kClose, name);
  const size_t reports = peer.reports.size();
  EXPECT_EQ(S_OK, peer.peer()->Stop());
  EXPECT_FALSE(peer.core->IsUp());
  DeliverOnce({&peer});
  EXPECT_EQ(closes + 1, peer.Count(kClose, name)) << "the local close";
  int stopped = 0;
  for (size_t i = reports; i < peer.reports.size(); ++i) {
    stopped += peer.reports[i].kind == KOVP2PNetworkNotice::Kind::Stopped &&
               peer.reports[i].address.port == port;
  }
  EXPECT_EQ(1, stopped) << "a notice that port " << port << " is no longer listened on";
}

}  // namespace kovnet_test
