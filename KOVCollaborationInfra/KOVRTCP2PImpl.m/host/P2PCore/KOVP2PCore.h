// The in-process P2P core: one local peer (a KOVIP2PPeer) and any number of simulated remote
// peers, all in memory. Tests and the host tool act on it, then call DeliverPending() to hand
// the queued notifications to the local peer's subscribers on their own thread.
//
// Ownership: the core is a plain object owned by whoever constructs it. It creates the local
// peer (ref-counted, the core holds one reference) and the peer owns the notifier. Someone who
// AddRef'd the peer may keep it past the core: it then stays a valid object whose operations
// answer E_FAIL (getters answer 0, empty, the name and the notifier as before).
//
// Threading: the thread that constructs the core is the host's thread, and delivery runs
// there only. DeliverPending() calls the subscribers (the module's callbacks), and the module
// takes no locks: it relies on its callbacks and the host's calls into it never running at
// the same time. Other threads may only enqueue (AddRemotePeer, SetRemoteStatus,
// RemoveRemotePeer, SendFromRemote, SendFromRemoteWithoutType, OpenSessionFromRemote, Queue)
// and read what the core records (Pending, RemotePeerNames, Inbox, the sessions and call
// counts); one mutex guards that state, and subscribers are called outside it. The local
// peer's operations are the module's calls, so they come from the host's thread as well.
// Debug builds (NDEBUG not defined) report a DeliverPending() on any other thread through
// KOVFatalErrorSimple; that call then delivers nothing. Destroy the core on the host's
// thread, never from inside a subscriber.
#pragma once
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "KOVIP2PPeer.h"
#include "KOVNotification.h"
#include "KOVP2PCore_export.h"
#include "KOVUnicodeString.h"

class KOVP2PCoreLocalPeer;

// Each operation of the local peer, for call counts and failure hooks.
enum class KOVP2PPeerCall {
  GetPeerName,
  Initialize,
  ChangeStatus,
  SendToPeer,
  OpenPeerSession,
  ClosePeerSession,
  GetPeerNames,
  GetPeerStatus,
  GetMyStatus,
  GetMyStatusDescription,
  GetNotifier,
  Stop,
};
constexpr int kKOVP2PPeerCallCount = static_cast<int>(KOVP2PPeerCall::Stop) + 1;

// One message the local peer sent to a remote peer, as that peer received it.
struct KOVP2PInboxRecord {
  KOVUnicodeString sender;  // the local peer's name (empty for a nameless local peer)
  char kind = 0;
  KOVUnicodeString type;
  std::vector<unsigned char> bytes;  // exactly `count` bytes
  int count = 0;
};

// One OpenPeerSession or ClosePeerSession call of the local peer.
struct KOVP2PSessionCall {
  KOVUnicodeString peerName;
  int sessionType = 0;
};

class KOVP2PCORE_EXPORT KOVP2PCore {
 public:
  // At most this many notifications queued during a DeliverPending() call (by subscribers or
  // other threads) are delivered by that same call; the rest wait for the next call. This
  // bounds a subscriber that queues a notification for every one it receives.
  static constexpr int kMaxQueuedDuringDelivery = 1000;

  // Creates the local peer named `localName` (UTF-8; null: a nameless peer, whose
  // GetPeerName() answers null) publishing through `notifier` (the core adds its own
  // reference; null: a new plain KOVNotifier). The peer starts down, status 0, empty
  // description.
  explicit KOVP2PCore(const char* localName = nullptr, KOVNotifier* notifier = nullptr);
  // Uninstalls the local peer from KOVIP2PPeerFactory if it is the installed one, releases
  // every undelivered notification and detaches the local peer (see above).
  ~KOVP2PCore();
  KOVP2PCore(const KOVP2PCore&) = delete;
  KOVP2PCore& operator=(const KOVP2PCore&) = delete;

  // The local peer, borrowed: no reference is added; AddRef it to keep it past the core.
  KOVIP2PPeer* LocalPeer() const;
  // The notifier the local peer hands out, borrowed like LocalPeer().
  KOVNotifier* Notifier() const;
  // Makes KOVIP2PPeerFactory::GetLocalPeer() hand out this core's local peer (the factory
  // keeps its own reference). Same as KOVIP2PPeerFactory::SetLocalPeer(LocalPeer()).
  void InstallAsLocalPeer();
  // True while the factory hands out this core's local peer.
  bool IsInstalled() const;
  // True between a successful Initialize() and the next Stop().
  bool IsUp() const;

  // --- Simulated remote peers. Names are compared exactly; the local name counts as taken.

  // Adds a present remote peer. S_OK; its birth is queued when the local peer is up
  // (otherwise the next Initialize() announces it with the others). E_FAIL when the name is
  // already present or is the local name: nothing changes, nothing is queued.
  HRESULT AddRemotePeer(const KOVUnicodeString& name, int status = 0,
                        const KOVUnicodeString& description = KOVUnicodeString());
  // Stores a present peer's new status and queues its status change. E_FAIL for a peer not
  // present: nothing queued.
  HRESULT SetRemoteStatus(const KOVUnicodeString& name, int status,
                          const KOVUnicodeString& description);
  // Removes a present peer and queues its death; its inbox is kept. E_FAIL when not present.
  HRESULT RemoveRemotePeer(const KOVUnicodeString& name);
  // Queues a message from `name` (present or not, so tests can send as a stranger). The
  // notification copies `count` bytes of `bytes` and the type. Values are passed on as given
  // so that tests can hand the subscriber malformed messages: null `bytes` with a positive
  // count gives content null with that count. S_OK.
  HRESULT SendFromRemote(const KOVUnicodeString& name, char kind, const KOVUnicodeString& type,
                         const unsigned char* bytes, int count);
  // As SendFromRemote, with no type: the notification's `type` is null.
  HRESULT SendFromRemoteWithoutType(const KOVUnicodeString& name, char kind,
                                    const unsigned char* bytes, int count);
  // Queues a session notification from `name` (present or not) with that event code and
  // session type character. S_OK.
  HRESULT OpenSessionFromRemote(const KOVUnicodeString& name, int eventCode, char sessionType);
  // Queues any notification, taking over the caller's reference (the core releases it after
  // delivery or when destroyed). S_OK, or E_INVALIDARG for null.
  HRESULT Queue(KOVNotification* notification);

