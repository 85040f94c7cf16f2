/*
 * Asks a TURN relay for an allocation over one socket and turns what comes back into a verdict.
 * KOVP2PCheckTurn builds and parses the messages with libnice, while Link only moves bytes: it
 * connects, then sends one request at a time and waits for its answer. A relay that wants
 * credentials answers the first request with a 401, whose realm and nonce go into the second. The
 * agent and the request buffer are shared by the exchanges, so these have to run one after the
 * other.
 */
#include "Transport/KOVP2PTurnCheck.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stun/usages/turn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxMessage = 1500;
constexpr std::size_t kHeader = 20;  // a STUN message's header; its body's length at bytes 2-3

// One connected socket to the relay, closed with this object.
class Link {
 public:
  Link(const KOVP2PTurnServer& turn, std::chrono::milliseconds wait,
       const std::function<bool()>& stopping)
      : tcp_(turn.tcp), wait_(wait), stopping_(stopping) {
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // Only numeric addresses are taken. A host name is not resolved: it leaves fd_ at -1, and the
    // check ends with "no connection".
    if (inet_pton(AF_INET, turn.server.host.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(turn.server.port);
      length = sizeof *v4;
    } else if (inet_pton(AF_INET6, turn.server.host.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(turn.server.port);
      length = sizeof *v6;
    } else {
      return;
    }
    fd_ = socket(address.ss_family, (tcp_ ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK,
                 0);
    if (fd_ < 0) return;
    // Over TCP a non-blocking connect usually reports EINPROGRESS and finishes later. Over UDP it
    // only fixes the peer, so that send and recv need no address.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 && errno != EINPROGRESS) {
      Close();
      return;
    }
    // The socket becomes ready whether the connection was made or refused; SO_ERROR tells which.
    if (tcp_ && (!Wait(POLLOUT) || SocketError() != 0)) Close();
  }
  ~Link() { Close(); }
  bool Open() const { return fd_ >= 0; }

  // Sends a request and returns its answer (empty when none came in time).
  std::vector<uint8_t> Exchange(const uint8_t* request, std::size_t size) {
    // A partial send counts as a failure. MSG_NOSIGNAL turns a connection closed by the relay into
    // an error here instead of a SIGPIPE that would end the process.
    if (fd_ < 0 || send(fd_, request, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) return {};
    std::vector<uint8_t> answer(kMaxMessage);
    std::size_t have = 0;
    while (Wait(POLLIN)) {
      const ssize_t n = recv(fd_, answer.data() + have, answer.size() - have, 0);
      if (n <= 0) return {};
      have += static_cast<std::size_t>(n);
      // Over UDP a datagram is a message; over TCP the header says how long it is.
      const std::size_t whole =
          have >= kHeader ? kHeader + (std::size_t(answer[2]) << 8 | answer[3]) : kMaxMessage;
      // Length bytes 0x01 0x0C give 268, so the whole message is 288 bytes. With fewer than 20
      // bytes in, `whole` is 1500 and the loop goes on; whatever follows the message is cut off.
      if (!tcp_ || have >= whole) {
        answer.resize(tcp_ ? std::min(have, whole) : have);
        return answer;
      }
      // An announced body of 2000 bytes would need 2020, more than the buffer holds, so the answer
      // is given up.
      if (have == answer.size()) return {};
    }
    return {};
  }

 private:
  // Waits for `events` at most the wait, looking at `stopping` every 100 ms.
  bool Wait(short events) {
    const auto until = Clock::now() + wait_;
    while (Clock::now() < until && !(stopping_ && stopping_())) {
      pollfd watched{fd_, events, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      // A wait of 250 ms is polled in slices of about 100, 100 and 50 ms, with `stopping` asked
      // before each.
      const int ready = poll(&watched, 1, static_cast<int>(std::min<long>(left.count(), 100)));
      // Errors and hangups count as ready, so that the recv or SO_ERROR that follows finds out
      // what happened.
      if (ready > 0) return (watched.revents & (events | POLLERR | POLLHUP)) != 0;
      if (ready < 0 && errno != EINTR) return false;
    }
    return false;
  }
  int SocketError() const {
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    return error;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    // Makes a second Close harmless: the destructor also runs after the constructor has closed the
    // socket.
    fd_ = -1;
  }

  const bool tcp_;
  const std::chrono::milliseconds wait_;
  // A reference, not a copy: the caller's function has to outlive the link.
  const std::function<bool()>& stopping_;
  int fd_ = -1;
};

}  // namespace

KOVP2PTurnVerdict KOVP2PCheckTurn(const KOVP2PTurnServer& turn, std::chrono::milliseconds wait,
                                  const std::function<bool()>& stopping) {
  using Kind = KOVP2PTurnVerdict::Kind;
  const std::string waited = "no answer within " + std::to_string(wait.count()) + " ms";
  Link link(turn, wait, stopping);
  if (!link.Open()) return {Kind::kNoAnswer, "no connection"};
  StunAgent agent;
  stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                  STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS);
  std::vector<uint8_t> user(turn.user.begin(), turn.user.end());
  std::vector<uint8_t> secret(turn.secret.begin(), turn.secret.end());
  uint8_t request[kMaxMessage];
  StunMessage asked;
  StunMessage challenge;  // the relay's first answer, with its realm and nonce
  std::vector<uint8_t> challengeBytes;
  // The first request goes without credentials (the relay's realm and nonce are not known
  // yet), the second with them.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Without a previous answer libnice leaves the credentials out, so they can be passed both
    // times. The two -1 leave bandwidth and lifetime out of the request.
    const std::size_t size = stun_usage_turn_create(
        &agent, &asked, request, sizeof request, attempt == 0 ? nullptr : &challenge,
        STUN_USAGE_TURN_REQUEST_PORT_NORMAL, -1, -1, user.data(), user.size(), secret.data(),
        secret.size(), STUN_USAGE_TURN_COMPATIBILITY_RFC5766);
    std::vector<uint8_t> bytes = link.Exchange(request, size);
    if (bytes.empty()) return {Kind::kNoAnswer, waited};
    StunMessage answer;
    // The entry with a null user ends the list for libnice's default validater.
    StunDefaultValidaterData credentials[] = {
        {user.data(), user.size(), secret.data(), secret.size()}, {nullptr, 0, nullptr, 0}};
    const StunValidationStatus status = stun_agent_validate(
        &agent, &answer, bytes.data(), bytes.size(), stun_agent_default_validater, credentials);
    if (status == STUN_VALIDATION_NOT_STUN || status == STUN_VALIDATION_INCOMPLETE_STUN ||
        status == STUN_VALIDATION_UNMATCHED_RESPONSE) {
      return {Kind::kError, "it answered with something that is no answer of TURN"};
    }
    // The addresses are not used afterwards, but libnice needs somewhere to write them.
    sockaddr_storage relayed{}, mapped{}, alternate{};
    socklen_t relayedSize = sizeof relayed, mappedSize = sizeof mapped, alternateSize = sizeof alternate;
    uint32_t bandwidth = 0, lifetime = 0;
    const StunUsageTurnReturn result = stun_usage_turn_process(
        &answer, &relayed, &relayedSize, &mapped, &mappedSize, &alternate, &alternateSize,
        &bandwidth, &lifetime, STUN_USAGE_TURN_COMPATIBILITY_RFC5766);
    if (result == STUN_USAGE_TURN_RETURN_RELAY_SUCCESS ||
        result == STUN_USAGE_TURN_RETURN_MAPPED_SUCCESS) {
      // Given back at once: the check holds no relay port.
      StunMessage refresh;
      const std::size_t refreshSize = stun_usage_turn_create_refresh(
          &agent, &refresh, request, sizeof request, &challenge, 0, user.data(), user.size(),
          secret.data(), secret.size(), STUN_USAGE_TURN_COMPATIBILITY_RFC5766);
      // The answer is not looked at: the verdict stands even if none comes, though waiting for it
      // can delay the return.
      link.Exchange(request, refreshSize);
      return {Kind::kWorks, std::string()};
    }
    int code = 0;
    // Also reached by a success answer that lacks a usable relayed address, since it carries no
    // error code.
    if (stun_message_find_error(&answer, &code) != STUN_MESSAGE_RETURN_SUCCESS) {
      return {Kind::kError, "it answered with an error that names no code"};
    }
    if (attempt == 0 && code == STUN_ERROR_UNAUTHORIZED) {
      // Moving the vector hands over its heap block, so the pointers inside `answer` stay valid; a
      // copy would leave them on bytes freed at the end of this pass.
      challengeBytes = std::move(bytes);  // the message goes on pointing into these bytes
      challenge = answer;
      continue;
    }
    if (code == STUN_ERROR_UNAUTHORIZED) return {Kind::kRefused, "401 Unauthorized"};
    // A redirect to another relay is not followed: it ends here as "error 300".
    return {Kind::kError, "error " + std::to_string(code)};
  }
  return {Kind::kError, "no allocation after the credentials"};
}
