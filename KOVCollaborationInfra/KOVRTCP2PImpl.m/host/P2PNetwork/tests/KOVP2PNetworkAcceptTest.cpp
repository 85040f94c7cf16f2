// A core out of file descriptors: its accepts fail and back off instead of spinning, each
// kind of failure traced once; the peers it is connected to are served all along; and it
// accepts again once descriptors are free. The core runs in a child process whose
// RLIMIT_NOFILE the test lowers, on 127.0.0.1.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KOVRTCTrace.h"
#include "tests/NetworkTestSupport.h"

namespace {

using namespace kovnet_test;

int OpenDescriptors() {
  int n = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (::readdir(fds)) ++n;
    ::closedir(fds);
  }
  return n - 3;  // ".", "..", and the one opendir holds
}

void WriteLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
}

// The child: alice, echoing every message to its sender. Trace lines and "port N" go to
// `report`. A byte on `control` leaves it room for two more descriptors than it holds (and
// it says "lowered"); it ends when `control` closes (or its parent dies). The limit comes
// only once its peer is in: by then every path it serves that peer on has run once, so
// UBSan's type checks, which need a pipe the first time they meet a type, have met them
// (the test has a connection fail TLS first, and the error text of a failed accept is made
// once here).
[[noreturn]] void RunAlice(int report, int control) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  KOVRTCTrace::SetSink([report](int, int severity, const std::string& line) {
    WriteLine(report, std::to_string(severity) + " " + line);
  });
  NetPeer alice("alice", [](KOVP2PNetworkConfig& config) {
    config.handshakeTimeout = milliseconds(1000);  // silent connections go soon
  });
  alice.recorder->onEach = [&](const Seen& seen, KOVNotification*) {
    if (seen.className != kMessage) return;
    alice.peer()->SendToPeer(U(seen.name), '0', U(""), seen.bytes.data(),
                             static_cast<int>(seen.bytes.size()));
  };
  if (FAILED(alice.peer()->Initialize())) ::_exit(2);
  WriteLine(report, "port " + std::to_string(alice.core->BoundPort()));
  while (true) {
    pollfd fds[2] = {{alice.core->WakeFd(), POLLIN, 0}, {control, POLLIN, 0}};
    ::poll(fds, 2, 100);
    alice.core->DeliverPending();
    if (!(fds[1].revents & (POLLIN | POLLHUP))) continue;
    char command;
    if (::read(control, &command, 1) != 1) break;
    (void)asio::error_code(EMFILE, asio::error::get_system_category()).message();
    const rlim_t room = static_cast<rlim_t>(OpenDescriptors() + 2);
    const rlimit limit = {room, room};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    WriteLine(report, "lowered");
  }
  alice.peer()->Stop();
  ::_exit(0);
}

class ChildAlice {
 public:
  ChildAlice() {
    int report[2], control[2];
    EXPECT_EQ(0, ::pipe2(report, O_CLOEXEC));
    EXPECT_EQ(0, ::pipe2(control, O_CLOEXEC));
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(control[1]);
      RunAlice(report[1], control[0]);
    }
    ::close(report[1]);
    ::close(control[0]);
    report_ = report[0];
    control_ = control[1];
    ::fcntl(report_, F_SETFL, O_NONBLOCK);
  }
  ~ChildAlice() {
    ::close(control_);  // alice stops and ends
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_ && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      ADD_FAILURE() << "alice's process ended with " << status;
    }
    ::close(report_);
  }
  // Leaves alice room for two more descriptors, and waits until she says she has.
  bool Lower() {
    if (::write(control_, "l", 1) != 1) return false;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Lines().find("\nlowered\n") == std::string::npos) {
      if (Clock::now() > deadline) return false;
      ::usleep(10000);
    }
    return true;
  }
  // Reads what alice wrote so far.
  const std::string& Lines() {
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(report_, chunk, sizeof chunk)) > 0) lines_.append(chunk, got);
    return lines_;
  }
  int Count(const std::string& text) {
    int n = 0;
    const std::string& lines = Lines();
    for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++n;
    return n;
  }
  uint16_t Port() {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    size_t at;
    while ((at = Lines().find("\nport ")) == std::string::npos && lines_.rfind("port ", 0) != 0) {
      if (Clock::now() > deadline) return 0;
      ::usleep(10000);
    }
    at = lines_.rfind("port ", 0) == 0 ? 0 : at + 1;
    return static_cast<uint16_t>(std::stoi(lines_.substr(at + 5)));
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1, control_ = -1;
  std::string lines_;
};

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
  ChildAlice alice;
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
  ASSERT_TRUE(alice.Lower()) << alice.Lines();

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
