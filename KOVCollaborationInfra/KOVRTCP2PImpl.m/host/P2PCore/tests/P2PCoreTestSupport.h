// Shared pieces of the core's tests: a subscriber that copies every notification it receives,
// and a fixture with a core named "alice" and that subscriber attached.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KOVNotification.h"
#include "KOVP2PCore.h"
#include "KOVP2PNotifications.h"

namespace kovp2p_test {

// What a subscriber saw of one notification, copied while it was being published.
struct Seen {
  std::string className;
  bool hasName = false;
  std::string name;
  int status = 0;  // status change
  std::string description;
  char kind = 0;  // message
  bool hasType = false;
  std::string type;
  bool hasContent = false;
  std::vector<unsigned char> bytes;
  int count = 0;
  int eventCode = 0;  // session
  char sessionType = 0;
};

inline std::string Utf8(const KOVUnicodeString& s) { return s.ConvertToChar(); }

inline Seen Copy(const char* className, KOVNotification* notification) {
  Seen seen;
  seen.className = className;
  if (auto* p2p = dynamic_cast<KOVP2PNotif*>(notification)) {
    if (const KOVUnicodeString* name = p2p->getPeerName()) {
      seen.hasName = true;
      seen.name = Utf8(*name);
    }
  }
  if (auto* change = dynamic_cast<KOVP2PChangeStatusNotif*>(notification)) {
    seen.status = change->status;
    seen.description = Utf8(change->description);
  }
  if (auto* message = dynamic_cast<KOVP2PMessageReceivedNotif*>(notification)) {
    seen.kind = message->kind;
    seen.hasType = message->type != nullptr;
    if (message->type) seen.type = Utf8(*message->type);
    seen.hasContent = message->content != nullptr;
    if (message->content) seen.bytes.assign(message->content, message->content + message->count);
    seen.count = message->count;
  }
  if (auto* session = dynamic_cast<KOVP2PSessionNotif*>(notification)) {
    seen.eventCode = session->eventCode;
    seen.sessionType = session->sessionType;
  }
  return seen;
}

// Subscribes to every class the core publishes and records what arrives, in order. `onEach`
// runs inside the callback, after recording, so a test can act during delivery.
class NotificationRecorder : public KOVBaseUnknown {
 public:
  explicit NotificationRecorder(KOVBaseUnknown* notifier) : notifier_(notifier) {
    for (const char* className :
         {KOVP2PPeerBirthNotif::ClassName(), KOVP2PPeerDeathNotif::ClassName(),
          KOVP2PClosePeerNotif::ClassName(), KOVP2PChangeStatusNotif::ClassName(),
          KOVP2PMessageReceivedNotif::ClassName(), KOVP2PSessionNotif::ClassName()}) {
      int handle = AddCallback(this, notifier, className,
                               KOVCallbackCast(&NotificationRecorder::OnNotification), nullptr);
      EXPECT_GT(handle, 0) << className;
      handles_.push_back(handle);
    }
  }
  ~NotificationRecorder() override {
    for (int handle : handles_) EXPECT_EQ(S_OK, RemoveCallback(notifier_, handle));
  }

  void OnNotification(const char* className, void*, KOVNotification* notification, void*, int) {
    seen.push_back(Copy(className, notification));
    if (onEach) onEach(seen.back(), notification);
  }

  // Class names of what was seen, in order.
  std::vector<std::string> Classes() const {
    std::vector<std::string> names;
    for (const Seen& s : seen) names.push_back(s.className);
    return names;
  }
  // "Class:name" of what was seen, in order ("Class:-" for no name).
  std::vector<std::string> ClassesAndNames() const {
    std::vector<std::string> names;
    for (const Seen& s : seen) names.push_back(s.className + ":" + (s.hasName ? s.name : "-"));
    return names;
  }

  std::vector<Seen> seen;
  std::function<void(const Seen&, KOVNotification*)> onEach;

 private:
  KOVBaseUnknown* notifier_;
  std::vector<int> handles_;
};

// A core for the local peer "alice" with a recorder subscribed to its notifier.
class P2PCoreTest : public ::testing::Test {
 protected:
  KOVIP2PPeer* peer() { return core.LocalPeer(); }

  KOVP2PCore core{"alice"};
  NotificationRecorder recorder{core.Notifier()};
};

inline const std::string kBirth = KOVP2PPeerBirthNotif::ClassName();
inline const std::string kDeath = KOVP2PPeerDeathNotif::ClassName();
inline const std::string kClose = KOVP2PClosePeerNotif::ClassName();
inline const std::string kStatus = KOVP2PChangeStatusNotif::ClassName();
inline const std::string kMessage = KOVP2PMessageReceivedNotif::ClassName();
inline const std::string kSession = KOVP2PSessionNotif::ClassName();

}  // namespace kovp2p_test
