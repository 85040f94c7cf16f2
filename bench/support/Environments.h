// The two sides of every benchmark, each over an in-process P2P core whose local peer is "me":
//
//  - ModuleSession: the module as a host drives it, through the interface adapter, with a
//    stored buddy list in a fresh preference directory, the core installed as the local peer
//    and the client logged in;
//  - BaselinePeer: a second core, never installed, whose notifications reach a bare subscriber
//    that does only what no implementation can avoid (a hash lookup, one user object, one
//    event; or one decode and one event), raising the events through the module's own event
//    functions so that both sides pay the same for an event.
//
// Environments are costly at 10,000 buddies, so each kind lives in one slot that later
// benchmarks of the same shape reuse; a benchmark that wants a new one asks for a fresh one.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "BenchStorage.h"
#include "KOVBaseUnknown.h"
#include "KOVIRTCClientEx.h"
#include "KOVNotification.h"
#include "KOVP2PCore.h"

class KOVRTCClientP2PImpl;

// The session identifier every event of the benchmarks carries.
constexpr int kBenchSession = 7;

// What exists when the client logs in: buddies 0..buddies-1 stored in "friends", the first
// presentBuddies of them present in the core, and peers 0..strangers-1 (nobody's buddies)
// present too.
struct SessionShape {
  int buddies = 0;
  int presentBuddies = 0;
  int strangers = 0;
  bool operator==(const SessionShape& o) const {
    return buddies == o.buddies && presentBuddies == o.presentBuddies && strangers == o.strangers;
  }
};

class ModuleSession {
 public:
  // Stores the buddy list, then starts: adds the present peers to a new core, installs it and
  // creates a client behind its adapter; logs in (and delivers the births) when `logIn`.
  ModuleSession(const SessionShape& shape, bool logIn);
  // Releases the client and the core, and forgets the store and the files. No logout: a
  // logout would save the list again.
  ~ModuleSession();
  ModuleSession(const ModuleSession&) = delete;
  ModuleSession& operator=(const ModuleSession&) = delete;

  // As a new process would start over the same files: the client and core go, the store and
  // the repository objects are forgotten, then a new core and client start as above.
  void Restart(bool logIn);
  // Login through the adapter, then delivers what the core queued. Login's result.
  HRESULT LogIn();
  KOVP2PCore& Core() { return *core_; }
  KOVIRTCClientEx& Host() { return *host_; }
  KOVRTCClientP2PImpl& Client() { return *client_; }
  const TemporaryStorage& Storage() const { return storage_; }

 private:
  void Start(bool logIn);
  void Stop();

  TemporaryStorage storage_;  // first made, last gone
  SessionShape shape_;
  std::unique_ptr<KOVP2PCore> core_;
  KOVRTCClientP2PImpl* client_ = nullptr;  // one reference
  KOVIRTCClientEx* host_ = nullptr;        // one reference
};

// The logged-in session of that shape: the one in the slot when it has that shape, else a
// new one in its place.
ModuleSession& SessionOfShape(const SessionShape& shape);
// The session of that shape just restarted (logged in or not): the files are written once
// per shape, the core, client and store are new.
ModuleSession& RestartedSession(const SessionShape& shape, bool logIn);
// Empties the slot.
void EndSession();

class BaselineSubscriber;

class BaselinePeer {
 public:
  // A core with the same present peers as a ModuleSession of that shape, up, its births
  // delivered to the bare subscriber.
  explicit BaselinePeer(const SessionShape& shape);
  ~BaselinePeer();
  BaselinePeer(const BaselinePeer&) = delete;
  BaselinePeer& operator=(const BaselinePeer&) = delete;

  KOVP2PCore& Core() { return core_; }
  KOVIP2PPeer& Peer() { return *core_.LocalPeer(); }
  // True when `name` is a stored buddy: one hash lookup.
  bool IsBuddy(const KOVUnicodeString& name) const;
  // Forgets the sessions recorded so far.
  void ForgetSessions() { sessions_.clear(); }
  // True when `name` has opened a session: one hash lookup.
  bool HasSession(const KOVUnicodeString& name) const;

 private:
  friend class BaselineSubscriber;
  KOVP2PCore core_;
  std::vector<std::u16string> buddyNames_;
  std::unordered_set<std::u16string_view> buddies_;  // views into buddyNames_
  std::unordered_set<std::u16string> sessions_;
  BaselineSubscriber* subscriber_;  // one reference
};

// The baseline of that shape, kept in a slot of its own like the session.
BaselinePeer& BaselineOfShape(const SessionShape& shape);
void EndBaseline();
