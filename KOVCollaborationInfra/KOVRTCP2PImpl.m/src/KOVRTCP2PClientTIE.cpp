/*
 * Connects the KOVIRTCClientEx interface to one KOVRTCClientP2PImpl. The extern "C" function
 * creates an adapter and hands its implementation field to Tie_Construct together with the client.
 * After that, each interface operation casts the field back to the client class, calls the
 * operation of the same name with the arguments in the same order, and returns the client's
 * HRESULT untouched. Reference counting and interface queries go to KOVSysTSTIEInternal instead.
 * The forwarders check nothing and raise no event themselves, so a change in behaviour is made in
 * the client.
 */
#include "KOVRTCP2PClientTIE.h"

#include "KOVRTCClientP2PImpl.h"
#include "KOVRTCP2PExports.h"

namespace {
// A static_cast is not checked at run time, so implementation must point to a KOVRTCClientP2PImpl.
// Null stays null through the cast, and no operation may be called on it.
KOVRTCClientP2PImpl* Client(KOVSysTSBaseUnknown* implementation) {
  return static_cast<KOVRTCClientP2PImpl*>(implementation);
}
}  // namespace

extern "C" KOVIRTCClientEx* KOVSysTSCreateKOVIRTCClientExKOVRTCClientP2PImpl(
    KOVSysTSBaseUnknown* iClient) {
  // Tie_Construct is not given referenceCount, so the adapter is returned with the count of 1 set
  // by its field initializer. That reference is the caller's, to be ended with Release.
  auto* tie = new TIEKOVIRTCClientExKOVRTCClientP2PImpl;
  KOVSysTSTIEInternal::Tie_Construct(iClient, KOVRTCClientP2PImplMetaClass(),
                                     CreateTIEKOVIRTCClientExKOVRTCClientP2PImpl,
                                     tie->implementation);
  return tie;
}

TIEKOVIRTCClientExKOVRTCClientP2PImpl::~TIEKOVIRTCClientExKOVRTCClientP2PImpl() {
  implementation = nullptr;
}

KOVMetaClass* TIEKOVIRTCClientExKOVRTCClientP2PImpl::GetMetaObject() {
  // This is the metaclass of the interface, whereas Tie_Construct is given the metaclass of the
  // client.
  return KOVIRTCClientExMetaClass();
}

HRESULT TIEKOVIRTCClientExKOVRTCClientP2PImpl::QueryInterface(const IID& iid, void** out) {
  // The adapter does not pass its own address: the query is answered starting from the client.
  return KOVSysTSTIEInternal::Tie_Query(implementation, iid, out);
}

unsigned long TIEKOVIRTCClientExKOVRTCClientP2PImpl::AddRef() {
  return KOVSysTSTIEInternal::Tie_AddRef(referenceCount, implementation);
}

unsigned long TIEKOVIRTCClientExKOVRTCClientP2PImpl::Release() {
  // Starts at 0 so that the adapter survives unless Tie_Release sets it. The result is kept in a
  // local because referenceCount is gone after `delete this`, and no member may be touched from
  // then on.
  unsigned char destroy = 0;
  unsigned long result = KOVSysTSTIEInternal::Tie_Release(referenceCount, implementation, destroy);
  if (destroy) delete this;
  return result;
}

using TIE = TIEKOVIRTCClientExKOVRTCClientP2PImpl;
using S = const KOVUnicodeString&;

