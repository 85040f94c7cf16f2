// A core out of file descriptors: its accepts fail and back off instead of spinning, each
// kind of failure traced once; the peers it is connected to are served all along; and it
// accepts again once descriptors are free. The core runs in a child process whose
// RLIMIT_NOFILE the test lowers, on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/ChildPeer.h"
#include "tests/NetworkTestSupport.h"

namespace {

using namespace kovnet_test;

// A TCP connection that says nothing.
int Silent(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to));
  return fd;
}

TEST(KOVP2PNetworkAccept, OutOfDescriptorsItBacksOffServesItsPeersAndAcceptsAgain) {
  // alice, echoing every message to its sender, in a child process. The limit comes only
  // once her peer is in: by then every path she serves that peer on has run once, so UBSan's
  // type checks, which need a pipe the first time they meet a type, have met them (the test
  // has a connection fail TLS first).
  TempDir storage;
  ChildPeer::Options options;
  options.storage = storage.path();
  options.adjust = [](KOVP2PNetworkConfig& config) {
    config.handshakeTimeout = milliseconds(1000);  // silent connections go soon
  };
  ChildPeer alice(options);
  const uint16_t port = alice.Port();
  ASSERT_NE(port, 0) << alice.Lines();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  NetPeer bob("bob", [&](KOVP2PNetworkConfig& config) { config.peers = {address}; });
  Up(bob);
  ASSERT_TRUE(WaitFor({&bob}, [&] { return bob.Count(kBirth, "alice") == 1; })) << alice.Lines();
  const auto echoed = [&](int i) {
    const std::string text = "still there " + std::to_string(i);
    EXPECT_EQ(S_OK, bob.peer()->SendToPeer(U("alice"), '0', U(""),
                                           reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<int>(text.size())));
    return WaitFor({&bob}, [&] { return bob.Count(kMessage, "alice") == i + 1; });
  };
  ASSERT_TRUE(echoed(0));
  ::close(Silent(port));  // alice's TLS meets the end of a stream
  ASSERT_TRUE(WaitFor({&bob}, [&] { return alice.Count("TLS handshake failed") == 1; }))
      << alice.Lines();
  ASSERT_TRUE(alice.Command(ChildPeer::kLowerDescriptors)) << alice.Lines();

  // Silent connections take alice's last descriptors; those still coming wait unaccepted.
  std::vector<int> silent;
  for (int i = 0; i < 12; ++i) silent.push_back(Silent(port));
  ASSERT_TRUE(WaitFor({&bob}, [&] {
    return alice.Count("accept failed: Too many open files") > 0;
  })) << alice.Lines();

  // Bob is served meanwhile: what he says comes back.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(echoed(i));
  EXPECT_EQ(bob.Count(kDeath, "alice"), 0);

  // The silent ones go (alice closes those she took at their time to agree; those she never
  // took close at once once taken): carol gets in.
  for (int fd : silent) ::close(fd);
  NetPeer carol("carol", [&](KOVP2PNetworkConfig& config) { config.peers = {address}; });
  Up(carol);
  ASSERT_TRUE(WaitFor({&bob, &carol}, [&] { return carol.Count(kBirth, "alice") == 1; }))
      << alice.Lines();
  EXPECT_GE(alice.Count("KOVP2PNetwork: accepting again after"), 1) << alice.Lines();
  // However many accepts failed in the run, that kind was traced once.
  EXPECT_EQ(alice.Count("accept failed: Too many open files"), 1) << alice.Lines();
  EXPECT_EQ(bob.Count(kDeath, "alice"), 0);
}

}  // namespace
