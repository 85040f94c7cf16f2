/*
 * Turns buddy-list and watch-list events into one merged list of user names. The constructor
 * subscribes to the event dispatcher, and Observe applies an event to one of two maps, keyed by
 * group or by watch list. Names then merges both maps, and the callback runs only when the merged
 * list differs from the last one reported. The destructor unsubscribes, because the subscription
 * holds a pointer to this object.
 */
#include "FollowedNames.h"

#include <cstring>

#include "KOVRTCEventMessage.h"
#include "KOVRTCUtilities.h"

namespace {
constexpr int kAdded = 0;
constexpr int kRemoved = 1;

std::string Utf8(const KOVUnicodeString& text) { return text.ConvertToChar(); }

// The text of the parameter at `position` when it is a string, else empty.
std::string Text(const KOVRTCEventMessage& message, unsigned int position) {
  const KOVRTCParam* param = message.GetParam(position);
  return param && param->GetKind() == KOVRTCParamKind::String ? Utf8(param->GetString())
                                                              : std::string();
}

// Gives -1 when parameter 1 is missing or not an integer, so such an event counts neither as added
// nor removed, nor as a successful login.
int Code(const KOVRTCEventMessage& message) {
  const KOVRTCParam* param = message.GetParam(1);
  return param && param->GetKind() == KOVRTCParamKind::Int ? param->GetInt() : -1;
}
}  // namespace

KOVHostFollowedNames::KOVHostFollowedNames(NamesChanged onChange, std::function<void()> onLoggedIn)
    : onChange_(std::move(onChange)), onLoggedIn_(std::move(onLoggedIn)) {
  subscription_ = KOVRTCEventMsgDispatcher::AddSubscriber(
      [this](KOVRTCEventMessage* message) { Observe(*message); });
}

KOVHostFollowedNames::~KOVHostFollowedNames() {
  KOVRTCEventMsgDispatcher::RemoveSubscriber(subscription_);
}

void KOVHostFollowedNames::Observe(const KOVRTCEventMessage& message) {
  const char* name = message.GetName();
  const int code = Code(message);
  if (std::strcmp(name, "Login") == 0) {
    if (code == 0 && onLoggedIn_) onLoggedIn_();
    return;
  }
  if (std::strcmp(name, "BuddyList") == 0) {
    const KOVRTCParam* param = message.GetParam(2);
    if (!param || param->GetKind() != KOVRTCParamKind::GroupList) return;
    groups_.clear();
    const KOVListPtrKOVIRTCGroup& groups = param->GetGroupList();
    for (int i = 1; i <= groups.Size(); ++i) {
      KOVIRTCGroup* group = groups[i];
      if (!group) continue;
      // The entry is created before the users are read, so a group whose GetUsers fails stays
      // known, with no users.
      std::set<std::string>& users = groups_[Utf8(group->GetId())];
      KOVListPtrKOVIRTCUser members;
      if (SUCCEEDED(group->GetUsers(members))) {
        for (int k = 1; k <= members.Size(); ++k) {
          if (members[k]) users.insert(Utf8(members[k]->GetId()));
        }
      }
      KOVRTCUtilities::Release(members);
    }
  } else if (std::strcmp(name, "BuddyListGroup") == 0) {
    // Indexing alone creates the empty group; one that already exists keeps its users.
    if (code == kAdded) groups_[Text(message, 3)];
    if (code == kRemoved) groups_.erase(Text(message, 3));
  } else if (std::strcmp(name, "BuddyListUser") == 0) {
    const std::string user = Text(message, 3);
    const std::string group = Text(message, 4);
    if (code == kAdded && !user.empty()) groups_[group].insert(user);
    if (code == kRemoved) {
      // Looks the group up without indexing, which would create an empty entry for an unknown
      // group.
      auto found = groups_.find(group);
      if (found != groups_.end()) found->second.erase(user);
    }
  } else if (std::strcmp(name, "WatchListUser") == 0) {
    const std::string user = Text(message, 3);
    if (!user.empty()) watchLists_[Text(message, 4)].insert(user);
  } else if (std::strcmp(name, "WatchList") == 0) {
    watchLists_.erase(Text(message, 2));
  } else {
    return;
  }
  std::vector<std::string> now = Names();
  // A user in two groups who leaves one of them is still in the merged list, so nothing is
  // reported.
  if (now != last_) {
    // Stored before the callback, so that an event raised inside it is compared with the new list.
    last_ = now;
    if (onChange_) onChange_(now);
  }
}

std::vector<std::string> KOVHostFollowedNames::Names() const {
  std::set<std::string> all;
  for (const auto& group : groups_) all.insert(group.second.begin(), group.second.end());
  for (const auto& list : watchLists_) all.insert(list.second.begin(), list.second.end());
  return std::vector<std::string>(all.begin(), all.end());
}
