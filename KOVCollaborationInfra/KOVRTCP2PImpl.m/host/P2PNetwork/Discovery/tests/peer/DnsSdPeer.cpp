// kovp2p-dnssd-peer: one networked core with the DNS-SD source, as a process of its own, for
// the LAN tests and the discovery timings. It prints what its core publishes as one JSON
// object per line on standard output, each with "t", the CLOCK_MONOTONIC time in
// nanoseconds (one clock for every process of the machine, whatever network namespace they
// are in), and takes commands one per line on standard input:
//   status CODE [DESCRIPTION]   ChangeStatus (the rest of the line is the description, UTF-8)
//   quit                        Stop and exit (so do end of input, SIGTERM and SIGINT)
//
// Lines: {"event":"identity","fingerprint":HEX}, {"event":"listening","port":N},
// {"event":"birth"|"death"|"close","name":S}, {"event":"status","name":S,"status":N,
// "description":S}, {"event":"notice","kind":S,"name":S,"fingerprint":HEX} (a refusal),
// {"event":"note","kind":S,...} (the core's and the DNS-SD source's other notices),
// {"event":"error", "text":S} (every error trace), {"event":"trace","text":S} (every other trace
// line, with
// --trace-events), {"event":"failed","text":S} (and exit status 1).
//
// Usage: kovp2p-dnssd-peer --name NAME --storage DIR [--listen HOST:PORT] [--peer HOST:PORT]...
//          [--no-discovery] [--heartbeat-ms N] [--reoffer-ms FIRST,MOST] [--trace-events]
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkDnsSd.h"
#include "KOVNotification.h"
#include "KOVP2PNetworkCore.h"
#include "KOVP2PNotifications.h"
#include "KOVRTCTrace.h"
#include "KOVText.h"

namespace {
volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

long long MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A JSON string: quotes, backslashes and control bytes escaped, other bytes kept.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// One line of output; the trace sink writes from the network and Avahi threads too.
std::mutex gOutput;
void Emit(const std::string& event, const std::string& fields) {
  std::lock_guard<std::mutex> lock(gOutput);
  std::string line = "{\"event\":" + Json(event) + (fields.empty() ? "" : "," + fields) +
                     ",\"t\":" + std::to_string(MonotonicNs()) + "}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string NameOf(KOVNotification* notification) {
  auto* named = dynamic_cast<KOVP2PNotif*>(notification);
  const KOVUnicodeString* name = named ? named->getPeerName() : nullptr;
  return name ? KOVUtf8Of(*name) : std::string();
}

// Prints every presence notification of the core it is subscribed to.
class Printer : public KOVBaseUnknown {
 public:
  explicit Printer(KOVBaseUnknown* notifier) : notifier_(notifier) {
    for (const char* className :
         {KOVP2PPeerBirthNotif::ClassName(), KOVP2PPeerDeathNotif::ClassName(),
          KOVP2PClosePeerNotif::ClassName(), KOVP2PChangeStatusNotif::ClassName()}) {
      handles_.push_back(AddCallback(this, notifier, className,
                                     KOVCallbackCast(&Printer::OnNotification), nullptr));
    }
  }
  ~Printer() override {
    for (int handle : handles_) RemoveCallback(notifier_, handle);
  }
  void OnNotification(const char* className, void*, KOVNotification* notification, void*, int) {
    const std::string name = "\"name\":" + Json(NameOf(notification));
    const std::string cls = className;
    if (cls == KOVP2PPeerBirthNotif::ClassName()) {
      Emit("birth", name);
    } else if (cls == KOVP2PPeerDeathNotif::ClassName()) {
      Emit("death", name);
    } else if (cls == KOVP2PClosePeerNotif::ClassName()) {
      Emit("close", name);
    } else if (auto* change = dynamic_cast<KOVP2PChangeStatusNotif*>(notification)) {
      Emit("status", name + ",\"status\":" + std::to_string(change->status) +
                         ",\"description\":" + Json(KOVUtf8Of(change->description)));
    }
  }

 private:
  KOVBaseUnknown* notifier_;
  std::vector<int> handles_;
};

const char* NoticeKind(KOVP2PNetworkNotice::Kind kind) {
  using Kind = KOVP2PNetworkNotice::Kind;
  switch (kind) {
    case Kind::Listening:
      return "Listening";
    case Kind::Stopped:
      return "Stopped";
    case Kind::NameRefused:
      return "NameRefused";
    case Kind::NotListed:
      return "NotListed";
    case Kind::ClaimNotProven:
      return "ClaimNotProven";
    case Kind::PinsMayBeLost:
      return "PinsMayBeLost";
    case Kind::KnownPeersFull:
      return "KnownPeersFull";
    case Kind::TooManyNewPeers:
      return "TooManyNewPeers";
    case Kind::RefusedBy:
      return "RefusedBy";
    case Kind::Unacknowledged:
      return "Unacknowledged";
    case Kind::NotDelivered:
      return "NotDelivered";
    case Kind::DaemonUnreachable:
      return "DaemonUnreachable";
    case Kind::DaemonReachable:
      return "DaemonReachable";
    case Kind::ServiceRenamed:
      return "ServiceRenamed";
    case Kind::NotAnnounced:
      return "NotAnnounced";
    case Kind::DhtNode:
      return "DhtNode";
    case Kind::NameConflict:
      return "NameConflict";
    case Kind::OldFormRecord:
      return "OldFormRecord";
    case Kind::PortMapping:
      return "PortMapping";
    case Kind::Connected:
      return "Connected";
    case Kind::NoWayThrough:
      return "NoWayThrough";
    case Kind::TurnRelay:
      return "TurnRelay";
  }
  return "?";
}

int Fail(const std::string& text) {
  Emit("failed", "\"text\":" + Json(text));
  return 1;
}

struct Options {
  KOVP2PNetworkConfig config;
  KOVP2PDnsSdSettings discovery;
  bool discover = true;
  bool traceEvents = false;
};

// A positive number of milliseconds, or false.
bool Milliseconds(const std::string& text, std::chrono::milliseconds& out) {
  char* end = nullptr;
  const long ms = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || ms <= 0) return false;
  out = std::chrono::milliseconds(ms);
  return true;
}

