#include "EventJson.h"

#include "EventMeanings.h"
#include "HostText.h"
#include "KOVIRTCGroup.h"
#include "KOVIRTCUser.h"
#include "KOVRTCParam.h"
#include "KOVRTCUtilities.h"

namespace {
// A host list (1-based) as a JSON array, each entry through `each`.
template <typename List, typename Each>
nlohmann::ordered_json ArrayOf(const List& list, Each each) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (int i = 1; i <= list.Size(); ++i) array.push_back(each(list[i]));
  return array;
}

}  // namespace

nlohmann::ordered_json KOVHostJsonText(const KOVUnicodeString& text) {
  return nlohmann::ordered_json(KOVUtf8Of(text));
}

namespace {
// {"id", "user_id", "name", "display_name", "status", "status_name" (named codes only),
// "description"}; null for a null user.
nlohmann::ordered_json JsonUser(KOVIRTCUser* user) {
  if (!user) return nullptr;
  nlohmann::ordered_json out = {
      {"id", KOVHostJsonText(user->GetId())},
      {"user_id", KOVHostJsonText(user->GetUserId())},
      {"name", KOVHostJsonText(user->GetName())},
      {"display_name", KOVHostJsonText(user->GetDisplayName())},
      {"status", user->GetStatus()},
  };
  if (const char* name = KOVHostStatusName(user->GetStatus())) out["status_name"] = name;
  out["description"] = KOVHostJsonText(user->GetStatusDescription());
  return out;
}

// {"id", "name", "public", "expanded", "read_only", "users": [user objects]}; null for null.
nlohmann::ordered_json JsonGroup(KOVIRTCGroup* group) {
  if (!group) return nullptr;
  KOVListPtrKOVIRTCUser members;  // new references, given back below
  group->GetUsers(members);
  const nlohmann::ordered_json users = ArrayOf(members, JsonUser);
  KOVRTCUtilities::Release(members);
  return {
      {"id", KOVHostJsonText(group->GetId())}, {"name", KOVHostJsonText(group->GetName())},
      {"public", group->IsPublic() != 0},      {"expanded", group->IsExpanded() != 0},
      {"read_only", group->IsReadOnly() != 0}, {"users", users},
  };
}

nlohmann::ordered_json Value(const KOVRTCParam& param) {
  switch (param.GetKind()) {
    case KOVRTCParamKind::Int:
      return param.GetInt();
    case KOVRTCParamKind::Bool:
      return param.GetBool();
    case KOVRTCParamKind::String:
      return KOVHostJsonText(param.GetString());
    case KOVRTCParamKind::TSString:
      return KOVHostJsonText(param.GetTSString());
    case KOVRTCParamKind::StringList:
      return ArrayOf(param.GetStringList(), KOVHostJsonText);
    case KOVRTCParamKind::User:
      return JsonUser(param.GetUser());
    case KOVRTCParamKind::Group:
      return JsonGroup(param.GetGroup());
    case KOVRTCParamKind::UserList:
      return ArrayOf(param.GetUserList(), JsonUser);
    case KOVRTCParamKind::GroupList:
      return ArrayOf(param.GetGroupList(), JsonGroup);
    case KOVRTCParamKind::Bytes: {
      const KOVBinary& bytes = param.GetBytes();
      const size_t count = static_cast<size_t>(bytes.GetSize());
      return {{"count", bytes.GetSize()},
              {"hex", count ? KOVHex(bytes.GetData(), count) : std::string()}};
    }
  }
  return nullptr;
}

// {"kind": kind name, "value": ...}: int as a number (with "meaning" when `meaning` is
// given), bool as true/false, strings as strings, lists as arrays, users and groups as
// objects, bytes as {"count", "hex"} with every byte. A null parameter gives null.
nlohmann::ordered_json JsonParam(const KOVRTCParam* param, const char* meaning) {
  if (!param) return nullptr;
  nlohmann::ordered_json out = {{"kind", KOVRTCParamKindName(param->GetKind())},
                                {"value", Value(*param)}};
  if (meaning) out["meaning"] = meaning;
  return out;
}
}  // namespace

nlohmann::ordered_json KOVHostJsonEvent(const KOVRTCEventMessage& message) {
  nlohmann::ordered_json params = nlohmann::ordered_json::array();
  for (unsigned position = 1; position <= message.GetParamCount(); ++position) {
    params.push_back(JsonParam(message.GetParam(position), KOVHostParamMeaning(message, position)));
  }
  return {{"event", message.GetName()}, {"session", message.GetSessionId()}, {"params", params}};
}
