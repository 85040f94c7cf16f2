// The names whose presence the client follows, as its events tell them: the users of every
// buddy-list group and of every watch list. kovrtc-host hands them to the DHT source, which
// looks for exactly these users' presence records.
//
// What each event changes:
//   "BuddyList"       the groups and their users, all of them (the answer to RequestBuddyList)
//   "BuddyListGroup"  code 0: a group with no user yet; code 1: the group and its users go
//   "BuddyListUser"   code 0: a user added to a group; code 1: removed from it
//   "WatchListUser"   a user added to a watch list
//   "WatchList"       a watch list removed, with its users
//   "Login"           code 0 (the local peer is up): `onLoggedIn`, so that the host can ask
//                     for the stored buddy list, which no event announces at login
// Refusals (codes 3 to 5) and renamings change nothing.
//
// Threading: the events come on the host's thread (the module raises them inside the host's
// calls and the core's deliveries); so do the callbacks.
#pragma once
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class KOVRTCEventMessage;

class KOVHostFollowedNames {
 public:
  using NamesChanged = std::function<void(const std::vector<std::string>& names)>;

  // Subscribes to the RTC message dispatcher until destroyed. `onChange` gets every name
  // (UTF-8, sorted) each time the set changes.
  KOVHostFollowedNames(NamesChanged onChange, std::function<void()> onLoggedIn);
  ~KOVHostFollowedNames();
  KOVHostFollowedNames(const KOVHostFollowedNames&) = delete;
  KOVHostFollowedNames& operator=(const KOVHostFollowedNames&) = delete;

  // The names followed now, sorted.
  std::vector<std::string> Names() const;

 private:
  // What one event changes (the subscription calls it).
  void Observe(const KOVRTCEventMessage& message);

  NamesChanged onChange_;
  std::function<void()> onLoggedIn_;
  int subscription_ = 0;
  std::map<std::string, std::set<std::string>> groups_;      // group id -> user ids
  std::map<std::string, std::set<std::string>> watchLists_;  // watch-list name -> users
  std::vector<std::string> last_;
};