// False (after saying why) for a command line that cannot be used.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  KOVP2PNetworkConfig& config = options.config;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    if (option == "--no-discovery") {
      options.discover = false;
    } else if (option == "--trace-events") {
      options.traceEvents = true;
    } else if (option == "--name" && value(config.userName)) {
    } else if (option == "--storage" && value(config.storageDirectory)) {
    } else if (option == "--listen" && value(text)) {
      KOVP2PNetworkAddress address;
      if (!KOVP2PParseAddress(text, address)) {
        error = "--listen needs HOST:PORT, not " + text;
        return false;
      }
      config.listenHost = address.host;
      config.listenPort = address.port;
    } else if (option == "--peer" && value(text)) {
      config.peers.push_back(text);
    } else if (option == "--heartbeat-ms" && value(text)) {
      if (!Milliseconds(text, config.heartbeatInterval)) {
        error = "--heartbeat-ms needs a positive number";
        return false;
      }
    } else if (option == "--reoffer-ms" && value(text)) {
      const size_t comma = text.find(',');
      if (comma == std::string::npos ||
          !Milliseconds(text.substr(0, comma), options.discovery.reofferInitialDelay) ||
          !Milliseconds(text.substr(comma + 1), options.discovery.reofferMaximumDelay)) {
        error = "--reoffer-ms needs FIRST,MOST in milliseconds";
        return false;
      }
    } else {
      error = "unknown or incomplete option " + option;
      return false;
    }
  }
  if (config.userName.empty() || config.storageDirectory.empty()) {
    error = "--name and --storage are needed";
    return false;
  }
  return true;
}

// Runs one command line; false for quit.
bool Command(const std::string& line, KOVIP2PPeer& peer) {
  if (line == "quit") return false;
  if (line.rfind("status ", 0) == 0) {
    const size_t space = line.find(' ', 7);
    const int code = std::atoi(line.substr(7, space - 7).c_str());
    const std::string description = space == std::string::npos ? "" : line.substr(space + 1);
    const HRESULT result = peer.ChangeStatus(code, KOVStringOfUtf8(description));
    if (FAILED(result)) Fail("ChangeStatus failed");
    return true;
  }
  Emit("error", "\"text\":" + Json("unknown command: " + line));
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) return Fail(error);

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const KOVRTCTrace::Sink passOn = KOVRTCTrace::DefaultSink();
  const bool traceEvents = options.traceEvents;
  KOVRTCTrace::SetSink([passOn, traceEvents](int level, int severity, const std::string& line) {
    if (severity >= 3) Emit("error", "\"text\":" + Json(line));
    if (traceEvents && severity < 3) Emit("trace", "\"text\":" + Json(line));
    passOn(level, severity, line);
  });

  int status = 0;
  {
    KOVP2PNetworkCore core(options.config);
    std::shared_ptr<KOVP2PNetworkDnsSd> dnssd;
    if (options.discover) {
      dnssd = std::make_shared<KOVP2PNetworkDnsSd>(options.discovery);
      core.AddDiscoverySource(dnssd);
    }
    if (FAILED(core.PrepareIdentity())) {
      status = Fail("cannot load or create the identity");
    } else {
      Emit("identity", "\"fingerprint\":" + Json(core.Fingerprint()));
      Printer printer(core.Notifier());
      if (FAILED(core.LocalPeer()->Initialize())) {
        status = Fail("Initialize failed");
      } else {
        Emit("listening", "\"port\":" + std::to_string(core.BoundPort()));
        std::string input;
        bool inputOpen = true;
        bool running = true;
        while (running && !gStop) {
          pollfd fds[2] = {{core.WakeFd(), POLLIN, 0}, {inputOpen ? 0 : -1, POLLIN, 0}};
          ::poll(fds, 2, 200);
          core.DeliverPending();
          // Refusals as notices; what the core and its source report besides, as notes.
          for (const KOVP2PNetworkNotice& notice : core.TakeNotices()) {
            Emit(notice.IsRefusal() ? "notice" : "note",
                 "\"kind\":" + Json(NoticeKind(notice.kind)) + ",\"name\":" + Json(notice.name) +
                     ",\"fingerprint\":" + Json(notice.fingerprint));
          }
          if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            char chunk[4096];
            const ssize_t got = ::read(0, chunk, sizeof chunk);
            if (got <= 0) {
              if (got == 0 || errno != EINTR) running = false;  // end of input: quit
            } else {
              input.append(chunk, static_cast<size_t>(got));
              size_t end;
              while (running && (end = input.find('\n')) != std::string::npos) {
                running = Command(input.substr(0, end), *core.LocalPeer());
                input.erase(0, end + 1);
              }
            }
          }
        }
        core.LocalPeer()->Stop();
        core.DeliverPending();
      }
    }
  }
  KOVRTCTrace::SetSink(nullptr);
  return status;
}
