// The interface adapter: a record of its own that serves KOVIRTCClientEx for one client.
// Every operation goes to the client's operation of the same position, unchanged.
#pragma once
#include "KOVIRTCClientEx.h"
#include "KOVSysTSTIEInternal.h"

// Wraps one client for callers that know only KOVIRTCClientEx. The class adds just two fields, the
// client pointer and a reference count; what an operation changes lives in the client. Since the
// operations are marked override, a signature that drifts from the interface's fails to compile
// instead of silently becoming a separate function. Their order in the operation table comes from
// KOVIRTCClientEx, so moving a declaration here does not move its slot.
class TIEKOVIRTCClientExKOVRTCClientP2PImpl : public KOVIRTCClientEx {
 public:
  // Leaves implementation null and the count at 1. The operations call through implementation, so
  // none may be used until the factory has run Tie_Construct on the new adapter.
  TIEKOVIRTCClientExKOVRTCClientP2PImpl() = default;
  HRESULT QueryInterface(const IID& iid, void** out) override;
  // Hands both the adapter's count and the client to Tie_AddRef; the caller owes one Release for
  // it.
  unsigned long AddRef() override;
  // At the last reference the modeler releases the client and the adapter deletes itself.
  unsigned long Release() override;

  HRESULT Reserved1(const KOVUnicodeString& a) override;
  HRESULT Login(const KOVUnicodeString& iFirst, const KOVUnicodeString& iSecond,
                const KOVUnicodeString& iThird) override;
  HRESULT Reserved3() override;
  HRESULT Logout() override;
  HRESULT ChangeMyStatus(KovRTCUserStatus iStatus, const KOVUnicodeString& iDescription) override;
  HRESULT ResolveAllMatchedUsers(const KOVUnicodeString& iQuery) override;
  HRESULT ResolveAllMatchedGroups(const KOVUnicodeString& iQuery) override;
  HRESULT RequestGroupContent(const KOVUnicodeString& iGroupId,
                              const KOVUnicodeString& iRequestId) override;
  HRESULT RequestBuddyList() override;
  HRESULT AddPrivateGroupInBuddyList(const KOVUnicodeString& iGroupName,
                                     const KOVUnicodeString& iGroupId) override;
  HRESULT AddPublicGroupInBuddyList(const KOVUnicodeString& iGroupName,
                                    const KOVUnicodeString& iGroupId) override;
  HRESULT RemoveGroupFromBuddyList(KOVIRTCGroup* iGroup) override;
  HRESULT AddUsersInBuddyListGroup(const KOVListValKOVUnicodeString& iUserNames,
                                   const KOVListValKOVUnicodeString& iDisplayNames,
                                   KOVIRTCGroup* iGroup) override;
  HRESULT RemoveUsersFromBuddyList(const KOVListPtrKOVIRTCUser& iUsers,
                                   KOVIRTCGroup* iGroup) override;
  HRESULT RenameGroupInBuddyList(KOVIRTCGroup* iGroup, const KOVUnicodeString& iNewName) override;
  HRESULT RenameUserInBuddyList(KOVIRTCUser* iUser, const KOVUnicodeString& iGroupId,
                                const KOVUnicodeString& iNewName) override;
  HRESULT RequestBuddyListExpanded(const KOVListValKOVUnicodeString& iGroupIds) override;
  // The client returns E_FAIL before changing anything when iUserNames is empty or the two lists
  // differ in length, for example 3 user names with 2 display names. Only the number of display
  // names matters there; their text is not read.
  HRESULT AddUsersInWatchList(const KOVListValKOVUnicodeString& iUserNames,
                              const KOVListValKOVUnicodeString& iDisplayNames,
                              const KOVUnicodeString& iWatchListName) override;
  // The client returns S_OK for an unknown name too, but raises the watch-list event only when a
  // set was really removed.
  HRESULT RemoveWatchList(const KOVUnicodeString& iWatchListName) override;
  HRESULT FindSession(int iType, const KOVUnicodeString& iPeerName,
                      const KOVUnicodeString& iConversationId, const KOVUnicodeString& iSubject,
                      int iCreate) override;
  HRESULT SendMessage(const KOVUnicodeString& iRecipient, const KOVUnicodeString& iConversationId,
                      const KOVUnicodeString& iFormat, const KOVUnicodeString& iText) override;
  HRESULT SendData(const KOVUnicodeString& iRecipient, const KOVUnicodeString& iConversationId,
                   const KOVUnicodeString& iFormat, const KOVUnicodeString& iType,
                   const unsigned char* iBytes, int iCount) override;
  // The number in a reserved name is its place among the operations, counting from Reserved1 and
  // leaving out the reference-counting ones: SendData is the 22nd, this one the 23rd,
  // SendTypedData the 24th.
  HRESULT Reserved23(const KOVUnicodeString& a, const KOVUnicodeString& b) override;
  HRESULT SendTypedData(const KOVUnicodeString& iRecipient, const KOVUnicodeString& iConversationId,
                        const KOVUnicodeString& iService, const KOVUnicodeString& iFormat,
                        const unsigned char* iBytes, int iCount) override;
  HRESULT Reserved25(const KOVUnicodeString& a) override;
  HRESULT Reserved26(const KOVUnicodeString& a) override;
  HRESULT Reserved27(const KOVUnicodeString& a, int b) override;
  HRESULT Reserved28(const KOVUnicodeString& a, int b) override;
  HRESULT CloseSession(int iType, const KOVUnicodeString& iPeerName) override;
  HRESULT Reserved30(const KOVUnicodeString& a, const KOVUnicodeString& b,
                     const KOVUnicodeString& c, int d, int e, unsigned char f) override;
  HRESULT Reserved31(const KOVUnicodeString& a) override;
  HRESULT Reserved32(const KOVUnicodeString& a) override;
  HRESULT Reserved33(const KOVUnicodeString& a) override;
  HRESULT Reserved34(const KOVUnicodeString& a) override;
  HRESULT RequestArchives(const KOVUnicodeString& iPeerName) override;
  HRESULT CleanArchives(const KOVUnicodeString& iPeerName) override;
  // The strings of the three call operations are taken by value, unlike those of the other
  // operations. By value and by const reference are different signatures, so changing them here
  // alone would break the override.
  HRESULT StartCall(int iCallType, KOVUnicodeString iPeerName,
                    KOVUnicodeString iSessionDescription) override;
  HRESULT EndCall(int iCallType, KOVUnicodeString iPeerName) override;
  HRESULT AcceptCall(int iCallType, int iAccept, KOVUnicodeString iPeerName) override;
  HRESULT SendSDP(const KOVUnicodeString& iPeerName, const KOVUnicodeString& iSDP) override;
  HRESULT SendWebRTCIceCandidate(const KOVUnicodeString& iPeerName,
                                 const KOVUnicodeString& iCandidate, int iLineIndex) override;
  HRESULT Reserved42(int a) override;
  HRESULT Reserved43(int a) override;
  HRESULT SetVolumeInfos(int iInput, int iOutput) override;

  // Clears the implementation field; the client's reference is Tie_Release's business.
  ~TIEKOVIRTCClientExKOVRTCClientP2PImpl() override;
  KOVMetaClass* GetMetaObject() override;

  // Fields after the operation table, in order.
  KOVSysTSBaseUnknown* implementation = nullptr;
  // Starts at 1 for the creator's reference. Tie_AddRef and Tie_Release work on this field, and
  // the adapter's own code changes it nowhere else.
  long referenceCount = 1;
};
