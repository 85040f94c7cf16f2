// The P2P backend's RTC client: one per host RTC session. The host reaches it through the
// interface adapter (KOVRTCP2PClientTIE.h); the operations live in one file per concern
// (KOVRTCClientP2PImpl<Concern>.cpp).
#pragma once
#include <vector>

#include "KOVBaseUnknown.h"
#include "KOVCollections.h"
#include "KOVIP2PPeer.h"
#include "KOVIRTCGroup.h"
#include "KOVIRTCUser.h"
#include "KOVRTCP2PSessionList.h"
#include "KOVRTCUserStatus.h"
#include "KOVUnicodeString.h"

class KOVRTCP2PEventListener;

class KOVRTCClientP2PImpl : public KOVSysTSBaseUnknown {
 public:
  explicit KOVRTCClientP2PImpl(int sessionId);
  KOVMetaClass* GetMetaObject() const override;
  ~KOVRTCClientP2PImpl() override;

  // The 44 operations of KOVIRTCClientEx, in table order (the adapter forwards each one).
  // A host may call the client again from inside any event an operation raises, even to
  // release it: every operation that raises events or calls the peer holds a reference on the
  // client until it returns, so the last release then takes effect when the outermost call
  // returns.
  /* 1 */ virtual HRESULT Reserved1(const KOVUnicodeString& a);
  /* 2 */ virtual HRESULT Login(const KOVUnicodeString& iFirst, const KOVUnicodeString& iSecond,
                                const KOVUnicodeString& iThird);
  /* 3 */ virtual HRESULT Reserved3();
  /* 4 */ virtual HRESULT Logout();
  /* 5 */ virtual HRESULT ChangeMyStatus(KovRTCUserStatus iStatus,
                                         const KOVUnicodeString& iDescription);
  /* 6 */ virtual HRESULT ResolveAllMatchedUsers(const KOVUnicodeString& iQuery);
  /* 7 */ virtual HRESULT ResolveAllMatchedGroups(const KOVUnicodeString& iQuery);
  /* 8 */ virtual HRESULT RequestGroupContent(const KOVUnicodeString& iGroupId,
                                              const KOVUnicodeString& iRequestId);
  /* 9 */ virtual HRESULT RequestBuddyList();
  /* 10 */ virtual HRESULT AddPrivateGroupInBuddyList(const KOVUnicodeString& iGroupName,
                                                      const KOVUnicodeString& iGroupId);
  /* 11 */ virtual HRESULT AddPublicGroupInBuddyList(const KOVUnicodeString& iGroupName,
                                                     const KOVUnicodeString& iGroupId);
  /* 12 */ virtual HRESULT RemoveGroupFromBuddyList(KOVIRTCGroup* iGroup);
  /* 13 */ virtual HRESULT AddUsersInBuddyListGroup(const KOVListValKOVUnicodeString& iUserNames,
                                                    const KOVListValKOVUnicodeString& iDisplayNames,
                                                    KOVIRTCGroup* iGroup);
  /* 14 */ virtual HRESULT RemoveUsersFromBuddyList(const KOVListPtrKOVIRTCUser& iUsers,
                                                    KOVIRTCGroup* iGroup);
  /* 15 */ virtual HRESULT RenameGroupInBuddyList(KOVIRTCGroup* iGroup,
                                                  const KOVUnicodeString& iNewName);
  /* 16 */ virtual HRESULT RenameUserInBuddyList(KOVIRTCUser* iUser,
                                                 const KOVUnicodeString& iGroupId,
                                                 const KOVUnicodeString& iNewName);
  /* 17 */ virtual HRESULT RequestBuddyListExpanded(const KOVListValKOVUnicodeString& iGroupIds);
  /* 18 */ virtual HRESULT AddUsersInWatchList(const KOVListValKOVUnicodeString& iUserNames,
                                               const KOVListValKOVUnicodeString& iDisplayNames,
                                               const KOVUnicodeString& iWatchListName);
  /* 19 */ virtual HRESULT RemoveWatchList(const KOVUnicodeString& iWatchListName);
  /* 20 */ virtual HRESULT FindSession(int iType, const KOVUnicodeString& iPeerName,
                                       const KOVUnicodeString& iConversationId,
                                       const KOVUnicodeString& iSubject, int iCreate);
  /* 21 */ virtual HRESULT SendMessage(const KOVUnicodeString& iRecipient,
                                       const KOVUnicodeString& iConversationId,
                                       const KOVUnicodeString& iFormat,
                                       const KOVUnicodeString& iText);
  /* 22 */ virtual HRESULT SendData(const KOVUnicodeString& iRecipient,
                                    const KOVUnicodeString& iConversationId,
                                    const KOVUnicodeString& iFormat, const KOVUnicodeString& iType,
                                    const unsigned char* iBytes, int iCount);
  /* 23 */ virtual HRESULT Reserved23(const KOVUnicodeString& a, const KOVUnicodeString& b);
  /* 24 */ virtual HRESULT SendTypedData(const KOVUnicodeString& iRecipient,
                                         const KOVUnicodeString& iConversationId,
                                         const KOVUnicodeString& iService,
                                         const KOVUnicodeString& iFormat,
                                         const unsigned char* iBytes, int iCount);
  /* 25 */ virtual HRESULT Reserved25(const KOVUnicodeString& a);
  /* 26 */ virtual HRESULT Reserved26(const KOVUnicodeString& a);
  /* 27 */ virtual HRESULT Reserved27(const KOVUnicodeString& a, int b);
  /* 28 */ virtual HRESULT Reserved28(const KOVUnicodeString& a, int b);
  /* 29 */ virtual HRESULT CloseSession(int iType, const KOVUnicodeString& iPeerName);
  /* 30 */ virtual HRESULT Reserved30(const KOVUnicodeString& a, const KOVUnicodeString& b,
                                      const KOVUnicodeString& c, int d, int e, unsigned char f);
  /* 31 */ virtual HRESULT Reserved31(const KOVUnicodeString& a);
  /* 32 */ virtual HRESULT Reserved32(const KOVUnicodeString& a);
  /* 33 */ virtual HRESULT Reserved33(const KOVUnicodeString& a);
  /* 34 */ virtual HRESULT Reserved34(const KOVUnicodeString& a);
  /* 35 */ virtual HRESULT RequestArchives(const KOVUnicodeString& iPeerName);
  /* 36 */ virtual HRESULT CleanArchives(const KOVUnicodeString& iPeerName);
  /* 37 */ virtual HRESULT StartCall(int iCallType, KOVUnicodeString iPeerName,
                                     KOVUnicodeString iSessionDescription);
  /* 38 */ virtual HRESULT EndCall(int iCallType, KOVUnicodeString iPeerName);
  /* 39 */ virtual HRESULT AcceptCall(int iCallType, int iAccept, KOVUnicodeString iPeerName);
  /* 40 */ virtual HRESULT SendSDP(const KOVUnicodeString& iPeerName, const KOVUnicodeString& iSDP);
  /* 41 */ virtual HRESULT SendWebRTCIceCandidate(const KOVUnicodeString& iPeerName,
                                                  const KOVUnicodeString& iCandidate,
                                                  int iLineIndex);
  /* 42 */ virtual HRESULT Reserved42(int a);
  /* 43 */ virtual HRESULT Reserved43(int a);
  /* 44 */ virtual HRESULT SetVolumeInfos(int iInput, int iOutput);

  // Called by the listener: records a session another peer opened. 0, or E_FAIL for a type
  // other than 0 (text) and 1 (data).
  HRESULT AddSession(const KOVUnicodeString& name, int type);
  // True when some watch list of this client holds `name`: one hash lookup per watch list.
  bool IsWatched(const KOVUnicodeString& name) const;

  // State shared with the listener, in declaration order. The client runs one call or
  // notification at a time and takes no lock.
  KOVIP2PPeer* peer = nullptr;                 // local peer; one reference, set by Login
  int sessionId;                               // host RTC session carried by every event
  KOVRTCP2PEventListener* listener = nullptr;  // one reference, created by Login
  KOVRTCP2PSessionList openSessions;           // peers with an open conversation session
  KOVHashDico* watchLists = nullptr;           // watch-list name -> KOVSetValKOVUnicodeString*
  int loggedIn = 0;                            // set when the local peer is born

 private:
  // SendMessage's payload buffer, kept between texts of moderate size (see there).
  std::vector<unsigned char> textPayload_;
};
