// kovp2p-dht-peer: one networked core with its DHT source in a process of its own, or a DHT
// node alone, for the multi-process tests and the timing script. Not a tool for people.
//
//   kovp2p-dht-peer --name bob --storage DIR --dht-bootstrap 127.0.0.1:4222 --watch alice,carol
//       [--listen 127.0.0.1:0] [--dht-bind 127.0.0.1:0] [--network N] [--lifetime-ms N]
//       [--reoffer-ms N] [--peer HOST:PORT]...
//   kovp2p-dht-peer --node [--dht-bind 127.0.0.1:0] [--network N] [--lifetime-ms N]
//
// Every line it writes starts with the monotonic clock in nanoseconds:
//   <ns> up <core port> <dht address or -> <fingerprint>     (peer)   <ns> node <address>
//   <ns> birth|death <name>    <ns> status <name> <code> <description, escaped>    <ns> close
//   <ns> notice <name> <fingerprint> (a refusal)   <ns> trace <severity> <text, escaped>
//   (DHT lines and errors)
// Commands, one a line on standard input: "status <code> <description>", "watch a,b,...",
// "quit". End of input, SIGINT and SIGTERM end it as "quit" does: the core stops, the node
// leaves, exit status 0.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkDht.h"
#include "Discovery/KOVP2PNetworkDhtNode.h"
#include "KOVNotification.h"
#include "KOVP2PNetworkCore.h"
#include "KOVP2PNotifications.h"
#include "KOVRTCTrace.h"

namespace {

std::mutex outputMutex;

long long Now() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

void Say(const std::string& line) {
  std::lock_guard<std::mutex> lock(outputMutex);
  std::printf("%lld %s\n", Now(), line.c_str());
  std::fflush(stdout);
}

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, by)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::string Utf8(const KOVUnicodeString& text) { return text.ConvertToChar(); }

class Printer : public KOVBaseUnknown {
 public:
  explicit Printer(KOVBaseUnknown* notifier) : notifier_(notifier) {
    for (const char* name :
         {KOVP2PPeerBirthNotif::ClassName(), KOVP2PPeerDeathNotif::ClassName(),
          KOVP2PClosePeerNotif::ClassName(), KOVP2PChangeStatusNotif::ClassName()}) {
      handles_.push_back(
          AddCallback(this, notifier, name, KOVCallbackCast(&Printer::OnNotification), nullptr));
    }
  }
  ~Printer() override {
    for (int handle : handles_) RemoveCallback(notifier_, handle);
  }
  void OnNotification(const char* className, void*, KOVNotification* notification, void*, int) {
    auto* p2p = dynamic_cast<KOVP2PNotif*>(notification);
    const std::string name = p2p && p2p->getPeerName() ? Utf8(*p2p->getPeerName()) : "-";
    const std::string kind = className;
    if (kind == KOVP2PPeerBirthNotif::ClassName()) {
      Say("birth " + name);
    } else if (kind == KOVP2PPeerDeathNotif::ClassName()) {
      Say("death " + name);
    } else if (kind == KOVP2PClosePeerNotif::ClassName()) {
      Say("close");
    } else if (auto* change = dynamic_cast<KOVP2PChangeStatusNotif*>(notification)) {
      Say("status " + name + " " + std::to_string(change->status) + " " +
          Escaped(Utf8(change->description)));
    }
  }

 private:
  KOVBaseUnknown* notifier_;
  std::vector<int> handles_;
};

struct Options {
  bool node = false;
  std::string name;
  std::string storage;
  std::string listen = "127.0.0.1:0";
  std::string dhtBind = "127.0.0.1:0";
  std::vector<std::string> bootstrap;
  std::vector<std::string> watch;
  std::vector<std::string> peers;
  uint32_t network = kKOVP2PDhtNetworkId;
  long lifetimeMs = 60000;
  long reofferMs = 5000;
};

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--node") {
      o.node = true;
    } else if (arg == "--name" && value(o.name)) {
    } else if (arg == "--storage" && value(o.storage)) {
    } else if (arg == "--listen" && value(o.listen)) {
    } else if (arg == "--dht-bind" && value(o.dhtBind)) {
    } else if (arg == "--dht-bootstrap" && value(v)) {
      o.bootstrap.push_back(v);
    } else if (arg == "--peer" && value(v)) {
      o.peers.push_back(v);
    } else if (arg == "--watch" && value(v)) {
      o.watch = Split(v, ',');
    } else if (arg == "--network" && value(v)) {
      o.network = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 0));
    } else if (arg == "--lifetime-ms" && value(v)) {
      o.lifetimeMs = std::strtol(v.c_str(), nullptr, 10);
    } else if (arg == "--reoffer-ms" && value(v)) {
      o.reofferMs = std::strtol(v.c_str(), nullptr, 10);
    } else {
      std::fprintf(stderr, "kovp2p-dht-peer: bad argument %s\n", arg.c_str());
      return false;
    }
  }
  if (!o.node && (o.name.empty() || o.storage.empty())) {
    std::fprintf(stderr, "kovp2p-dht-peer: --name and --storage are needed\n");
    return false;
  }
  return true;
}

