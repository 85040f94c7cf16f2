// The P2P core kovrtc-host runs the client on, as the command layer sees it. Commands are
// written against this interface only, so a core that reaches other processes can take the
// in-process core's place without a command changing; what exists only on a simulation
// (peers made up by the person at the keyboard) sits behind Simulation().
//
// Threading: every call here is made on the host's one thread. A core may queue work from
// threads of its own, and then says so through WakeDescriptor().
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "KOVResult.h"
#include "KOVUnicodeString.h"

class KOVHostSimulation;

// Something a core tells the person at the host beside the module's events: where it
// listens, a connection it refused. Shown as one line and logged as a "network" record.
struct KOVHostCoreNotice {
  std::string what;      // the record's "what": "identity", "listening", "refused", ...
  std::string text;      // one line for people, printable
  bool problem = false;  // something refused: shown on standard error, else on standard output
  // The record's other fields, in order; values are UTF-8 text.
  std::vector<std::pair<std::string, std::string>> fields;
  bool shown = true;  // false: only the event log gets it (a refusal said once already)
};

class KOVHostCore {
 public:
  virtual ~KOVHostCore() = default;

  // How messages name this core ("the in-process core").
  virtual std::string Description() const = 0;
  // The local user's name (UTF-8), the one the client's peer announces.
  virtual std::string LocalName() const = 0;
  // Makes KOVIP2PPeerFactory::GetLocalPeer() hand out this core's local peer.
  virtual void Install() = 0;
  // Publishes the queued notifications to their subscribers, here and now; returns how many.
  virtual int DeliverPending() = 0;
  // A descriptor that is readable while notifications queued by the core's own threads wait
  // for DeliverPending(), or -1 for a core that queues only inside the host's own calls (then
  // delivering after each command is enough). Owned by the core.
  virtual int WakeDescriptor() const { return -1; }
  // Called after WakeDescriptor() was found readable and before DeliverPending(), so that
  // the core can make it quiet again.
  virtual void ClearWake() {}
  // Called once what DeliverPending() handed over is written where it stays (the event log,
  // standard output): a core whose peers forget a message once it is acknowledged
  // acknowledges only from here, so that a host killed between the two is sent again what it
  // had not written yet, rather than losing it.
  virtual void Acknowledge() {}
  // What the core has to tell since the last call, oldest first (KOVHostCoreNotice). Taken
  // after each delivery.
  virtual std::vector<KOVHostCoreNotice> TakeNotices() { return {}; }
  // Ends the core's run as the host ends (its peers are told goodbye), so that what it says
  // of that is in the next TakeNotices; after the client is released.
  virtual void Stop() {}
  // Pins `name` (UTF-8) to the identity `fingerprint`, as the person decides (the trust
  // command): S_OK, E_INVALIDARG for a fingerprint that is no such thing, E_FAIL when the
  // pin cannot be stored, E_NOTIMPL on a core that knows no identities (the in-process one).
  virtual HRESULT Trust(const std::string& name, const std::string& fingerprint) {
    (void)name;
    (void)fingerprint;
    return E_NOTIMPL;
  }
  // The simulated peers, or null on a core that has none. Owned by the core.
  virtual KOVHostSimulation* Simulation() { return nullptr; }
};

// One message the local peer sent to a simulated peer, as that peer received it.
struct KOVHostPeerReceived {
  KOVUnicodeString peer;    // who received it
  KOVUnicodeString sender;  // the local peer's name
  char kind = 0;            // '0' text, '1' data, '2' typed data
  KOVUnicodeString type;
  std::vector<unsigned char> bytes;
};

// Remote peers that exist only inside this process, driven by commands. Results are those of
// the in-process core: S_OK, or E_FAIL when the name is taken (Appear) or not present.
class KOVHostSimulation {
 public:
  virtual ~KOVHostSimulation() = default;
  // A peer comes online with a status and a description.
  virtual HRESULT Appear(const KOVUnicodeString& name, int status,
                         const KOVUnicodeString& description) = 0;
  virtual HRESULT ChangeStatus(const KOVUnicodeString& name, int status,
                               const KOVUnicodeString& description) = 0;
  // A message from `name` to the local peer: kind '0' text, '1' data, '2' typed data. The
  // bytes go as they are, so a test can send what no well-behaved peer would.
  virtual HRESULT SendToMe(const KOVUnicodeString& name, char kind, const KOVUnicodeString& type,
                           const std::vector<unsigned char>& bytes) = 0;
  // `name` opens a session with the local peer: the core's event code and session type
  // character ('0' text, '1' data).
  virtual HRESULT OpenSessionWithMe(const KOVUnicodeString& name, int eventCode,
                                    char sessionType) = 0;
  virtual HRESULT Vanish(const KOVUnicodeString& name) = 0;
  // What the local peer sent to simulated peers since the last call, oldest first per peer,
  // peers in the order they first appeared.
  virtual std::vector<KOVHostPeerReceived> TakeReceived() = 0;
};
