// Watch lists: named sets of user names whose presence is followed outside the buddy list.
// They live in this client's memory only; the client owns the dictionary and every set.
#include "KOVRTCClientP2PImpl.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PEvents.h"
#include "KOVRTCP2PKeepAlive.h"
#include "KOVRTCP2PTraceText.h"
#include "KOVRTCTrace.h"

namespace {
const char kAddUsers[] = "KOVRTCClientP2PImpl::AddUsersInWatchList";
// Only the number of buckets: the walk over the values does not depend on it.
constexpr int kWatchListBuckets = 10;
}  // namespace

HRESULT KOVRTCClientP2PImpl::AddUsersInWatchList(const KOVListValKOVUnicodeString& iUserNames,
                                                 const KOVListValKOVUnicodeString& iDisplayNames,
                                                 const KOVUnicodeString& iWatchListName) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTracedMethod method(1, kAddUsers);
  // Every check comes before the first change, so a refused request changes nothing.
  if (iUserNames.Size() == 0 || !KOVRTCP2PDirectory::GetDirectory() ||
      iDisplayNames.Size() != iUserNames.Size()) {
    method.ExitHR(1, kAddUsers, __LINE__, E_FAIL);
    return E_FAIL;
  }
  for (int i = 1; i <= iUserNames.Size(); ++i) {
    const KOVUnicodeString& userName = iUserNames[i];
    if (!watchLists) watchLists = new KOVHashDico(kWatchListBuckets);
    if (auto* set = static_cast<KOVSetValKOVUnicodeString*>(watchLists->Locate(iWatchListName))) {
      set->Add(userName);
    } else {
      set = new KOVSetValKOVUnicodeString;
      set->Add(userName);
      watchLists->Insert(iWatchListName, set);
    }
    // Reported for every name, also one the set already held; a user that cannot be made
    // is reported as null (MakeUser leaves it null on failure).
    KOVIRTCUser* user = nullptr;
    KOVRTCP2PDirectory::MakeUser(userName, user);
    RaiseWatchListUserEvent(sessionId, user, userName, iWatchListName);
    if (user) user->Release();
  }
  return S_OK;
}

HRESULT KOVRTCClientP2PImpl::RemoveWatchList(const KOVUnicodeString& iWatchListName) {
  KOVRTCP2PKeepAlive<KOVRTCClientP2PImpl> self(this);
  KOVRTCTrace::Trace(1, 1, "KOVRTCClientP2PImpl::RemoveWatchList(%s)",
                     KOVRTCP2PTraceArg(1, 1, iWatchListName).c_str());
  if (!watchLists) return S_OK;
  auto* set = static_cast<KOVSetValKOVUnicodeString*>(watchLists->Remove(iWatchListName));
  if (!set) return S_OK;
  delete set;
  if (watchLists->Size() == 0) {
    delete watchLists;
    watchLists = nullptr;
  }
  RaiseWatchListEvent(sessionId, iWatchListName);
  return S_OK;
}