// Waits for a command line, a signal or a wake-up of the core. Returns false to end.
class Loop {
 public:
  explicit Loop(int signals) : signals_(signals) {}
  // -1 when ending; else 0 with `line` set when a whole command line was read, or 1 when
  // `wakeFd` became readable (or a short timeout passed).
  int Next(int wakeFd, std::string& line) {
    while (true) {
      const size_t end = input_.find('\n');
      if (end != std::string::npos) {
        line = input_.substr(0, end);
        input_.erase(0, end + 1);
        return 0;
      }
      if (eof_) return -1;
      pollfd fds[3] = {{signals_, POLLIN, 0}, {0, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      const int count = wakeFd >= 0 ? 3 : 2;
      ::poll(fds, count, 200);
      if (fds[0].revents) return -1;
      if (fds[1].revents) {
        char buffer[4096];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got <= 0) {
          eof_ = true;
          input_ += "\n";  // a last line without its newline still counts
        } else {
          input_.append(buffer, static_cast<size_t>(got));
        }
        continue;
      }
      return 1;
    }
  }

 private:
  int signals_;
  std::string input_;
  bool eof_ = false;
};

// The settings of a node alone and of a peer's node alike.
bool NodeSettings(const Options& o, KOVP2PDhtNodeConfig& config) {
  KOVP2PNetworkAddress bind;
  if (!KOVP2PParseAddress(o.dhtBind, bind)) return false;
  config.bindHost = bind.host;
  config.bindPort = bind.port;
  config.bootstrap = o.bootstrap;
  config.networkId = o.network;
  config.recordLifetime = std::chrono::milliseconds(o.lifetimeMs);
  return true;
}

int RunNode(const Options& o, Loop& loop) {
  KOVP2PDhtNodeConfig config;
  if (!NodeSettings(o, config)) return 2;
  KOVP2PDhtNode node;
  if (FAILED(node.Start(config))) return 1;
  Say("node " + node.BoundAddress().ToString());
  std::string line;
  int next;
  while ((next = loop.Next(-1, line)) >= 0) {
    if (next == 0 && line == "quit") break;
  }
  node.Stop();
  return 0;
}

int RunPeer(const Options& o, Loop& loop) {
  KOVP2PNetworkAddress listen;
  if (!KOVP2PParseAddress(o.listen, listen)) return 2;
  KOVP2PNetworkConfig config;
  config.userName = o.name;
  config.storageDirectory = o.storage;
  config.listenHost = listen.host;
  config.listenPort = listen.port;
  config.peers = o.peers;
  config.heartbeatInterval = std::chrono::milliseconds(500);
  config.heartbeatMisses = 4;
  KOVP2PDhtNodeConfig node;
  if (!NodeSettings(o, node)) return 2;
  KOVP2PDhtConfig dht;
  dht.bootstrap = node.bootstrap;
  dht.bindHost = node.bindHost;
  dht.bindPort = node.bindPort;
  dht.networkId = node.networkId;
  dht.recordLifetime = node.recordLifetime;
  dht.reofferInterval = std::chrono::milliseconds(o.reofferMs);

  auto source = std::make_shared<KOVP2PDhtSource>(config.userName, dht);
  source->SetNamesOfInterest(o.watch);
  {
    KOVP2PNetworkCore core(config);
    Printer printer(core.Notifier());
    core.AddDiscoverySource(source);
    if (FAILED(core.LocalPeer()->Initialize())) return 1;
    const std::string dhtAddress =
        source->IsRunning() ? source->BoundAddress().ToString() : std::string("-");
    Say("up " + std::to_string(core.BoundPort()) + " " + dhtAddress + " " + core.Fingerprint());
    std::string line;
    int next;
    while ((next = loop.Next(core.WakeFd(), line)) >= 0) {
      if (next == 0) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "quit") break;
        if (command == "status") {
          int code = 0;
          words >> code;
          std::string description;
          std::getline(words >> std::ws, description);
          KOVUnicodeString text;
          text.BuildFromUTF8(description.data(), static_cast<int>(description.size()));
          core.LocalPeer()->ChangeStatus(code, text);
        } else if (command == "watch") {
          std::string names;
          words >> names;
          source->SetNamesOfInterest(Split(names, ','));
        }
      }
      core.DeliverPending();
      for (const KOVP2PNetworkNotice& notice : core.TakeNotices()) {
        if (notice.IsRefusal()) Say("notice " + notice.name + " " + notice.fingerprint);
      }
    }
    core.LocalPeer()->Stop();
    core.DeliverPending();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) return 2;
  // Blocked before any thread starts, so that every thread leaves them to the signal fd.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  const int signals = ::signalfd(-1, &mask, SFD_CLOEXEC);
  if (signals < 0) return 1;
  KOVRTCTrace::SetSink([](int, int severity, const std::string& line) {
    if (severity >= 3 || line.find("dht:") != std::string::npos) {
      Say("trace " + std::to_string(severity) + " " + Escaped(line));
    }
  });
  Loop loop(signals);
  const int status = options.node ? RunNode(options, loop) : RunPeer(options, loop);
  KOVRTCTrace::SetSink(nullptr);
  ::close(signals);
  return status;
}
