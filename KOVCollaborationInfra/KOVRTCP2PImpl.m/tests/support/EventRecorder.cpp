/*
 * Turns each dispatched event into plain copied values that a test can compare after the live
 * objects have changed. The subscriber set up in the constructor reads the name, session and
 * parameters, Snapshot copies each parameter by its kind, and the SnapshotOf overloads flatten
 * users and groups. Everything lands in events_ in dispatch order, which Named and Names read.
 */
#include "EventRecorder.h"

#include "KOVRTCEventMessage.h"
#include "KOVRTCUtilities.h"

UserSnapshot SnapshotOf(const KOVIRTCUser* user) {
  UserSnapshot s;
  // A null user gives the default snapshot, so `present` tells it apart from a user with empty
  // strings.
  if (!user) return s;
  s.present = true;
  // The bare address serves identity checks only: no reference is added, so it may dangle later.
  s.object = user;
  s.id = user->GetId().ConvertToChar();
  s.userId = user->GetUserId().ConvertToChar();
  s.name = user->GetName().ConvertToChar();
  s.displayName = user->GetDisplayName().ConvertToChar();
  s.description = user->GetStatusDescription().ConvertToChar();
  s.status = user->GetStatus();
  return s;
}

GroupSnapshot SnapshotOf(const KOVIRTCGroup* group) {
  GroupSnapshot s;
  if (!group) return s;
  s.present = true;
  s.object = group;
  s.id = group->GetId().ConvertToChar();
  s.name = group->GetName().ConvertToChar();
  KOVListPtrKOVIRTCUser members;
  group->GetUsers(members);
  // KOV lists count from 1. The members are copied before Release is called on the list.
  for (int i = 1; i <= members.Size(); ++i) s.users.push_back(SnapshotOf(members[i]));
  KOVRTCUtilities::Release(members);
  return s;
}

namespace {
ParamSnapshot Snapshot(const KOVRTCParam& p) {
  ParamSnapshot s;
  s.kind = p.GetKind();
  // Only the field for this kind is filled. A true Bool gives number 1 and leaves text empty.
  switch (s.kind) {
    case KOVRTCParamKind::Int:
      s.number = p.GetInt();
      break;
    case KOVRTCParamKind::Bool:
      s.number = p.GetBool() ? 1 : 0;
      break;
    case KOVRTCParamKind::String:
      s.text = p.GetString().ConvertToChar();
      break;
    case KOVRTCParamKind::TSString:
      s.text = p.GetTSString().ConvertToChar();
      break;
    case KOVRTCParamKind::StringList:
      for (int i = 1; i <= p.GetStringList().Size(); ++i) {
        s.texts.push_back(p.GetStringList()[i].ConvertToChar());
      }
      break;
    case KOVRTCParamKind::User:
      s.user = SnapshotOf(p.GetUser());
      break;
    case KOVRTCParamKind::Group:
      s.group = SnapshotOf(p.GetGroup());
      break;
    case KOVRTCParamKind::UserList:
      for (int i = 1; i <= p.GetUserList().Size(); ++i) {
        s.users.push_back(SnapshotOf(p.GetUserList()[i]));
      }
      break;
    case KOVRTCParamKind::GroupList:
      for (int i = 1; i <= p.GetGroupList().Size(); ++i) {
        s.groups.push_back(SnapshotOf(p.GetGroupList()[i]));
      }
      break;
    case KOVRTCParamKind::Bytes: {
      const KOVBinary& b = p.GetBytes();
      // A null buffer leaves bytes empty, just like one of size zero.
      if (b.GetData()) s.bytes.assign(b.GetData(), b.GetData() + b.GetSize());
      break;
    }
  }
  return s;
}
}  // namespace

EventRecorder::EventRecorder() {
  // The lambda keeps `this`, so the recorder must stay at one address while it is subscribed.
  handle_ = KOVRTCEventMsgDispatcher::AddSubscriber([this](KOVRTCEventMessage* m) {
    RecordedEvent e;
    e.name = m->GetName();
    e.sessionId = m->GetSessionId();
    for (unsigned int i = 1; i <= m->GetParamCount(); ++i)
      e.params.push_back(Snapshot(*m->GetParam(i)));
    events_.push_back(std::move(e));
  });
}

// Unsubscribing comes before events_ is destroyed; otherwise a later dispatch would write into a
// dead recorder.
EventRecorder::~EventRecorder() { KOVRTCEventMsgDispatcher::RemoveSubscriber(handle_); }

std::vector<RecordedEvent> EventRecorder::Named(const std::string& name) const {
  std::vector<RecordedEvent> result;
  for (const auto& e : events_) {
    if (e.name == name) result.push_back(e);
  }
  return result;
}

std::vector<std::string> EventRecorder::Names() const {
  std::vector<std::string> result;
  for (const auto& e : events_) result.push_back(e.name);
  return result;
}
