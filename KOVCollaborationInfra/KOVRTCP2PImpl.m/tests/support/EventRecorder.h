// Records every dispatched event with a snapshot of its parameters taken at dispatch time
// (user and group objects change later; the snapshot shows what the event carried).
#pragma once
#include <string>
#include <vector>

#include "KOVIRTCGroup.h"
#include "KOVIRTCUser.h"
#include "KOVRTCParam.h"

struct UserSnapshot {
  bool present = false;  // false for a null user
  const KOVIRTCUser* object = nullptr;
  std::string id, userId, name, displayName, description;
  int status = 0;
};

struct GroupSnapshot {
  bool present = false;
  const KOVIRTCGroup* object = nullptr;
  std::string id, name;
  std::vector<UserSnapshot> users;
};

struct ParamSnapshot {
  KOVRTCParamKind kind;
  int number = 0;    // int value, or 0/1 for bool
  std::string text;  // string and ts-string, UTF-8
  std::vector<std::string> texts;
  UserSnapshot user;
  GroupSnapshot group;
  std::vector<UserSnapshot> users;
  std::vector<GroupSnapshot> groups;
  std::vector<unsigned char> bytes;
};

struct RecordedEvent {
  std::string name;
  int sessionId = 0;
  std::vector<ParamSnapshot> params;  // params[0] is parameter 1
  const ParamSnapshot& operator[](int position) const { return params.at(position - 1); }
};

class EventRecorder {
 public:
  EventRecorder();
  ~EventRecorder();
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  const std::vector<RecordedEvent>& Events() const { return events_; }
  std::vector<RecordedEvent> Named(const std::string& name) const;
  std::vector<std::string> Names() const;
  void Clear() { events_.clear(); }

 private:
  int handle_;
  std::vector<RecordedEvent> events_;
};

UserSnapshot SnapshotOf(const KOVIRTCUser* user);
GroupSnapshot SnapshotOf(const KOVIRTCGroup* group);
