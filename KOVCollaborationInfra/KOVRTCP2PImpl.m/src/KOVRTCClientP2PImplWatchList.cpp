// Watch lists: named sets of user names whose presence is followed.
#include "KOVRTCClientP2PImpl.h"

// Will add the names to the watch list, creating it on first use.
HRESULT KOVRTCClientP2PImpl::AddUsersInWatchList(const KOVListValKOVUnicodeString&,
                                                 const KOVListValKOVUnicodeString&,
                                                 const KOVUnicodeString&) {
  return E_NOTIMPL;
}
// Will remove a whole watch list.
HRESULT KOVRTCClientP2PImpl::RemoveWatchList(const KOVUnicodeString&) { return E_NOTIMPL; }
