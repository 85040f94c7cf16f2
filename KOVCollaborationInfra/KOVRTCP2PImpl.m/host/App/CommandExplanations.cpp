#include "CommandExplanations.h"

#include <cstring>
#include <vector>

#include "HostText.h"
#include "KOVRTCEventMessage.h"
#include "KOVRTCParam.h"

namespace kovhost {
namespace {
// The identifiers of the groups of the buddy list, as the client's answer to
// RequestBuddyList tells them (it raises its event inside the call). False when the client
// does not answer (before the login).
bool BuddyListGroups(KOVIRTCClientEx& client, std::vector<KOVUnicodeString>& groups) {
  bool answered = false;
  const int subscription =
      KOVRTCEventMsgDispatcher::AddSubscriber([&groups, &answered](KOVRTCEventMessage* message) {
        if (!message || std::strcmp(message->GetName(), "BuddyList") != 0) return;
        const KOVRTCParam* param = message->GetParam(2);
        if (!param || param->GetKind() != KOVRTCParamKind::GroupList) return;
        answered = true;
        const KOVListPtrKOVIRTCGroup& list = param->GetGroupList();
        for (int i = 1; i <= list.Size(); ++i) {
          if (list[i]) groups.push_back(list[i]->GetId());
        }
      });
  const HRESULT hr = client.RequestBuddyList();
  KOVRTCEventMsgDispatcher::RemoveSubscriber(subscription);
  return SUCCEEDED(hr) && answered;
}
}  // namespace

std::string ExplainMissingGroup(const KOVHostArgs& args, KOVHostCommandContext& context) {
  const KOVUnicodeString& wanted = args.Text(0);
  const KOVUnicodeString kDefault("~");
  std::vector<KOVUnicodeString> groups;
  if (!context.client || !BuddyListGroups(*context.client, groups)) return "";
  std::string known;
  bool loggedIn = false;  // the buddy list, with "~", is there from the login on
  for (const KOVUnicodeString& group : groups) {
    if (group == wanted) return "";  // there: the failure is another one
    loggedIn |= group == kDefault;
    known += (known.empty() ? "" : ", ") + KOVHostQuote(group);
  }
  if (!loggedIn) {
    return wanted == kDefault
               ? "the default group \"~\" exists from the login on: log in first (login)"
               : "there is no group " + KOVHostQuote(wanted) +
                     ": the buddy list and its groups are there from the login on";
  }
  return "there is no group " + KOVHostQuote(wanted) + " in the buddy list; its groups are " +
         known + " (add-group NAME makes one)";
}
}  // namespace kovhost
