#include "DhtNodeMode.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "Discovery/KOVP2PNetworkDhtNode.h"
#include "ErrorTraces.h"
#include "HostExitCodes.h"
#include "HostText.h"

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
  {
    KOVHostErrorTraces traces(
        [copy = KOVHostErrorCopyWanted(copyErrorTraces)](const std::string& line) {
          if (copy) std::cerr << KOVHostErrorCopy(line) << '\n';
        });
    const KOVP2PDhtNodeConfig config = KOVHostDhtNodeConfig(options);
    KOVP2PDhtNode node;
    if (FAILED(node.Start(config))) {
      std::cerr << "kovrtc-host: cannot run the DHT node on " << KOVHostOneLine(options.listen)
                << " (see above)\n";
      status = kKOVHostCannotStart;
    } else {
      std::cout << "dht node on " << node.BoundAddress().ToString() << ", network "
                << KOVHostNetworkIdText(config.networkId) << " (SIGINT or SIGTERM ends it)"
                << std::endl;
      signalfd_siginfo info;
      while (::read(signals, &info, sizeof info) < 0 && errno == EINTR) {
      }
      node.Stop();
      std::cout << "dht node stopped" << std::endl;
    }
  }
  ::close(signals);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return status;
}