  // Names of the present remote peers, in the order they appeared.
  std::vector<KOVUnicodeString> RemotePeerNames() const;
  // What the local peer sent to `name`, oldest first (a copy); empty when nothing was sent.
  std::vector<KOVP2PInboxRecord> Inbox(const KOVUnicodeString& name) const;
  // Forgets what was sent to `name`.
  void ClearInbox(const KOVUnicodeString& name);
  // The local peer's successful OpenPeerSession / ClosePeerSession calls, oldest first.
  std::vector<KOVP2PSessionCall> OpenedSessions() const;
  std::vector<KOVP2PSessionCall> ClosedSessions() const;

  // --- Delivery.

  // Publishes queued notifications through the notifier, oldest first, then releases each;
  // returns how many it published. Also publishes those queued meanwhile, up to
  // kMaxQueuedDuringDelivery. Host's thread only (see Threading above). A call made while
  // another is delivering (from a subscriber) delivers nothing and returns 0.
  int DeliverPending();
  // How many notifications wait for delivery.
  int Pending() const;

  // --- Test hooks on the local peer.

  // How many times the local peer's operation `call` was called, failed calls included.
  int CallCount(KOVP2PPeerCall call) const;
  // Calls of all operations together.
  int TotalCallCount() const;
  // Arguments of the last ChangeStatus call (failed or not); 0 and empty before any.
  int LastStatusArgument() const;
  KOVUnicodeString LastDescriptionArgument() const;
  // Sets every call count to 0 and forgets the last ChangeStatus arguments.
  void ResetCallCounts();
  // The next call of `call` answers `hr` and has no effect (counted, nothing changed or
  // queued, outputs untouched). S_OK; E_INVALIDARG when `hr` is not negative or `call` has
  // no result code (the getters).
  HRESULT FailNext(KOVP2PPeerCall call, HRESULT hr);
  // As FailNext, for every call from now on until ClearFailure.
  HRESULT FailAlways(KOVP2PPeerCall call, HRESULT hr);
  // Ends a FailNext or FailAlways on `call`.
  void ClearFailure(KOVP2PPeerCall call);

 private:
  friend class KOVP2PCoreLocalPeer;

  struct RemotePeer {
    KOVUnicodeString name;
    int status;
    KOVUnicodeString description;
  };
  struct Failure {
    HRESULT hr = S_OK;
    bool always = false;
  };

  // The local peer's operations; the peer counts the call, then forwards here.
  HRESULT PeerInitialize();
  HRESULT PeerChangeStatus(int status, const KOVUnicodeString& description);
  HRESULT PeerSendToPeer(const KOVUnicodeString& recipient, char kind, const KOVUnicodeString& type,
                         const unsigned char* bytes, int count);
  HRESULT PeerSession(KOVP2PPeerCall call, const KOVUnicodeString& peerName, int sessionType);
  HRESULT PeerGetPeerNames(KOVListValKOVUnicodeString& out);
  HRESULT PeerGetPeerStatus(const KOVUnicodeString& name, int& status,
                            KOVUnicodeString& description);
  int PeerGetMyStatus();
  KOVUnicodeString PeerGetMyStatusDescription();
  HRESULT PeerStop();
  void Count(KOVP2PPeerCall call);

  // Callers hold mutex_.
  HRESULT TakeFailure(KOVP2PPeerCall call);
  RemotePeer* FindRemote(const KOVUnicodeString& name);
  bool IsTaken(const KOVUnicodeString& name) const;
  void QueueLocked(KOVNotification* notification);
  void QueueBirthLocked(const KOVUnicodeString* name);
  void QueueStatusLocked(const KOVUnicodeString* name, int status,
                         const KOVUnicodeString& description);
  HRESULT QueueMessage(const KOVUnicodeString& name, char kind, const KOVUnicodeString* type,
                       const unsigned char* bytes, int count);

  const std::thread::id hostThread_ = std::this_thread::get_id();  // the constructing thread
  KOVP2PCoreLocalPeer* peer_;  // one reference, released by the destructor
  mutable std::mutex mutex_;
  std::deque<KOVNotification*> queue_;  // one reference each
  bool delivering_ = false;
  bool up_ = false;
  int myStatus_ = 0;
  KOVUnicodeString myDescription_;
  // Present remote peers in the order they appeared, and each one's place by name, so that
  // finding, adding and removing one costs the same with ten peers or ten thousand.
  std::list<RemotePeer> remotes_;
  std::unordered_map<KOVUnicodeString, std::list<RemotePeer>::iterator, KOVUnicodeStringHash>
      remoteByName_;
  std::unordered_map<KOVUnicodeString, std::vector<KOVP2PInboxRecord>, KOVUnicodeStringHash>
      inboxes_;
  std::vector<KOVP2PSessionCall> opened_;
  std::vector<KOVP2PSessionCall> closed_;
  int counts_[kKOVP2PPeerCallCount] = {};
  int lastStatusArgument_ = 0;
  KOVUnicodeString lastDescriptionArgument_;
  Failure failures_[kKOVP2PPeerCallCount];
};
