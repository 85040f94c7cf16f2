// The component shell: creation, the interface adapter, the fixed answers of the operations
// this backend does not carry, destruction, meta-classes.
#include <gtest/gtest.h>

#include <functional>

#include "FakePeer.h"
#include "KOVComponentDictionary.h"
#include "KOVFatalError.h"
#include "KOVIP2PPeer.h"
#include "KOVRTCP2PExports.h"
#include "KOVRTCUserImpl.h"
#include "ModuleFixture.h"

namespace {
using Op = std::function<HRESULT(KOVIRTCClientEx*)>;
// `position` and `name` only label a failure through SCOPED_TRACE; `call` and `expected` are what
// is tested. The answer is compared exactly, so S_OK and E_NOTIMPL are not interchangeable.
struct FixedAnswer {
  int position;
  const char* name;
  Op call;
  HRESULT expected;
};

const KOVUnicodeString kText("x");
const unsigned char kBytes[] = {1, 2, 3};

// Every operation whose answer does not depend on state: the unnamed positions, the calls
// and the archives.
std::vector<FixedAnswer> FixedAnswers() {
  // The same rows run before login, while logged in and after logout, so a row belongs here only
  // if its answer is the same in all three and the call leaves no event, peer call, session or
  // watch list behind. The Reserved positions do not share one answer: 31 and 32 succeed while 33
  // and 34 report E_NOTIMPL.
  return {
      {1, "Reserved1", [](KOVIRTCClientEx* c) { return c->Reserved1(kText); }, S_OK},
      {3, "Reserved3", [](KOVIRTCClientEx* c) { return c->Reserved3(); }, S_OK},
      {23, "Reserved23", [](KOVIRTCClientEx* c) { return c->Reserved23(kText, kText); }, E_NOTIMPL},
      {25, "Reserved25", [](KOVIRTCClientEx* c) { return c->Reserved25(kText); }, E_NOTIMPL},
      {26, "Reserved26", [](KOVIRTCClientEx* c) { return c->Reserved26(kText); }, E_NOTIMPL},
      {27, "Reserved27", [](KOVIRTCClientEx* c) { return c->Reserved27(kText, 1); }, E_NOTIMPL},
      {28, "Reserved28", [](KOVIRTCClientEx* c) { return c->Reserved28(kText, 1); }, E_NOTIMPL},
      {30, "Reserved30",
       [](KOVIRTCClientEx* c) { return c->Reserved30(kText, kText, kText, 1, 2, 1); }, S_OK},
      {31, "Reserved31", [](KOVIRTCClientEx* c) { return c->Reserved31(kText); }, S_OK},
      {32, "Reserved32", [](KOVIRTCClientEx* c) { return c->Reserved32(kText); }, S_OK},
      {33, "Reserved33", [](KOVIRTCClientEx* c) { return c->Reserved33(kText); }, E_NOTIMPL},
      {34, "Reserved34", [](KOVIRTCClientEx* c) { return c->Reserved34(kText); }, E_NOTIMPL},
      {35, "RequestArchives", [](KOVIRTCClientEx* c) { return c->RequestArchives(kText); },
       E_NOTIMPL},
      {36, "CleanArchives", [](KOVIRTCClientEx* c) { return c->CleanArchives(kText); }, E_NOTIMPL},
      {37, "StartCall", [](KOVIRTCClientEx* c) { return c->StartCall(1, kText, kText); },
       E_NOTIMPL},
      {38, "EndCall", [](KOVIRTCClientEx* c) { return c->EndCall(1, kText); }, E_NOTIMPL},
      {39, "AcceptCall", [](KOVIRTCClientEx* c) { return c->AcceptCall(1, 1, kText); }, E_NOTIMPL},
      {40, "SendSDP", [](KOVIRTCClientEx* c) { return c->SendSDP(kText, kText); }, E_NOTIMPL},
      {41, "SendWebRTCIceCandidate",
       [](KOVIRTCClientEx* c) { return c->SendWebRTCIceCandidate(kText, kText, 0); }, E_NOTIMPL},
      {42, "Reserved42", [](KOVIRTCClientEx* c) { return c->Reserved42(1); }, S_OK},
      {43, "Reserved43", [](KOVIRTCClientEx* c) { return c->Reserved43(1); }, S_OK},
      {44, "SetVolumeInfos", [](KOVIRTCClientEx* c) { return c->SetVolumeInfos(1, 2); }, S_OK},
  };
}

class ShellTest : public ModuleTest {};

// Takes one client through three states in turn and runs the whole table in each, checking after
// every pass that the calls left no mark.
TEST_F(ShellTest, FixedAnswersHoldInEveryStateAndChangeNothing) {
  auto* peer = new FakePeer("me");
  KOVIP2PPeerFactory::SetLocalPeer(peer);
  KOVRTCClientP2PImpl* client = NewClient(3);
  KOVIRTCClientEx* adapter = NewAdapter(client);
  // The order of the states matters, because each pass goes on from where the one before left the
  // client: the logout pass needs the login of the second pass.
  for (const char* state : {"before login", "logged in", "after logout"}) {
    if (std::string(state) == "logged in") {
      ASSERT_EQ(adapter->Login(kText, kText, kText), S_OK);
      // The Login event is expected once the peer's own birth, published under its own name "me",
      // has reached the client. The list holds nothing else because the first pass cleared the
      // recorder before its calls.
      peer->PublishBirth("me");
      ASSERT_EQ(events.Names(), std::vector<std::string>{"Login"});
    } else if (std::string(state) == "after logout") {
      ASSERT_EQ(adapter->Logout(), S_OK);
    }
    // Cleared and counted after the state change, so that the events and peer calls of Login or
    // Logout themselves are not charged to the fixed operations.
    events.Clear();
    const size_t peerCalls = peer->calls.size();
    for (const FixedAnswer& op : FixedAnswers()) {
      SCOPED_TRACE(std::string(state) + ": " + std::to_string(op.position) + " " + op.name);
      EXPECT_EQ(op.call(adapter), op.expected);
    }
    EXPECT_TRUE(events.Events().empty());
    EXPECT_EQ(peer->calls.size(), peerCalls);
    EXPECT_EQ(client->openSessions.Size(), 0);
    EXPECT_EQ(client->watchLists, nullptr);
  }
  adapter->Release();
  client->Release();
  peer->Release();
}

// Checks the traces as well as the answers: an unimplemented call must still leave its Enter line
// and an ExitHR line with the failure code, and a successful one a plain Enter and Exit pair.
TEST_F(ShellTest, CallOperationsEndTheirTracedMethodWithNotImplemented) {
  KOVRTCClientP2PImpl* client = NewClient(1);
  KOVIRTCClientEx* adapter = NewAdapter(client);
  KOVUnicodeString peerName("bob"), description("v=0");
  EXPECT_EQ(adapter->StartCall(1, peerName, description), E_NOTIMPL);
  EXPECT_EQ(adapter->AcceptCall(1, 1, peerName), E_NOTIMPL);
  for (const char* name : {"StartCall", "AcceptCall"}) {
    std::string method = std::string("KOVRTCClientP2PImpl::") + name;
    EXPECT_TRUE(traces.Contains("Enter " + method)) << name;
    bool exited = false;
    for (const auto& line : traces.Lines()) {
      // rfind with position 0 is a starts-with test. The number after "line " is left open, so
      // moving code in the client does not break the test; 0x80004001 is the value of E_NOTIMPL.
      if (line.text.rfind("ExitHR " + method + " line ", 0) == 0 &&
          line.text.find("hr 0x80004001") != std::string::npos) {
        exited = true;
      }
    }
    EXPECT_TRUE(exited) << name;
  }
  // The comparison below is with the complete list of traces, so the lines of the two calls above
  // have to go first.
  traces.Clear();
  EXPECT_EQ(adapter->SetVolumeInfos(0, 0), S_OK);
  EXPECT_EQ(traces.Texts(), (std::vector<std::string>{"Enter KOVRTCClientP2PImpl::SetVolumeInfos",
                                                      "Exit KOVRTCClientP2PImpl::SetVolumeInfos"}));
  adapter->Release();
  client->Release();
}

// Keeps two clients alive at once and interleaves their calls, so an identifier held in shared
// state would show up as a wrong number. The three events must come as 7, 8, 8, in the order of
// the calls; no login is needed for them.
TEST_F(ShellTest, EventsCarryTheSessionIdentifierOfTheirClient) {
  KOVRTCClientP2PImpl* seven = NewClient(7);
  KOVRTCClientP2PImpl* eight = NewClient(8);
  KOVIRTCClientEx* a7 = NewAdapter(seven);
  KOVIRTCClientEx* a8 = NewAdapter(eight);
  a7->RequestBuddyListExpanded(KOVListValKOVUnicodeString());
  a8->RequestBuddyListExpanded(KOVListValKOVUnicodeString());
  a8->ResolveAllMatchedGroups(KOVUnicodeString("q"));
  ASSERT_EQ(events.Events().size(), 3u);
  EXPECT_EQ(events.Events()[0].sessionId, 7);
  EXPECT_EQ(events.Events()[1].sessionId, 8);
  EXPECT_EQ(events.Events()[2].sessionId, 8);
  a7->Release();
  a8->Release();
  seven->Release();
  eight->Release();
}

// Follows two separate counts. The client goes from 1 to 2 when the adapter is made and back to 1
// when the creator lets go, leaving the adapter as its only owner. The adapter's own count goes 1,
// 2, 1, 0, and only that last step may destroy the client, which is seen through the trace of its
// destructor.
TEST_F(ShellTest, AdapterIsFreedOnlyWhenItsLastReferenceGoes) {
  KOVRTCClientP2PImpl* client = NewClient(5);
  EXPECT_EQ(client->RefCount(), 1u);
  KOVIRTCClientEx* adapter = NewAdapter(client);
  EXPECT_EQ(client->RefCount(), 2u);  // the adapter's own reference
  client->Release();                  // the creator's reference
  EXPECT_EQ(adapter->AddRef(), 2u);
  EXPECT_EQ(adapter->Release(), 1u);
  // Still bound: operations reach the client, which is still alive.
  EXPECT_FALSE(traces.Contains("Enter KOVRTCClientP2PImpl::~KOVRTCClientP2PImpl"));
  EXPECT_EQ(adapter->RequestBuddyListExpanded(KOVListValKOVUnicodeString()), S_OK);
  ASSERT_EQ(events.Events().size(), 1u);
  EXPECT_EQ(events.Events()[0].sessionId, 5);
  // At 0 the adapter gives back the last reference to the client, so neither pointer may be used
  // after this line.
  EXPECT_EQ(adapter->Release(), 0u);
  EXPECT_TRUE(traces.Contains("Enter KOVRTCClientP2PImpl::~KOVRTCClientP2PImpl"));
}

// The two objects describe themselves differently: the adapter as an interface with an IID and no
// base, the client as an implementation with a base and no IID.
TEST_F(ShellTest, AdapterAnswersTheInterfaceMetaClassAndQueriesTheClient) {
  KOVRTCClientP2PImpl* client = NewClient(5);
  KOVIRTCClientEx* adapter = NewAdapter(client);
  KOVMetaClass* meta = adapter->GetMetaObject();
  EXPECT_STREQ(meta->GetClassName(), "KOVIRTCClientEx");
  EXPECT_EQ(meta->GetKind(), KOVTypeOfClassInterface);
  ASSERT_NE(meta->GetIID(), nullptr);
  EXPECT_TRUE(*meta->GetIID() == IID_KOVIRTCClientEx);
  EXPECT_EQ(meta->GetBase(), nullptr);

  KOVMetaClass* clientMeta = client->GetMetaObject();
  EXPECT_STREQ(clientMeta->GetClassName(), "KOVRTCClientP2PImpl");
  EXPECT_EQ(clientMeta->GetKind(), KOVTypeOfClassImplementation);
  EXPECT_EQ(clientMeta->GetIID(), nullptr);
  EXPECT_EQ(clientMeta->GetBase(), KOVSysTSBaseUnknown::MetaObject());
  EXPECT_EQ(KOVRTCClientP2PImplMetaClass(), clientMeta);

  // A query for IUnknown through the adapter yields the client's pointer, not the adapter's. The
  // cast to IUnknown* matters because `out` is a bare void* and must equal the address of exactly
  // that base; the Release below returns the reference the query added.
  void* out = nullptr;
  ASSERT_EQ(adapter->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<IUnknown*>(client));
  static_cast<IUnknown*>(out)->Release();
  adapter->Release();
  client->Release();
}

// Creating and destroying a client must not involve the peer at all; only Login does that.
TEST_F(ShellTest, ClientThatNeverLoggedInIsDestroyedWithoutTouchingTheCore) {
  auto* peer = new FakePeer("me");
  KOVIP2PPeerFactory::SetLocalPeer(peer);
  // Read after the peer is installed, so that any effect of the factory on the count is already
  // part of the baseline.
  const unsigned long refs = peer->refs;
  KOVRTCClientP2PImpl* client = NewClient(1);
  KOVIRTCClientEx* adapter = NewAdapter(client);
  client->Release();
  adapter->Release();
  EXPECT_TRUE(peer->calls.empty());
  EXPECT_EQ(peer->refs, refs);
  // The factory must stop pointing at the peer before the test drops its own reference.
  KOVIP2PPeerFactory::SetLocalPeer(nullptr);
  peer->Release();
}

// Logs in first, so that the client holds a peer and a subscribed listener, then fills two watch
// lists, so that the dictionary has more than one set to free.
TEST_F(ShellTest, DestroyingAClientFreesItsWatchListsAndReleasesPeerAndListener) {
  auto* peer = new FakePeer("me");
  KOVIP2PPeerFactory::SetLocalPeer(peer);
  KOVRTCClientP2PImpl* client = NewClient(1);
  ASSERT_EQ(client->Login(kText, kText, kText), S_OK);
  ASSERT_NE(client->listener, nullptr);
  for (const char* list : {"team", "friends"}) {
    ASSERT_EQ(client->AddUsersInWatchList(Names({"alice"}), Names({"Alice"}), KOVUnicodeString(list)),
              S_OK);
  }
  ASSERT_NE(client->watchLists, nullptr);
  client->Release();  // LeakSanitizer checks the sets and the dictionary
  // The factory is emptied before the count is read, which leaves the test's own reference as the
  // one expected. A subscription count of 0 shows that the listener has also left the notifier.
  KOVIP2PPeerFactory::SetLocalPeer(nullptr);
  EXPECT_EQ(peer->refs, 1u);  // client and listener gave theirs back
  EXPECT_EQ(peer->notifier->SubscriptionCount(), 0);
  peer->Release();
}

std::vector<std::string> gFatalTexts;
// Returns normally instead of ending the process, so the creation function runs on after the error
// and has to answer null itself. The texts are kept in a global because the handler receives no
// context of the test.
void RecordFatal(const char* text, const char*, int) { gFatalTexts.push_back(text); }

TEST_F(ShellTest, NullSessionIdentifierIsAFatalErrorAndHandsOutNoClient) {
  gFatalTexts.clear();
  KOVFatalErrorHandler previous = KOVSetFatalErrorHandler(RecordFatal);
  KOVSysTSBaseUnknown* made = fctKOVSysTSCreateKOVRTCClientP2PImpl(nullptr);
  // Restored before the checks, since a failing ASSERT leaves the test at once and would otherwise
  // keep the recorder installed for later tests.
  KOVSetFatalErrorHandler(previous);
  EXPECT_EQ(made, nullptr);
  ASSERT_EQ(gFatalTexts.size(), 1u);
  EXPECT_EQ(gFatalTexts[0], "iSessionId");
}

// Looks the creation function up by the same pair of names it is registered under, then uses it as
// a host would, without naming the factory function.
TEST_F(ShellTest, ModuleRegistersOneDictionaryEntry) {
  auto entries = KOVSysTSComponentDictionary::Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0],
            std::make_pair(std::string("KOVRTCClientP2PImpl"), std::string("CreateInterface")));
  KOVCreationFunction create =
      KOVSysTSComponentDictionary::Find("KOVRTCClientP2PImpl", "CreateInterface");
  ASSERT_NE(create, nullptr);
  // The creation function takes an object pointer, but what it is given here is the address of an
  // int, the session identifier. The variable must therefore live until the call returns; the
  // client's own field then reads 9.
  int sessionId = 9;
  auto* client = static_cast<KOVRTCClientP2PImpl*>(static_cast<KOVSysTSBaseUnknown*>(
      create(reinterpret_cast<KOVSysTSBaseUnknown*>(&sessionId), 0)));
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->sessionId, 9);
  // A new client has neither peer, listener nor watch lists, and counts as logged out.
  EXPECT_EQ(client->peer, nullptr);
  EXPECT_EQ(client->listener, nullptr);
  EXPECT_EQ(client->watchLists, nullptr);
  EXPECT_EQ(client->loggedIn, 0);
  client->Release();
}
}  // namespace
