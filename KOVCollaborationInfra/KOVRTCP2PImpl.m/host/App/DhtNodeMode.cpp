#include "DhtNodeMode.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "Discovery/KOVP2PNetworkDhtNode.h"
#include "ErrorTraces.h"
#include "HostExitCodes.h"
#include "HostText.h"

namespace {
// Whether standard error goes to the journal (a service's, as kovrtc-dht-node.service runs
// it): systemd names that stream in JOURNAL_STREAM as "device:inode".
bool StandardErrorIsTheJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat status;
  if (!stream || ::fstat(STDERR_FILENO, &status) != 0) return false;
  return std::string(stream) == std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}
}  // namespace

int KOVHostRunDhtNode(const KOVHostNetworkOptions& options, bool copyErrorTraces) {
  // Blocked before the node's threads start, so that the signals wait for this thread.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &ending, &before);
  const int signals = ::signalfd(-1, &ending, SFD_CLOEXEC);
  if (signals < 0) {
    std::perror("kovrtc-host: signalfd");
    return kKOVHostCannotStart;
  }
  int status = kKOVHostAllSucceeded;
  // In the journal, each error line carries its priority.
  const std::string error = StandardErrorIsTheJournal() ? SD_ERR : "";
  {
    KOVHostErrorTraces traces(
        [copy = KOVHostErrorCopyWanted(copyErrorTraces), &error](const std::string& line) {
          if (copy) std::cerr << error << KOVHostErrorCopy(line) << '\n';
        });
    const KOVP2PDhtNodeConfig config = KOVHostDhtNodeConfig(options);
    KOVP2PDhtNode node;
    if (FAILED(node.Start(config))) {
      std::cerr << error << "kovrtc-host: cannot run the DHT node on "
                << KOVHostOneLine(options.listen) << " (see above)\n";
      status = kKOVHostCannotStart;
    } else {
      std::cout << "dht node on " << node.BoundAddress().ToString() << ", network "
                << KOVHostNetworkIdText(config.networkId) << " (SIGINT or SIGTERM ends it)"
                << std::endl;
      ::sd_notify(0, "READY=1");  // to systemd, when it started the node (Type=notify)
      signalfd_siginfo info;
      while (::read(signals, &info, sizeof info) < 0 && errno == EINTR) {
      }
      ::sd_notify(0, "STOPPING=1");
      node.Stop();
      std::cout << "dht node stopped" << std::endl;
    }
  }
  ::close(signals);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return status;
}
