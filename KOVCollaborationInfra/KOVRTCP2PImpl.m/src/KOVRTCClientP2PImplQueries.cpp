// Directory queries: the buddy list, one group's content, user and group lookup. Every answer
// is an event; the result only says whether one could be produced.
#include <cstring>

#include "KOVRTCClientP2PImpl.h"
#include "KOVRTCP2PBuddyGroups.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PEvents.h"
#include "KOVRTCP2PKeepAlive.h"
#include "KOVRTCP2PTraceText.h"
#include "KOVRTCTrace.h"

namespace {
const char kRequestBuddyListMethod[] = "KOVRTCClientP2PImpl::RequestBuddyList";
constexpr int kFound = 0;
constexpr int kNotFound = 1;

// A peer name matches when the whole query is "*", or when the lower-cased query occurs in
// the lower-cased name, compared byte by byte in their UTF-8 forms. Inside a longer query the
// star is an ordinary character; the empty query is handled by the caller (it matches nothing).
bool Matches(const KOVUnicodeString& name, const KOVUnicodeString& query,
             const KOVUnicodeString& loweredQuery) {
  if (query == KOVUnicodeString("*")) return true;
  KOVUnicodeString loweredName(name);
  loweredName.ToLower();
  return std::strstr(loweredName.ConvertToChar(), loweredQuery.ConvertToChar()) != nullptr;
}
}  // namespace

// Searches every peer the core knows, not the buddy list; names are reported as the core
// gives them, in its order, in both lists.
HRESULT KOVRTCClientP2PImpl::ResolveAllMatchedUsers(const KOVUnicodeString& iQuery) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTrace::Trace(1, 1, "KOVRTCClientP2PImpl::ResolveAllMatchedUsers(%s)",
                     KOVRTCP2PTraceText(iQuery).c_str());
  if (!peer) return E_FAIL;
  KOVListValKOVUnicodeString known;
  HRESULT hr = peer->GetPeerNames(known);
  if (hr < 0) return hr;

  const int count = known.Size();
  KOVUnicodeString loweredQuery(iQuery);
  loweredQuery.ToLower();
  KOVListValKOVUnicodeString matches, sameMatches;
  if (!iQuery.IsEmpty()) {
    for (int i = 1; i <= count; ++i) {
      if (!Matches(known[i], iQuery, loweredQuery)) continue;
      matches.Append(known[i]);
      sameMatches.Append(known[i]);
    }
  }
  RaiseUsersResolvedEvent(sessionId, iQuery, matches, sameMatches);
  return S_OK;
}

// Group lookup does not exist in this backend; the event says so.
HRESULT KOVRTCClientP2PImpl::ResolveAllMatchedGroups(const KOVUnicodeString& iQuery) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  RaiseGroupsResolvedEvent(sessionId, iQuery);
  return E_NOTIMPL;
}

// Reports the first group with that identifier (code 0) or, when none has it, the last group
// of the list (code 1); with no group to report it raises nothing. iRequestId only travels
// back to the host.
HRESULT KOVRTCClientP2PImpl::RequestGroupContent(const KOVUnicodeString& iGroupId,
                                                 const KOVUnicodeString& iRequestId) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTrace::Trace(1, 1, "KOVRTCClientP2PImpl::RequestGroupContent(%s, %s)",
                     KOVRTCP2PTraceText(iGroupId).c_str(), KOVRTCP2PTraceText(iRequestId).c_str());
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  if (!store) return E_FAIL;
  const KOVListPtrKOVIRTCGroup& groups = store->buddyGroups;

  const int position = FindGroupPosition(groups, iGroupId);
  const int code = position ? kFound : kNotFound;
  // Not found: the last group examined, the one at the last position.
  KOVIRTCGroup* group = position        ? groups[position]
                        : groups.Size() ? groups[groups.Size()]
                                        : nullptr;
  if (!group) return S_OK;
  RaiseGroupContentEvent(sessionId, code, group, iRequestId);
  return S_OK;
}

// Refreshes every member's presence from the core (nothing is cached between requests) and
// keeps it in the stored user objects, then reports the whole list, also when empty. Without
// a peer every member is reported absent (status 5, empty description). A peer that gives no
// local name has no member that is the local user.
HRESULT KOVRTCClientP2PImpl::RequestBuddyList() {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTracedMethod method(1, kRequestBuddyListMethod);
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  if (!store) return E_FAIL;
  const KOVUnicodeString* myName = peer ? peer->GetPeerName() : nullptr;

  const KOVListPtrKOVIRTCGroup& groups = store->buddyGroups;
  for (int g = 1; g <= groups.Size(); ++g) {
    if (!groups[g]) continue;
    KOVRTCP2PMemberList members(groups[g]);
    for (int m = 1; m <= members.Members().Size(); ++m) {
      KOVIRTCUser* member = members.Members()[m];
      if (!member) continue;
      int status = KovRTCUserStatus_Absent;
      KOVUnicodeString description;
      if (peer) {
        const KOVUnicodeString id = member->GetId();
        if (myName && id == *myName) {
          status = peer->GetMyStatus();
          description = peer->GetMyStatusDescription();
        } else {
          int reported = KovRTCUserStatus_Absent;
          if (peer->GetPeerStatus(id, reported, description) >= 0) status = reported;
        }
      }
      member->SetStatus(status);
      member->SetStatusDescription(description);
    }
  }
  RaiseBuddyListEvent(sessionId, groups);
  return S_OK;
}
