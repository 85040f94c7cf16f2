// The extended RTC client interface: the 44 operations a backend answers, in table order.
// Operations named Reserved<N> are positions this host defines no behaviour for; backends
// answer them with a fixed result.
#pragma once
#include "KOVBaseUnknown.h"
#include "KOVCollections.h"
#include "KOVIRTCGroup.h"
#include "KOVIRTCUser.h"
#include "KOVMetaClass.h"
#include "KOVRTCInterfaces_export.h"
#include "KOVRTCUserStatus.h"
#include "KOVUnicodeString.h"

// {045A0DAB-135B-42CC-B939-F3996532AC59}
constexpr IID IID_KOVIRTCClientEx = {
    0x045A0DAB, 0x135B, 0x42CC, {0xB9, 0x39, 0xF3, 0x99, 0x65, 0x32, 0xAC, 0x59}};

// Declares what a host can ask of an RTC backend: signing in and out, status, lookups, buddy and
// watch lists, sessions and messages, archives, and call signalling. The numbered operations all
// return an HRESULT and have no output parameters, so a request such as RequestBuddyList cannot
// hand its data back through the call itself. They are pure virtual, so a concrete backend has to
// override the reserved ones too. The declaration order sets the table positions: inserting,
// removing or moving an operation shifts those after it and breaks callers built against the old
// order. StartCall, EndCall and AcceptCall take strings by value, and overrides must match that.
class KOVRTCINTERFACES_EXPORT KOVIRTCClientEx : public IUnknown {
 public:
  /* 1 */ virtual HRESULT Reserved1(const KOVUnicodeString& a) = 0;
  /* 2 */ virtual HRESULT Login(const KOVUnicodeString& iFirst, const KOVUnicodeString& iSecond,
                                const KOVUnicodeString& iThird) = 0;
  /* 3 */ virtual HRESULT Reserved3() = 0;
  /* 4 */ virtual HRESULT Logout() = 0;
  /* 5 */ virtual HRESULT ChangeMyStatus(KovRTCUserStatus iStatus,
                                         const KOVUnicodeString& iDescription) = 0;
  /* 6 */ virtual HRESULT ResolveAllMatchedUsers(const KOVUnicodeString& iQuery) = 0;
  /* 7 */ virtual HRESULT ResolveAllMatchedGroups(const KOVUnicodeString& iQuery) = 0;
  /* 8 */ virtual HRESULT RequestGroupContent(const KOVUnicodeString& iGroupId,
                                              const KOVUnicodeString& iRequestId) = 0;
  /* 9 */ virtual HRESULT RequestBuddyList() = 0;
  /* 10 */ virtual HRESULT AddPrivateGroupInBuddyList(const KOVUnicodeString& iGroupName,
                                                      const KOVUnicodeString& iGroupId) = 0;
  /* 11 */ virtual HRESULT AddPublicGroupInBuddyList(const KOVUnicodeString& iGroupName,
                                                     const KOVUnicodeString& iGroupId) = 0;
  /* 12 */ virtual HRESULT RemoveGroupFromBuddyList(KOVIRTCGroup* iGroup) = 0;
  /* 13 */ virtual HRESULT AddUsersInBuddyListGroup(const KOVListValKOVUnicodeString& iUserNames,
                                                    const KOVListValKOVUnicodeString& iDisplayNames,
                                                    KOVIRTCGroup* iGroup) = 0;
  /* 14 */ virtual HRESULT RemoveUsersFromBuddyList(const KOVListPtrKOVIRTCUser& iUsers,
                                                    KOVIRTCGroup* iGroup) = 0;
  /* 15 */ virtual HRESULT RenameGroupInBuddyList(KOVIRTCGroup* iGroup,
                                                  const KOVUnicodeString& iNewName) = 0;
  /* 16 */ virtual HRESULT RenameUserInBuddyList(KOVIRTCUser* iUser,
                                                 const KOVUnicodeString& iGroupId,
                                                 const KOVUnicodeString& iNewName) = 0;
  /* 17 */ virtual HRESULT RequestBuddyListExpanded(
      const KOVListValKOVUnicodeString& iGroupIds) = 0;
  /* 18 */ virtual HRESULT AddUsersInWatchList(const KOVListValKOVUnicodeString& iUserNames,
                                               const KOVListValKOVUnicodeString& iDisplayNames,
                                               const KOVUnicodeString& iWatchListName) = 0;
  /* 19 */ virtual HRESULT RemoveWatchList(const KOVUnicodeString& iWatchListName) = 0;
  /* 20 */ virtual HRESULT FindSession(int iType, const KOVUnicodeString& iPeerName,
                                       const KOVUnicodeString& iConversationId,
                                       const KOVUnicodeString& iSubject, int iCreate) = 0;
  /* 21 */ virtual HRESULT SendMessage(const KOVUnicodeString& iRecipient,
                                       const KOVUnicodeString& iConversationId,
                                       const KOVUnicodeString& iFormat,
                                       const KOVUnicodeString& iText) = 0;
  /* 22 */ virtual HRESULT SendData(const KOVUnicodeString& iRecipient,
                                    const KOVUnicodeString& iConversationId,
                                    const KOVUnicodeString& iFormat, const KOVUnicodeString& iType,
                                    const unsigned char* iBytes, int iCount) = 0;
  /* 23 */ virtual HRESULT Reserved23(const KOVUnicodeString& a, const KOVUnicodeString& b) = 0;
  /* 24 */ virtual HRESULT SendTypedData(const KOVUnicodeString& iRecipient,
                                         const KOVUnicodeString& iConversationId,
                                         const KOVUnicodeString& iService,
                                         const KOVUnicodeString& iFormat,
                                         const unsigned char* iBytes, int iCount) = 0;
  /* 25 */ virtual HRESULT Reserved25(const KOVUnicodeString& a) = 0;
  /* 26 */ virtual HRESULT Reserved26(const KOVUnicodeString& a) = 0;
  /* 27 */ virtual HRESULT Reserved27(const KOVUnicodeString& a, int b) = 0;
  /* 28 */ virtual HRESULT Reserved28(const KOVUnicodeString& a, int b) = 0;
  /* 29 */ virtual HRESULT CloseSession(int iType, const KOVUnicodeString& iPeerName) = 0;
  /* 30 */ virtual HRESULT Reserved30(const KOVUnicodeString& a, const KOVUnicodeString& b,
                                      const KOVUnicodeString& c, int d, int e, unsigned char f) = 0;
  /* 31 */ virtual HRESULT Reserved31(const KOVUnicodeString& a) = 0;
  /* 32 */ virtual HRESULT Reserved32(const KOVUnicodeString& a) = 0;
  /* 33 */ virtual HRESULT Reserved33(const KOVUnicodeString& a) = 0;
  /* 34 */ virtual HRESULT Reserved34(const KOVUnicodeString& a) = 0;
  /* 35 */ virtual HRESULT RequestArchives(const KOVUnicodeString& iPeerName) = 0;
  /* 36 */ virtual HRESULT CleanArchives(const KOVUnicodeString& iPeerName) = 0;
  /* 37 */ virtual HRESULT StartCall(int iCallType, KOVUnicodeString iPeerName,
                                     KOVUnicodeString iSessionDescription) = 0;
  /* 38 */ virtual HRESULT EndCall(int iCallType, KOVUnicodeString iPeerName) = 0;
  /* 39 */ virtual HRESULT AcceptCall(int iCallType, int iAccept, KOVUnicodeString iPeerName) = 0;
  /* 40 */ virtual HRESULT SendSDP(const KOVUnicodeString& iPeerName,
                                   const KOVUnicodeString& iSDP) = 0;
  /* 41 */ virtual HRESULT SendWebRTCIceCandidate(const KOVUnicodeString& iPeerName,
                                                  const KOVUnicodeString& iCandidate,
                                                  int iLineIndex) = 0;
  /* 42 */ virtual HRESULT Reserved42(int a) = 0;
  /* 43 */ virtual HRESULT Reserved43(int a) = 0;
  /* 44 */ virtual HRESULT SetVolumeInfos(int iInput, int iOutput) = 0;

  // Virtual, so deleting a backend through this interface runs the backend's own destructor. The
  // destructor and GetMetaObject stand below the 44 numbered operations and so leave their
  // positions alone; a new virtual function placed above them would push the numbered ones along.
  // GetMetaObject is pure as well, so a backend that lacks it stays abstract and cannot be
  // created.
  virtual ~KOVIRTCClientEx() = default;
  // The interface's meta-class.
  virtual KOVMetaClass* GetMetaObject() = 0;
};
