// The in-process P2P core (KOVP2PCore) behind KOVHostCore, with its simulated peers.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "HostCore.h"
#include "KOVP2PCore.h"

class KOVHostInProcessCore : public KOVHostCore, public KOVHostSimulation {
 public:
  // A core whose local peer is called `localName` (UTF-8). Installs nothing yet.
  explicit KOVHostInProcessCore(const std::string& localName);
  // The core's destructor uninstalls its peer; release the client first (it holds the peer
  // and is subscribed to the core's notifier).
  ~KOVHostInProcessCore() override;

  std::string Description() const override { return "the in-process core"; }
  std::string LocalName() const override { return localName_; }
  void Install() override { core_.InstallAsLocalPeer(); }
  int DeliverPending() override;
  KOVHostSimulation* Simulation() override { return this; }

  HRESULT Appear(const KOVUnicodeString& name, int status,
                 const KOVUnicodeString& description) override;
  HRESULT ChangeStatus(const KOVUnicodeString& name, int status,
                       const KOVUnicodeString& description) override;
  HRESULT SendToMe(const KOVUnicodeString& name, char kind, const KOVUnicodeString& type,
                   const std::vector<unsigned char>& bytes) override;
  HRESULT OpenSessionWithMe(const KOVUnicodeString& name, int eventCode, char sessionType) override;
  HRESULT Vanish(const KOVUnicodeString& name) override;
  std::vector<KOVHostPeerReceived> TakeReceived() override;

 private:
  std::string localName_;
  KOVP2PCore core_;
  std::vector<KOVUnicodeString> everAppeared_;  // whose inboxes TakeReceived reads
  // The core announces a peer's birth alone, as Available. A peer that appears with another
  // status is followed by that status, as on the networked core: at once when the local
  // peer is up, else once it comes up (its births are queued then); these wait for that.
  struct Status {
    KOVUnicodeString name;
    int status;
    KOVUnicodeString description;
  };
  std::vector<Status> statusAfterBirth_;
  void ForgetStatusAfterBirth(const KOVUnicodeString& name);
};