HRESULT TIE::Reserved1(S a) { return Client(implementation)->Reserved1(a); }
HRESULT TIE::Login(S a, S b, S c) { return Client(implementation)->Login(a, b, c); }
HRESULT TIE::Reserved3() { return Client(implementation)->Reserved3(); }
HRESULT TIE::Logout() { return Client(implementation)->Logout(); }
HRESULT TIE::ChangeMyStatus(KovRTCUserStatus s, S d) {
  return Client(implementation)->ChangeMyStatus(s, d);
}
HRESULT TIE::ResolveAllMatchedUsers(S q) {
  return Client(implementation)->ResolveAllMatchedUsers(q);
}
HRESULT TIE::ResolveAllMatchedGroups(S q) {
  return Client(implementation)->ResolveAllMatchedGroups(q);
}
HRESULT TIE::RequestGroupContent(S g, S r) {
  return Client(implementation)->RequestGroupContent(g, r);
}
HRESULT TIE::RequestBuddyList() { return Client(implementation)->RequestBuddyList(); }
HRESULT TIE::AddPrivateGroupInBuddyList(S n, S i) {
  // Name first, identifier second, as for public groups; both are strings, so a swap would still
  // compile.
  return Client(implementation)->AddPrivateGroupInBuddyList(n, i);
}
HRESULT TIE::AddPublicGroupInBuddyList(S n, S i) {
  return Client(implementation)->AddPublicGroupInBuddyList(n, i);
}
HRESULT TIE::RemoveGroupFromBuddyList(KOVIRTCGroup* g) {
  return Client(implementation)->RemoveGroupFromBuddyList(g);
}
HRESULT TIE::AddUsersInBuddyListGroup(const KOVListValKOVUnicodeString& u,
                                      const KOVListValKOVUnicodeString& d, KOVIRTCGroup* g) {
  return Client(implementation)->AddUsersInBuddyListGroup(u, d, g);
}
HRESULT TIE::RemoveUsersFromBuddyList(const KOVListPtrKOVIRTCUser& u, KOVIRTCGroup* g) {
  return Client(implementation)->RemoveUsersFromBuddyList(u, g);
}
HRESULT TIE::RenameGroupInBuddyList(KOVIRTCGroup* g, S n) {
  return Client(implementation)->RenameGroupInBuddyList(g, n);
}
HRESULT TIE::RenameUserInBuddyList(KOVIRTCUser* u, S g, S n) {
  // The group is given by identifier here, not by pointer as in RenameGroupInBuddyList.
  return Client(implementation)->RenameUserInBuddyList(u, g, n);
}
HRESULT TIE::RequestBuddyListExpanded(const KOVListValKOVUnicodeString& g) {
  return Client(implementation)->RequestBuddyListExpanded(g);
}
HRESULT TIE::AddUsersInWatchList(const KOVListValKOVUnicodeString& u,
                                 const KOVListValKOVUnicodeString& d, S w) {
  return Client(implementation)->AddUsersInWatchList(u, d, w);
}
HRESULT TIE::RemoveWatchList(S w) { return Client(implementation)->RemoveWatchList(w); }
HRESULT TIE::FindSession(int t, S p, S c, S s, int create) {
  return Client(implementation)->FindSession(t, p, c, s, create);
}
HRESULT TIE::SendMessage(S r, S c, S f, S t) {
  return Client(implementation)->SendMessage(r, c, f, t);
}
HRESULT TIE::SendData(S r, S c, S f, S t, const unsigned char* b, int n) {
  // The bytes are not copied here: pointer and count go through as given, so the caller's buffer
  // must stay valid during the call.
  return Client(implementation)->SendData(r, c, f, t, b, n);
}
HRESULT TIE::Reserved23(S a, S b) { return Client(implementation)->Reserved23(a, b); }
HRESULT TIE::SendTypedData(S r, S c, S s, S f, const unsigned char* b, int n) {
  // The service comes third and the format fourth, while SendData has the format third. All four
  // are strings, so the compiler would not notice a mix-up.
  return Client(implementation)->SendTypedData(r, c, s, f, b, n);
}
HRESULT TIE::Reserved25(S a) { return Client(implementation)->Reserved25(a); }
HRESULT TIE::Reserved26(S a) { return Client(implementation)->Reserved26(a); }
HRESULT TIE::Reserved27(S a, int b) { return Client(implementation)->Reserved27(a, b); }
HRESULT TIE::Reserved28(S a, int b) { return Client(implementation)->Reserved28(a, b); }
HRESULT TIE::CloseSession(int t, S p) { return Client(implementation)->CloseSession(t, p); }
HRESULT TIE::Reserved30(S a, S b, S c, int d, int e, unsigned char f) {
  return Client(implementation)->Reserved30(a, b, c, d, e, f);
}
HRESULT TIE::Reserved31(S a) { return Client(implementation)->Reserved31(a); }
HRESULT TIE::Reserved32(S a) { return Client(implementation)->Reserved32(a); }
HRESULT TIE::Reserved33(S a) { return Client(implementation)->Reserved33(a); }
HRESULT TIE::Reserved34(S a) { return Client(implementation)->Reserved34(a); }
HRESULT TIE::RequestArchives(S p) { return Client(implementation)->RequestArchives(p); }
HRESULT TIE::CleanArchives(S p) { return Client(implementation)->CleanArchives(p); }
// The strings taken by value reach the client as copies of the caller's own.
HRESULT TIE::StartCall(int t, KOVUnicodeString p, KOVUnicodeString d) {
  return Client(implementation)->StartCall(t, p, d);
}
HRESULT TIE::EndCall(int t, KOVUnicodeString p) { return Client(implementation)->EndCall(t, p); }
HRESULT TIE::AcceptCall(int t, int a, KOVUnicodeString p) {
  return Client(implementation)->AcceptCall(t, a, p);
}
HRESULT TIE::SendSDP(S p, S s) { return Client(implementation)->SendSDP(p, s); }
HRESULT TIE::SendWebRTCIceCandidate(S p, S c, int i) {
  return Client(implementation)->SendWebRTCIceCandidate(p, c, i);
}
HRESULT TIE::Reserved42(int a) { return Client(implementation)->Reserved42(a); }
HRESULT TIE::Reserved43(int a) { return Client(implementation)->Reserved43(a); }
HRESULT TIE::SetVolumeInfos(int i, int o) { return Client(implementation)->SetVolumeInfos(i, o); }
