// The local peer's operations: what each answers, records and queues.
#include <functional>
#include <string>
#include <vector>

#include "P2PCoreTestSupport.h"

using namespace kovp2p_test;
using ::testing::ElementsAre;

namespace {

std::vector<std::string> Names(const KOVListValKOVUnicodeString& list) {
  std::vector<std::string> names;
  // The list is indexed from 1 to Size() inclusive, unlike the vector it is copied into.
  for (int i = 1; i <= list.Size(); ++i) names.push_back(Utf8(list[i]));
  return names;
}

// The remote peers are added first and stay silent; Initialize then queues one birth for the local
// peer and one for each present remote peer, in the order they were added.
TEST_F(P2PCoreTest, InitializeAnnouncesLocalPeerThenPresentPeersInOrder) {
  ASSERT_EQ(S_OK, core.AddRemotePeer("bob", 1, "busy"));
  ASSERT_EQ(S_OK, core.AddRemotePeer("carol"));
  EXPECT_EQ(0, core.Pending()) << "peers appearing while the local peer is down are not announced";
  EXPECT_FALSE(core.IsUp());

  EXPECT_EQ(S_OK, peer()->Initialize());
  EXPECT_TRUE(core.IsUp());
  EXPECT_EQ(3, core.Pending());
  EXPECT_TRUE(recorder.seen.empty());

  EXPECT_EQ(3, core.DeliverPending());
  EXPECT_THAT(recorder.ClassesAndNames(),
              ElementsAre(kBirth + ":alice", kBirth + ":bob", kBirth + ":carol"));
}

TEST_F(P2PCoreTest, InitializeWhileUpAnnouncesNothingAgain) {
  ASSERT_EQ(S_OK, core.AddRemotePeer("bob"));
  ASSERT_EQ(S_OK, peer()->Initialize());
  core.DeliverPending();
  // Clears the births of the first Initialize from queue and recorder, so the 0 below speaks for
  // the second call alone.
  recorder.seen.clear();

  EXPECT_EQ(S_OK, peer()->Initialize());
  EXPECT_EQ(0, core.DeliverPending());
}

// Nothing is delivered until the end, so the recorder shows the whole history. The birth of bob
// appears twice although bob never left: each Initialize that brings the peer up announces the
// present peers again.
TEST_F(P2PCoreTest, StopAnnouncesCloseAndInitializeBringsThePeerUpAgain) {
  ASSERT_EQ(S_OK, core.AddRemotePeer("bob"));
  ASSERT_EQ(S_OK, peer()->Initialize());
  EXPECT_EQ(S_OK, peer()->Stop());
  EXPECT_FALSE(core.IsUp());
  EXPECT_EQ(S_OK, peer()->Initialize());
  core.DeliverPending();

  EXPECT_THAT(recorder.ClassesAndNames(),
              ElementsAre(kBirth + ":alice", kBirth + ":bob", kClose + ":alice", kBirth + ":alice",
                          kBirth + ":bob"));
}

// A null name must stay null in the notifications, which the recorder shows as "-", while an inbox
// record carries an empty sender instead.
TEST(P2PCoreNamelessTest, NamelessPeerHasNoNameInItsNotificationsOrSends) {
  KOVP2PCore core;
  NotificationRecorder recorder(core.Notifier());
  EXPECT_EQ(nullptr, core.LocalPeer()->GetPeerName());
  ASSERT_EQ(S_OK, core.AddRemotePeer("bob"));
  ASSERT_EQ(S_OK, core.LocalPeer()->Initialize());
  ASSERT_EQ(S_OK, core.LocalPeer()->ChangeStatus(2, "away"));
  ASSERT_EQ(S_OK, core.LocalPeer()->Stop());
  const unsigned char byte = 'x';
  // Sent after Stop and still accepted: sending depends on the recipient being present, not on the
  // local peer being up.
  ASSERT_EQ(S_OK, core.LocalPeer()->SendToPeer("bob", '0', "", &byte, 1));
  core.DeliverPending();

  EXPECT_THAT(recorder.ClassesAndNames(),
              ElementsAre(kBirth + ":-", kBirth + ":bob", kStatus + ":-", kClose + ":-"));
  ASSERT_EQ(1u, core.Inbox("bob").size());
  EXPECT_TRUE(core.Inbox("bob")[0].sender.IsEmpty());
}

TEST_F(P2PCoreTest, ChangeStatusRecordsAndAnnouncesStatusAndDescription) {
  EXPECT_EQ(0, peer()->GetMyStatus());
  EXPECT_TRUE(peer()->GetMyStatusDescription().IsEmpty());

  // The local peer was never initialized here, so status changes are recorded and announced while
  // it is down too. The two escaped bytes are one UTF-8 character, which checks that text outside
  // ASCII survives the queue.
  EXPECT_EQ(S_OK, peer()->ChangeStatus(3, "in a meeting \xC3\xA9"));
  EXPECT_EQ(3, peer()->GetMyStatus());
  EXPECT_EQ(KOVUnicodeString("in a meeting \xC3\xA9"), peer()->GetMyStatusDescription());
  EXPECT_EQ(1, core.DeliverPending());

  ASSERT_EQ(1u, recorder.seen.size());
  const Seen& seen = recorder.seen[0];
  EXPECT_EQ(kStatus, seen.className);
  EXPECT_EQ("alice", seen.name);
  EXPECT_EQ(3, seen.status);
  EXPECT_EQ("in a meeting \xC3\xA9", seen.description);
}

TEST_F(P2PCoreTest, SendToPeerStoresAnExactCopyInTheRecipientsInbox) {
  ASSERT_EQ(S_OK, core.AddRemotePeer("bob"));
  ASSERT_EQ(S_OK, core.AddRemotePeer("carol"));
  // Zero bytes at the start, in the middle and at the end would shorten the payload if any step
  // treated it as a C string.
  std::vector<unsigned char> withZeros = {0, 'a', 0, 0, 0xFF, 'b', 0};
  std::vector<unsigned char> large(1 << 20);
  // The first term repeats every 256 bytes; the second shifts the pattern slowly, so that a block
  // copied to the wrong place shows. Index 0 gives 0, while index 256 gives 1792 + 1 = 1793, which
  // is 1 as a byte.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<unsigned char>(i * 7 + i / 251);

  EXPECT_EQ(S_OK, peer()->SendToPeer("bob", '1', "blob", withZeros.data(),
                                     static_cast<int>(withZeros.size())));
  EXPECT_EQ(S_OK, peer()->SendToPeer("bob", '2', "file/type", large.data(),
                                     static_cast<int>(large.size())));
  // A null pointer is accepted when the count is 0; with a positive count it is refused, as the
  // next test shows.
  EXPECT_EQ(S_OK, peer()->SendToPeer("bob", '0', "", nullptr, 0));
  withZeros[1] = 'z';  // the inbox holds its own copy

  // A copy of the records, so it is not affected by the ClearInbox call below.
  std::vector<KOVP2PInboxRecord> inbox = core.Inbox("bob");
  ASSERT_EQ(3u, inbox.size());
  EXPECT_EQ(KOVUnicodeString("alice"), inbox[0].sender);
  EXPECT_EQ('1', inbox[0].kind);
  EXPECT_EQ(KOVUnicodeString("blob"), inbox[0].type);
  EXPECT_EQ(7, inbox[0].count);
  EXPECT_EQ((std::vector<unsigned char>{0, 'a', 0, 0, 0xFF, 'b', 0}), inbox[0].bytes);
  EXPECT_EQ('2', inbox[1].kind);
  EXPECT_EQ(KOVUnicodeString("file/type"), inbox[1].type);
  EXPECT_EQ(1 << 20, inbox[1].count);
  EXPECT_TRUE(inbox[1].bytes == large);
  EXPECT_EQ(0, inbox[2].count);
  EXPECT_TRUE(inbox[2].bytes.empty());
  EXPECT_TRUE(core.Inbox("carol").empty());
  EXPECT_EQ(0, core.Pending()) << "sending queues nothing for the local subscribers";

  core.ClearInbox("bob");
  EXPECT_TRUE(core.Inbox("bob").empty());
}

TEST_F(P2PCoreTest, SendToPeerRefusalsLeaveEveryInboxUntouched) {
  ASSERT_EQ(S_OK, core.AddRemotePeer("bob"));
  const unsigned char bytes[] = {1, 2, 3};
  // One message is stored beforehand so that the checks below notice a lost record as well as an
  // added one.
  ASSERT_EQ(S_OK, peer()->SendToPeer("bob", '0', "", bytes, 3));
  struct Case {
    const char* what;
    const char* recipient;
    const unsigned char* bytes;
    int count;
    HRESULT expected;
  } cases[] = {
      {"unknown recipient", "dave", bytes, 3, E_FAIL},
      {"the local peer itself", "alice", bytes, 3, E_FAIL},
      {"name differing in case only", "Bob", bytes, 3, E_FAIL},
      {"negative count", "bob", bytes, -1, E_INVALIDARG},
      {"null bytes with a positive count", "bob", nullptr, 2, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, peer()->SendToPeer(c.recipient, '0', "", c.bytes, c.count));
    // Must stop the test on failure, because the next line reads the first record.
    ASSERT_EQ(1u, core.Inbox("bob").size());
    EXPECT_EQ(3, core.Inbox("bob")[0].count);
    // Asking for the inbox of a name that was never a remote peer gives an empty list, so a
    // message filed under a wrong name would show here.
    for (const char* other : {"dave", "alice", "Bob"}) EXPECT_TRUE(core.Inbox(other).empty());
  }
}

// Presence and inbox are separate: removing a peer ends delivery to it but keeps what it had
// received, so a test can still inspect messages after the peer has gone.
TEST_F(P2PCoreTest, SendToAPeerThatVanishedFailsButItsInboxIsKept) {
  ASSERT_EQ(S_OK, core.AddRemotePeer("bob"));
  const unsigned char byte = 9;
  ASSERT_EQ(S_OK, peer()->SendToPeer("bob", '0', "", &byte, 1));
  ASSERT_EQ(S_OK, core.RemoveRemotePeer("bob"));

  EXPECT_EQ(E_FAIL, peer()->SendToPeer("bob", '0', "", &byte, 1));
  EXPECT_EQ(1u, core.Inbox("bob").size());
}

TEST_F(P2PCoreTest, GetPeerNamesAppendsPresentRemotePeersInOrderOfAppearance) {
  for (const char* name : {"bob", "carol", "dave"}) ASSERT_EQ(S_OK, core.AddRemotePeer(name));
  // Leaving and coming back moves a peer to the end: bob, carol, dave becomes carol, dave and then
  // carol, dave, bob.
  ASSERT_EQ(S_OK, core.RemoveRemotePeer("bob"));
  ASSERT_EQ(S_OK, core.AddRemotePeer("bob"));

  KOVListValKOVUnicodeString names;
  // The call appends to the caller's list and does not clear it, so this entry must remain in
  // front.
  names.Append("already there");
  EXPECT_EQ(S_OK, peer()->GetPeerNames(names));
  EXPECT_THAT(Names(names), ElementsAre("already there", "carol", "dave", "bob"));
}

TEST_F(P2PCoreTest, GetPeerStatusAnswersForPresentRemotePeersOnly) {
  ASSERT_EQ(S_OK, core.AddRemotePeer("bob", 1, "busy"));
  // Gives the local peer a status of its own, which must not show up in the answer for bob.
  ASSERT_EQ(S_OK, peer()->ChangeStatus(4, "mine"));
  int status = -1;
  KOVUnicodeString description;
  EXPECT_EQ(S_OK, peer()->GetPeerStatus("bob", status, description));
  EXPECT_EQ(1, status);
  EXPECT_EQ(KOVUnicodeString("busy"), description);

  ASSERT_EQ(S_OK, core.SetRemoteStatus("bob", 2, "away"));
  EXPECT_EQ(S_OK, peer()->GetPeerStatus("bob", status, description));
  EXPECT_EQ(2, status);
  EXPECT_EQ(KOVUnicodeString("away"), description);

  ASSERT_EQ(S_OK, core.RemoveRemotePeer("bob"));
  // Three ways to be unknown: a peer that has left, the local peer itself, and a name never added.
  for (const char* unknown : {"bob", "alice", "nobody"}) {
    SCOPED_TRACE(unknown);
    // Both outputs are set again in each round, since a failed call must leave them exactly as the
    // caller had them.
    status = -1;
    description = "untouched";
    EXPECT_EQ(E_FAIL, peer()->GetPeerStatus(unknown, status, description));
    EXPECT_EQ(-1, status);
    EXPECT_EQ(KOVUnicodeString("untouched"), description);
  }
}

// Neither bob nor carol was added as a remote peer, so session calls are recorded without checking
// presence. Opens and closes go to separate lists, each in call order, and queue no notification.
TEST_F(P2PCoreTest, SessionCallsAreRecordedInOrder) {
  EXPECT_EQ(S_OK, peer()->OpenPeerSession("bob", 1));
  EXPECT_EQ(S_OK, peer()->OpenPeerSession("carol", 2));
  EXPECT_EQ(S_OK, peer()->ClosePeerSession("bob", 1));

  std::vector<KOVP2PSessionCall> opened = core.OpenedSessions();
  ASSERT_EQ(2u, opened.size());
  EXPECT_EQ(KOVUnicodeString("bob"), opened[0].peerName);
  EXPECT_EQ(1, opened[0].sessionType);
  EXPECT_EQ(KOVUnicodeString("carol"), opened[1].peerName);
  EXPECT_EQ(2, opened[1].sessionType);
  std::vector<KOVP2PSessionCall> closed = core.ClosedSessions();
  ASSERT_EQ(1u, closed.size());
  EXPECT_EQ(KOVUnicodeString("bob"), closed[0].peerName);
  EXPECT_EQ(1, closed[0].sessionType);
  EXPECT_EQ(0, core.Pending());
}

// Every operation with a result code, called once in a way that would succeed, and a check
// that the call changed nothing.
struct FailCase {
  const char* what;
  // Selects both the failure hook and the call counter, so it must name the operation that invoke
  // performs.
  KOVP2PPeerCall call;
  // Must succeed when no failure is set, on a core whose only remote peer is bob, and must make
  // exactly one call of that operation.
  std::function<HRESULT(KOVIP2PPeer*)> invoke;
  // Compares with the state of a new core holding bob, so it is valid only before a successful
  // invoke. It may use getters, because each operation has its own counter.
  std::function<void(KOVP2PCore&)> unchanged;
};

std::vector<FailCase> FailCases() {
  auto nothingQueued = [](KOVP2PCore& core) { EXPECT_EQ(0, core.Pending()); };
  return {
      {"Initialize", KOVP2PPeerCall::Initialize, [](KOVIP2PPeer* p) { return p->Initialize(); },
       [](KOVP2PCore& core) {
         EXPECT_FALSE(core.IsUp());
         EXPECT_EQ(0, core.Pending());
       }},
      {"ChangeStatus", KOVP2PPeerCall::ChangeStatus,
       [](KOVIP2PPeer* p) { return p->ChangeStatus(5, "new"); },
       [](KOVP2PCore& core) {
         EXPECT_EQ(0, core.LocalPeer()->GetMyStatus());
         EXPECT_TRUE(core.LocalPeer()->GetMyStatusDescription().IsEmpty());
         EXPECT_EQ(0, core.Pending());
       }},
      {"SendToPeer", KOVP2PPeerCall::SendToPeer,
       [](KOVIP2PPeer* p) {
         const unsigned char b = 1;
         return p->SendToPeer("bob", '0', "", &b, 1);
       },
       [](KOVP2PCore& core) { EXPECT_TRUE(core.Inbox("bob").empty()); }},
      {"OpenPeerSession", KOVP2PPeerCall::OpenPeerSession,
       [](KOVIP2PPeer* p) { return p->OpenPeerSession("bob", 1); },
       [](KOVP2PCore& core) { EXPECT_TRUE(core.OpenedSessions().empty()); }},
      {"ClosePeerSession", KOVP2PPeerCall::ClosePeerSession,
       [](KOVIP2PPeer* p) { return p->ClosePeerSession("bob", 1); },
       [](KOVP2PCore& core) { EXPECT_TRUE(core.ClosedSessions().empty()); }},
      {"GetPeerNames", KOVP2PPeerCall::GetPeerNames,
       [](KOVIP2PPeer* p) {
         KOVListValKOVUnicodeString names;
         HRESULT hr = p->GetPeerNames(names);
         // The list is new for each call, so success leaves exactly one name, bob, and failure
         // leaves none.
         EXPECT_EQ(FAILED(hr) ? 0 : 1, names.Size());
         return hr;
       },
       nothingQueued},
      {"GetPeerStatus", KOVP2PPeerCall::GetPeerStatus,
       [](KOVIP2PPeer* p) {
         int status = -1;
         KOVUnicodeString description("untouched");
         HRESULT hr = p->GetPeerStatus("bob", status, description);
         // Checked inside the call because the outputs are local to it and cannot be seen by the
         // unchanged check.
         if (FAILED(hr)) {
           EXPECT_EQ(-1, status);
           EXPECT_EQ(KOVUnicodeString("untouched"), description);
         }
         return hr;
       },
       nothingQueued},
      {"Stop", KOVP2PPeerCall::Stop, [](KOVIP2PPeer* p) { return p->Stop(); }, nothingQueued},
  };
}

TEST(P2PCoreFailureTest, FailNextFailsOneCallWithTheChosenCodeAndNoEffect) {
  // Codes rotate over the cases, so the first three operations get the three codes in turn and the
  // fourth starts again with E_FAIL. A core that returned a fixed code would fail. The cast is
  // needed because the last literal does not fit a signed 32-bit value.
  const HRESULT codes[] = {E_FAIL, E_NOTIMPL, static_cast<HRESULT>(0x8007000E)};
  int i = 0;
  for (const FailCase& c : FailCases()) {
    SCOPED_TRACE(c.what);
    // A new core for each case keeps hooks, counters and state of one operation out of the next.
    KOVP2PCore core("alice");
    ASSERT_EQ(S_OK, core.AddRemotePeer("bob"));
    const HRESULT code = codes[i++ % 3];

    ASSERT_EQ(S_OK, core.FailNext(c.call, code));
    EXPECT_EQ(code, c.invoke(core.LocalPeer()));
    // Has to run before the second invoke, which succeeds and does change the core.
    c.unchanged(core);
    EXPECT_EQ(1, core.CallCount(c.call)) << "a failed call is still counted";

    EXPECT_EQ(S_OK, c.invoke(core.LocalPeer())) << "only the next call fails";
  }
}

TEST(P2PCoreFailureTest, FailAlwaysFailsEveryCallUntilCleared) {
  for (const FailCase& c : FailCases()) {
    SCOPED_TRACE(c.what);
    KOVP2PCore core("alice");
    ASSERT_EQ(S_OK, core.AddRemotePeer("bob"));

    ASSERT_EQ(S_OK, core.FailAlways(c.call, E_FAIL));
    EXPECT_EQ(E_FAIL, c.invoke(core.LocalPeer()));
    // The second failure separates this hook from FailNext, which would already be used up.
    EXPECT_EQ(E_FAIL, c.invoke(core.LocalPeer()));
    c.unchanged(core);

    // Clearing takes effect at once: the same call on the same core now succeeds.
    core.ClearFailure(c.call);
    EXPECT_EQ(S_OK, c.invoke(core.LocalPeer()));
  }
}

TEST(P2PCoreFailureTest, FailureHooksRefuseSuccessCodesAndGetters) {
  KOVP2PCore core("alice");
  EXPECT_EQ(E_INVALIDARG, core.FailNext(KOVP2PPeerCall::Initialize, S_OK));
  // An HRESULT signals failure only when negative, so 1 is a success code just as S_OK is and
  // cannot be used for a failure.
  EXPECT_EQ(E_INVALIDARG, core.FailAlways(KOVP2PPeerCall::Initialize, 1));
  // These four return a pointer, a number, a text or an object instead of an HRESULT, so they have
  // no way to report a failure code.
  for (KOVP2PPeerCall getter :
       {KOVP2PPeerCall::GetPeerName, KOVP2PPeerCall::GetMyStatus,
        KOVP2PPeerCall::GetMyStatusDescription, KOVP2PPeerCall::GetNotifier}) {
    SCOPED_TRACE(static_cast<int>(getter));
    EXPECT_EQ(E_INVALIDARG, core.FailNext(getter, E_FAIL));
    EXPECT_EQ(E_INVALIDARG, core.FailAlways(getter, E_FAIL));
  }
  EXPECT_EQ(S_OK, core.LocalPeer()->Initialize()) << "a refused hook is not installed";
}

TEST_F(P2PCoreTest, EachOperationCountsOnlyItself) {
  ASSERT_EQ(S_OK, core.AddRemotePeer("bob"));
  KOVListValKOVUnicodeString names;
  int status;
  KOVUnicodeString description;
  const unsigned char byte = 0;
  // Holds one entry for each operation of the peer. The lambdas refer to the locals above, so they
  // may run only inside this test.
  struct Case {
    KOVP2PPeerCall call;
    std::function<void()> invoke;
  } cases[] = {
      {KOVP2PPeerCall::GetPeerName, [&] { peer()->GetPeerName(); }},
      {KOVP2PPeerCall::Initialize, [&] { peer()->Initialize(); }},
      {KOVP2PPeerCall::ChangeStatus, [&] { peer()->ChangeStatus(1, "d"); }},
      {KOVP2PPeerCall::SendToPeer, [&] { peer()->SendToPeer("bob", '0', "", &byte, 1); }},
      {KOVP2PPeerCall::OpenPeerSession, [&] { peer()->OpenPeerSession("bob", 1); }},
      {KOVP2PPeerCall::ClosePeerSession, [&] { peer()->ClosePeerSession("bob", 1); }},
      {KOVP2PPeerCall::GetPeerNames, [&] { peer()->GetPeerNames(names); }},
      {KOVP2PPeerCall::GetPeerStatus, [&] { peer()->GetPeerStatus("bob", status, description); }},
      {KOVP2PPeerCall::GetMyStatus, [&] { peer()->GetMyStatus(); }},
      {KOVP2PPeerCall::GetMyStatusDescription, [&] { peer()->GetMyStatusDescription(); }},
      {KOVP2PPeerCall::GetNotifier, [&] { peer()->GetNotifier(); }},
      {KOVP2PPeerCall::Stop, [&] { peer()->Stop(); }},
  };
  // Ties the table to the enumeration: an added operation fails here until it gets a case of its
  // own.
  ASSERT_EQ(static_cast<size_t>(kKOVP2PPeerCallCount), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    core.ResetCallCounts();
    c.invoke();
    // Called twice so that a counter that is merely set to 1 is noticed. An own count of 2 with a
    // total of 2 proves that no other operation was counted along the way, for example a getter
    // used inside.
    c.invoke();
    EXPECT_EQ(2, core.CallCount(c.call));
    EXPECT_EQ(2, core.TotalCallCount());
  }
}

// The last arguments record what was asked, the status what was accepted. After the refused call
// the argument is 7 while the status is still 2.
TEST_F(P2PCoreTest, LastChangeStatusArgumentsIncludeFailedCalls) {
  EXPECT_EQ(0, core.LastStatusArgument());
  ASSERT_EQ(S_OK, peer()->ChangeStatus(2, "first"));
  ASSERT_EQ(S_OK, core.FailNext(KOVP2PPeerCall::ChangeStatus, E_FAIL));
  ASSERT_EQ(E_FAIL, peer()->ChangeStatus(7, "refused"));

  EXPECT_EQ(7, core.LastStatusArgument());
  EXPECT_EQ(KOVUnicodeString("refused"), core.LastDescriptionArgument());
  EXPECT_EQ(2, peer()->GetMyStatus());

  // Resetting the counters also clears the recorded arguments, back to 0 and an empty text.
  core.ResetCallCounts();
  EXPECT_EQ(0, core.LastStatusArgument());
  EXPECT_TRUE(core.LastDescriptionArgument().IsEmpty());
}

TEST_F(P2PCoreTest, PeerAnswersIUnknownWithOneIdentityAndBalancedCounts) {
  // The two are sibling bases of the peer object, so only a dynamic_cast gets from one to the
  // other.
  KOVBaseUnknown* asObject = dynamic_cast<KOVBaseUnknown*>(peer());
  ASSERT_NE(nullptr, asObject);
  EXPECT_EQ(1u, asObject->RefCount());

  void* first = nullptr;
  void* second = nullptr;
  // Asked once through each base. The results are compared as raw addresses, so both must name the
  // same base subobject; the count rises from the core's 1 to 3.
  ASSERT_EQ(S_OK, peer()->QueryInterface(IID_IUnknown, &first));
  ASSERT_EQ(S_OK, asObject->QueryInterface(IID_IUnknown, &second));
  EXPECT_EQ(first, second) << "both bases answer with the same IUnknown";
  EXPECT_EQ(3u, asObject->RefCount());
  static_cast<IUnknown*>(first)->Release();
  static_cast<IUnknown*>(second)->Release();

  void* byName = nullptr;
  ASSERT_EQ(S_OK, asObject->QueryInterface("KOVIP2PPeer", &byName));
  // The out pointer is untyped, so it must hold the address of exactly the KOVIP2PPeer base; any
  // other base's address would make this cast wrong.
  EXPECT_EQ(peer(), static_cast<KOVIP2PPeer*>(byName));
  static_cast<KOVIP2PPeer*>(byName)->Release();

  const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  int dummy = 0;
  // Starts non-null so that the check below proves the refused query cleared it.
  void* none = &dummy;
  EXPECT_EQ(E_FAIL, peer()->QueryInterface(other, &none));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(1u, asObject->RefCount());
}

TEST(P2PCoreLifetimeTest, PeerKeptPastTheCoreAnswersFailureButStaysValid) {
  KOVIP2PPeer* kept;
  KOVBaseUnknown* notifier;
  {
    KOVP2PCore core("alice");
    kept = core.LocalPeer();
    // Without this reference the peer would be destroyed together with the core at the closing
    // brace.
    kept->AddRef();
    ASSERT_EQ(S_OK, kept->ChangeStatus(2, "away"));
    notifier = kept->GetNotifier();
  }
  ASSERT_NE(nullptr, kept->GetPeerName());
  EXPECT_EQ(KOVUnicodeString("alice"), *kept->GetPeerName());
  // The peer holds its own reference on the notifier, so the pointer taken inside the block still
  // names a live object.
  EXPECT_EQ(notifier, kept->GetNotifier());
  // The core's destructor has detached the peer, so operations that need the core answer E_FAIL,
  // while name and notifier, which the peer owns, remain available.
  EXPECT_EQ(E_FAIL, kept->Initialize());
  EXPECT_EQ(E_FAIL, kept->ChangeStatus(1, ""));
  const unsigned char byte = 0;
  EXPECT_EQ(E_FAIL, kept->SendToPeer("bob", '0', "", &byte, 1));
  KOVListValKOVUnicodeString names;
  EXPECT_EQ(E_FAIL, kept->GetPeerNames(names));
  EXPECT_EQ(0, names.Size());
  EXPECT_EQ(E_FAIL, kept->Stop());
  // The status 2 set earlier is gone with the core; a detached peer answers 0.
  EXPECT_EQ(0, kept->GetMyStatus());
  // A result of 0 shows that the test held the last reference. The peer is deleted here and
  // releases its notifier.
  EXPECT_EQ(0u, kept->Release());
}

}  // namespace
