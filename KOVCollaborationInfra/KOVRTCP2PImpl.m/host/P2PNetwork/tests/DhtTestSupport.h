// Shared pieces of the DHT tests: a network identifier of the test's own (so that nodes of
// tests running at the same moment never meet, even on a port one of them gave up), the
// shortest record lifetime, and a TCP listener that counts who connects to it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>

#include "Discovery/KOVP2PNetworkDhtNode.h"

namespace kovnet_test {

inline uint32_t TestNetworkId() {
  std::random_device random;
  uint32_t id = 0;
  while (id == 0 || id == kKOVP2PDhtNetworkId) id = random();
  return id;
}

constexpr std::chrono::milliseconds kTestRecordLifetime = kKOVP2PDhtMinimumRecordLifetime;

// A TCP socket listening on 127.0.0.1 that never answers: what a forger's record points to,
// or a port kept from others.
// Connections() takes every connection made to it so far.
class CountingListener {
 public:
  // On `port`, or a free one for 0.
  explicit CountingListener(uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~CountingListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  CountingListener(const CountingListener&) = delete;
  CountingListener& operator=(const CountingListener&) = delete;

  uint16_t Port() const { return port_; }
  int Connections() {
    int accepted;
    while ((accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
      ::close(accepted);
      ++count_;
    }
    return count_;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  int count_ = 0;
};

}  // namespace kovnet_test
