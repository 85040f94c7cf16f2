// Directory queries: the buddy list, one group's content, user and group lookup. Every answer
// is an event; the result only says whether one could be produced.
#include <cstring>
#include <string>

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

// `narrow` lower-cased as ToLower lower-cases the text before its narrow form is taken:
// ASCII A-Z, and the Latin-1 capitals U+00C0 to U+00DE but U+00D7, which are C3 80 to C3 9E
// in UTF-8 and fold to C3 A0 to C3 BE (a narrow form is well-formed UTF-8: C3 always leads
// such a pair). Returns `narrow` itself when it has nothing to fold, else `folded`'s text.
const char* LowerNarrow(const char* narrow, std::string& folded) {
  const char* first = narrow;
  for (; *first; ++first) {
    const unsigned char c = static_cast<unsigned char>(*first);
    if ((c >= 'A' && c <= 'Z') || c == 0xC3) break;
  }
  if (!*first) return narrow;
  folded.assign(narrow, static_cast<size_t>(first - narrow));
  for (const char* p = first; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<unsigned char>(c + 0x20);
    } else if (c == 0xC3 && p[1]) {
      const unsigned char next = static_cast<unsigned char>(p[1]);
      folded += static_cast<char>(c);
      folded +=
          static_cast<char>(next >= 0x80 && next <= 0x9E && next != 0x97 ? next + 0x20 : next);
      ++p;
      continue;
    }
    folded += static_cast<char>(c);
  }
  return folded.c_str();
}
}  // namespace

// Searches every peer the core knows, not the buddy list; names are reported as the core
// gives them, in its order, in both lists.
HRESULT KOVRTCClientP2PImpl::ResolveAllMatchedUsers(const KOVUnicodeString& iQuery) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTrace::Trace(1, 1, "KOVRTCClientP2PImpl::ResolveAllMatchedUsers(%s)",
                     KOVRTCP2PTraceArg(1, 1, iQuery).c_str());
  if (!peer) return E_FAIL;
  KOVListValKOVUnicodeString known;
  HRESULT hr = peer->GetPeerNames(known);
  if (hr < 0) return hr;

  // A name matches when the whole query is "*", or when the lower-cased query occurs in the
  // lower-cased name, compared byte by byte in their narrow (UTF-8) forms; inside a longer
  // query the star is an ordinary character, and the empty query matches nothing. Names are
  // folded into one buffer, and only when they have a capital to fold.
  const int count = known.Size();
  const bool everyone = iQuery == KOVUnicodeString("*");
  KOVUnicodeString loweredQuery(iQuery);
  loweredQuery.ToLower();
  const char* needle = loweredQuery.ConvertToChar();
  std::string folded;
  KOVListValKOVUnicodeString matches, sameMatches;
  if (!iQuery.IsEmpty()) {
    matches.Reserve(everyone ? count : 0);
    sameMatches.Reserve(everyone ? count : 0);
    for (int i = 1; i <= count; ++i) {
      if (!everyone && !std::strstr(LowerNarrow(known[i].ConvertToChar(), folded), needle)) {
        continue;
      }
      matches.Append(known[i]);
      sameMatches.Append(std::move(known[i]));  // `known` is ours and not read again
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
                     KOVRTCP2PTraceArg(1, 1, iGroupId).c_str(),
                     KOVRTCP2PTraceArg(1, 1, iRequestId).c_str());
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
