// Sending text, data and typed data, and the record of conversation sessions.
#include <gtest/gtest.h>

#include <functional>

#include "FakePeer.h"
#include "ModuleFixture.h"
#include "TrafficHelpers.h"

namespace {
// An empty string passed for the arguments a test does not care about. Where it stands for a data
// type, the peer is expected to see an empty type as well.
const KOVUnicodeString kNone;
const KOVUnicodeString kBob("bob");

// Copies the session record into plain strings in list order, so that a test can compare order and
// duplicates at once. The list counts from 1, hence the loop from 1 up to and including Size();
// Locate() likewise answers 1 for the first entry and 0 for a name that is not there.
std::vector<std::string> Listed(const KOVRTCClientP2PImpl* client) {
  std::vector<std::string> names;
  for (int i = 1; i <= client->openSessions.Size(); ++i) {
    names.push_back(client->openSessions[i].ConvertToChar());
  }
  return names;
}

// A client logged in on a fake peer.
class MessagingTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    client = NewClient(41);
    peer = new FakePeer("me");
    ASSERT_EQ(LogInOn(client, peer), S_OK);  // ours is released in TearDown
  }
  // The client goes first: it was logged in on this peer, and the test's own reference keeps the
  // peer alive until the client has been released. The base class is torn down last, mirroring
  // SetUp.
  void TearDown() override {
    client->Release();
    peer->Release();
    ModuleTest::TearDown();
  }
  // Sends with the two middle arguments empty, so a test's outcome depends on the recipient and
  // the text alone.
  HRESULT SendText(const KOVUnicodeString& to, const KOVUnicodeString& text) {
    return client->SendMessage(to, kNone, kNone, text);
  }
  KOVRTCClientP2PImpl* client = nullptr;
  FakePeer* peer = nullptr;
};

TEST_F(MessagingTest, FirstMessageOpensATextSessionAndTheSecondNone) {
  ASSERT_EQ(SendText(kBob, KOVUnicodeString("hi")), S_OK);
  ASSERT_EQ(SendText(kBob, KOVUnicodeString("again")), S_OK);
  EXPECT_EQ(peer->calls, (std::vector<std::string>{"OpenPeerSession(bob,0)", "SendToPeer(bob)",
                                                   "SendToPeer(bob)"}));
  EXPECT_EQ(Listed(client), std::vector<std::string>{"bob"});
  ASSERT_EQ(peer->sent.size(), 2u);
  EXPECT_EQ(peer->sent[0].kind, '0');
  EXPECT_EQ(peer->sent[0].type, "");
  EXPECT_TRUE(peer->sent[0].bytes == PaddedText("hi", 2));
  // Five UTF-16 units at four bytes each give 20: the five letters, then 15 zeros.
  EXPECT_EQ(peer->sent[1].count, 20);
  EXPECT_TRUE(peer->sent[1].bytes == PaddedText("again", 5));
  EXPECT_TRUE(events.Events().empty());
}

TEST_F(MessagingTest, TextPayloadIsUtf8PaddedWithZerosToFourBytesPerUnit) {
  struct Case {
    const char* what;
    const char* text;  // UTF-8
    // The payload length follows from this number, not from the UTF-8 length. The euro sign is one
    // unit, so 4 bytes go out: three of text and one zero. The emoji is two units, so 8 go out:
    // four of text and four zeros. A UTF-16 unit needs at most three bytes in UTF-8, so the text
    // fits every time.
    int units;         // UTF-16 units of the text
  };
  const Case cases[] = {
      {"h and e-acute: three bytes then five zeros", "h\xC3\xA9", 2},
      {"euro sign: three bytes in one unit", "\xE2\x82\xAC", 1},
      {"emoji: a surrogate pair, four bytes", "\xF0\x9F\x98\x80", 2},
      {"plain ASCII", "hello", 5},
      {"empty text", "", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case writes to a new name, peer1 to peer5. With one shared name the session would
    // already be recorded from the second case on, and the expected OpenPeerSession call would be
    // missing.
    const std::string to = "peer" + std::to_string(++n);
    peer->calls.clear();
    peer->sent.clear();
    ASSERT_EQ(KOVUnicodeString(c.text).GetLengthInChar(), c.units);
    ASSERT_EQ(SendText(KOVUnicodeString(to.c_str()), KOVUnicodeString(c.text)), S_OK);
    // The session is opened also for the empty text.
    EXPECT_EQ(peer->calls, (std::vector<std::string>{"OpenPeerSession(" + to + ",0)",
                                                     "SendToPeer(" + to + ")"}));
    ASSERT_EQ(peer->sent.size(), 1u);
    const SentMessage& m = peer->sent[0];
    EXPECT_EQ(m.recipient, to);
    EXPECT_EQ(m.kind, '0');
    EXPECT_EQ(m.type, "");
    EXPECT_EQ(m.count, 4 * c.units);
    // An empty text still goes out as a message, with count 0 and no buffer behind it. A receiver
    // must therefore not read the bytes before looking at the count.
    EXPECT_EQ(m.hadBuffer, c.units > 0);
    EXPECT_TRUE(m.bytes == PaddedText(c.text, c.units));
  }
  // The first case byte by byte.
  const Bytes expected = {0x68, 0xC3, 0xA9, 0, 0, 0, 0, 0};
  // Checks the helper itself against bytes written by hand. The expectations above are built with
  // PaddedText, so a mistake in it could otherwise go unnoticed.
  EXPECT_TRUE(PaddedText("h\xC3\xA9", 2) == expected);
}

// Payloads reuse one buffer between texts: a text after a longer one must carry its own
// bytes and zeros only, and a text too long to keep a buffer for must be padded as well.
TEST_F(MessagingTest, EachTextCarriesItsOwnBytesWhatWasSentBefore) {
  const std::string longest(70000, 'L');  // more than the client keeps a buffer for
  // The order matters: long and short texts alternate so that leftovers would show. The first text
  // takes 19 * 4 = 76 bytes; "short" then takes 20, and its last 15 must be zeros, not remains of
  // the first. The empty text and the 70000-unit one, 280000 bytes, are each followed by further
  // texts to show that the buffer is usable again afterwards.
  const std::string texts[] = {
      "a longer text first", "short", "", std::string(5000, 'x'), "\xC3\xA9t\xC3\xA9", longest,
      "after the longest",   "z"};
  for (const std::string& text : texts) {
    // Cut to 20 characters, since a failure would otherwise print up to 70000 letters.
    SCOPED_TRACE(text.substr(0, 20));
    peer->sent.clear();
    const KOVUnicodeString unicode(text.c_str());
    ASSERT_EQ(SendText(kBob, unicode), S_OK);
    ASSERT_EQ(peer->sent.size(), 1u);
    EXPECT_EQ(peer->sent[0].count, 4 * unicode.GetLengthInChar());
    EXPECT_TRUE(peer->sent[0].bytes == PaddedText(text, unicode.GetLengthInChar()));
  }
}

// A send from inside the core's send (a core may call anything) has a buffer of its own.
TEST_F(MessagingTest, ATextSentFromInsideTheCoresSendKeepsTheOuterPayloadWhole) {
  // Sends a second text through the same client while the client's first send is still waiting for
  // the core to return. The outer bytes are recorded after the inner send has finished, so an
  // inner send that wrote into the same buffer would show up as a damaged outer payload.
  class ReentrantPeer : public FakePeer {
   public:
    HRESULT SendToPeer(const KOVUnicodeString& recipient, char kind, const KOVUnicodeString& type,
                       const unsigned char* bytes, int count) override {
      if (client && !inner_) {
        // Set before the nested send, because that send comes back into this method. Set
        // afterwards, the calls would nest without end.
        inner_ = true;
        client->SendMessage(recipient, KOVUnicodeString(), KOVUnicodeString(),
                            KOVUnicodeString("inner text"));
      }
      return FakePeer::SendToPeer(recipient, kind, type, bytes, count);
    }
    KOVRTCClientP2PImpl* client = nullptr;

   private:
    bool inner_ = false;
  };
  auto* reentrant = new ReentrantPeer;
  KOVRTCClientP2PImpl* other = NewClient(42);
  ASSERT_EQ(LogInOn(other, reentrant), S_OK);
  // Connected after the login, so the nested send can start no earlier than the "outer" text
  // below.
  reentrant->client = other;
  ASSERT_EQ(other->SendMessage(kBob, kNone, kNone, KOVUnicodeString("outer")), S_OK);
  // The inner text is recorded first, as the outer call reaches the base class after the nested
  // one has returned. Hence index 0 holds "inner text" with 40 bytes and index 1 "outer" with 20.
  ASSERT_EQ(reentrant->sent.size(), 2u);
  EXPECT_TRUE(reentrant->sent[0].bytes == PaddedText("inner text", 10));
  EXPECT_TRUE(reentrant->sent[1].bytes == PaddedText("outer", 5));
  // Cut before the client is released, so that the peer holds no pointer to a client that may be
  // gone.
  reentrant->client = nullptr;
  other->Release();
  reentrant->Release();
}

TEST_F(MessagingTest, DataSendsOpenADataSessionOnlyWhenNoneIsRecorded) {
  // One way in which bob may or may not have got into the record before the data is sent. What
  // matters to the data send is whether the name is listed, not which session type put it there.
  struct Prior {
    const char* what;
    std::function<void()> record;
    std::vector<std::string> callsBefore;  // what recording the session asked of the peer
    bool recorded;
  };
  const Prior priors[] = {
      {"nothing recorded", [] {}, {}, false},
      {"a text session",
       [&] { SendText(kBob, KOVUnicodeString("hi")); },
       {"OpenPeerSession(bob,0)", "SendToPeer(bob)"},
       true},
      {"a text session recorded by the listener", [&] { client->AddSession(kBob, 0); }, {}, true},
      {"a data session recorded by the listener", [&] { client->AddSession(kBob, 1); }, {}, true},
      {"a session the host asked for",
       [&] { client->FindSession(0, kBob, kNone, kNone, 1); },
       {"OpenPeerSession(bob,0)"},
       true},
  };
  const Bytes payload = {0x00, 0x01, 0xFF, 0x7F};
  for (const char kind : {'1', '2'}) {
    for (const Prior& prior : priors) {
      SCOPED_TRACE(std::string(prior.what) + ", kind " + kind);
      // The same client serves all ten runs, five priors for each of two kinds. Without this, bob
      // would still be listed from the run before and the "nothing recorded" case would test
      // something else.
      client->openSessions.RemoveAll();
      peer->calls.clear();
      peer->sent.clear();
      // Runs after the peer's lists are cleared, so its own calls are part of what is compared;
      // callsBefore accounts for them.
      prior.record();
      const HRESULT hr = kind == '1'
                             ? client->SendData(kBob, kNone, kNone, KOVUnicodeString("image/png"),
                                                payload.data(), 4)
                             : client->SendTypedData(kBob, kNone, KOVUnicodeString("image/png"),
                                                     kNone, payload.data(), 4);
      ASSERT_EQ(hr, S_OK);
      std::vector<std::string> calls = prior.callsBefore;
      // A data send opens type 1, and that call has to come before SendToPeer. For "nothing
      // recorded" the whole list is OpenPeerSession(bob,1), SendToPeer(bob).
      if (!prior.recorded) calls.push_back("OpenPeerSession(bob,1)");
      calls.push_back("SendToPeer(bob)");
      EXPECT_EQ(peer->calls, calls);
      EXPECT_EQ(Listed(client), std::vector<std::string>{"bob"});
      // The last message is taken, because the "a text session" prior has already put a text in
      // front of it.
      const SentMessage& m = peer->sent.back();
      EXPECT_EQ(m.kind, kind);
      EXPECT_EQ(m.type, "image/png");
      EXPECT_EQ(m.count, 4);
      EXPECT_TRUE(m.bytes == payload);
    }
  }
}

TEST_F(MessagingTest, DataAndTypedDataGoOutUnchanged) {
  const Bytes payload = PatternBytes(300);
  ASSERT_EQ(client->SendData(kBob, kNone, kNone, KOVUnicodeString("application/x-chunk"),
                             payload.data(), 300),
            S_OK);
  ASSERT_EQ(client->SendTypedData(KOVUnicodeString("carol"), kNone, KOVUnicodeString("whiteboard"),
                                  kNone, payload.data(), 120),
            S_OK);
  // No data at all is a valid send: a null pointer with length 0 answers S_OK and reaches the peer
  // without a buffer.
  ASSERT_EQ(client->SendData(kBob, kNone, kNone, kNone, nullptr, 0), S_OK);
  ASSERT_EQ(peer->sent.size(), 3u);
  EXPECT_EQ(peer->sent[0].recipient, "bob");
  EXPECT_EQ(peer->sent[0].kind, '1');
  EXPECT_EQ(peer->sent[0].type, "application/x-chunk");
  EXPECT_EQ(peer->sent[0].count, 300);
  EXPECT_TRUE(peer->sent[0].bytes == payload);
  EXPECT_EQ(peer->sent[1].recipient, "carol");
  EXPECT_EQ(peer->sent[1].kind, '2');
  EXPECT_EQ(peer->sent[1].type, "whiteboard");
  EXPECT_EQ(peer->sent[1].count, 120);
  // The given length decides, not the size of the buffer: of 300 bytes available, the first 120 go
  // out.
  EXPECT_TRUE(peer->sent[1].bytes == Bytes(payload.begin(), payload.begin() + 120));
  EXPECT_FALSE(peer->sent[2].hadBuffer);
  EXPECT_EQ(peer->sent[2].count, 0);
  EXPECT_TRUE(traces.Contains("KOVRTCClientP2PImpl::SendTypedData() for service whiteboard"));
  EXPECT_EQ(Listed(client), (std::vector<std::string>{"bob", "carol"}));
}

TEST_F(MessagingTest, FindSessionLooksUpOnlyTextAndDataTypes) {
  // Types 0 and 1 share one record per name.
  EXPECT_EQ(client->FindSession(1, kBob, kNone, kNone, 1), S_OK);
  // Finds the record that type 1 made, so nothing is opened. After three calls the peer has seen
  // one OpenPeerSession, with the type of the first.
  EXPECT_EQ(client->FindSession(0, kBob, kNone, kNone, 1), S_OK);
  EXPECT_EQ(client->FindSession(1, kBob, kNone, kNone, 1), S_OK);
  EXPECT_EQ(peer->calls, std::vector<std::string>{"OpenPeerSession(bob,1)"});
  // Any other type appends and opens on every call, listed or not.
  for (int type : {2, 2, -1}) EXPECT_EQ(client->FindSession(type, kBob, kNone, kNone, 1), S_OK);
  EXPECT_EQ(peer->calls,
            (std::vector<std::string>{"OpenPeerSession(bob,1)", "OpenPeerSession(bob,2)",
                                      "OpenPeerSession(bob,2)", "OpenPeerSession(bob,-1)"}));
  // One entry from the three lookups with types 0 and 1, and three from the calls with 2, 2 and
  // -1. The record can thus hold the same name several times, which CloseSession has to cope with.
  EXPECT_EQ(Listed(client), (std::vector<std::string>{"bob", "bob", "bob", "bob"}));
  // Names are compared exactly.
  EXPECT_EQ(client->FindSession(0, KOVUnicodeString("Bob"), kNone, kNone, 1), S_OK);
  EXPECT_EQ(peer->calls.back(), "OpenPeerSession(Bob,0)");
}

TEST_F(MessagingTest, CloseSessionRemovesOneOccurrenceAndClosesWithTheGivenType) {
  EXPECT_EQ(client->CloseSession(0, kBob), S_OK);  // not listed: nothing is called
  EXPECT_TRUE(peer->calls.empty());
  // Type 2 is used to get bob listed twice; with type 0 or 1 the second call would find the first
  // entry and add none.
  client->FindSession(2, kBob, kNone, kNone, 1);
  client->FindSession(2, kBob, kNone, kNone, 1);
  client->FindSession(0, KOVUnicodeString("carol"), kNone, kNone, 1);
  peer->calls.clear();

  // Both entries were opened with type 2, yet closing with type 1 works: the entry is found by
  // name, and the peer is told the type given here. One bob remains.
  EXPECT_EQ(client->CloseSession(1, kBob), S_OK);
  EXPECT_EQ(Listed(client), (std::vector<std::string>{"bob", "carol"}));
  EXPECT_EQ(client->CloseSession(2, kBob), S_OK);  // other types are ignored
  EXPECT_EQ(Listed(client), (std::vector<std::string>{"bob", "carol"}));
  EXPECT_EQ(client->CloseSession(0, kBob), S_OK);
  EXPECT_EQ(Listed(client), std::vector<std::string>{"carol"});
  // bob is no longer listed, so this answers S_OK without a call to the peer; the list of two
  // calls below proves it.
  EXPECT_EQ(client->CloseSession(0, kBob), S_OK);
  EXPECT_EQ(peer->calls,
            (std::vector<std::string>{"ClosePeerSession(bob,1)", "ClosePeerSession(bob,0)"}));
  // A closed session is opened again by the next message.
  SendText(kBob, KOVUnicodeString("back"));
  // The calls were cleared after the set-up above, so the one counted here is the reopening.
  EXPECT_EQ(peer->CallCount("OpenPeerSession"), 1);
}

// The name handed in is the entry that the call removes. The peer must still be told "bob", so the
// name has to stay readable until ClosePeerSession has been called.
TEST_F(MessagingTest, CloseSessionOfTheListedElementItself) {
  client->AddSession(kBob, 0);
  EXPECT_EQ(client->CloseSession(0, client->openSessions[1]), S_OK);
  EXPECT_TRUE(Listed(client).empty());
  EXPECT_EQ(peer->calls, std::vector<std::string>{"ClosePeerSession(bob,0)"});
}

TEST_F(MessagingTest, AddSessionRecordsTextAndDataTypesOnceWithoutAPeer) {
  KOVRTCClientP2PImpl* bare = NewClient(42);  // no peer
  EXPECT_EQ(bare->AddSession(kBob, 0), S_OK);
  EXPECT_EQ(bare->AddSession(kBob, 1), S_OK);
  EXPECT_EQ(bare->AddSession(kBob, 0), S_OK);
  EXPECT_EQ(Listed(bare), std::vector<std::string>{"bob"});
  // FindSession accepts 2 and -1 and lists them, but AddSession refuses them with E_FAIL and
  // leaves the record as it was.
  for (int type : {3, 2, -1}) {
    SCOPED_TRACE(type);
    traces.Clear();
    EXPECT_EQ(bare->AddSession(KOVUnicodeString("carol"), type), E_FAIL);
    EXPECT_EQ(traces.Texts().front(), "Enter KOVRTCClientP2PImpl::AddSession");
    // rfind from position 0 is a "starts with" test. The source line that follows the prefix is
    // left open, so that moving code in the client does not break the test.
    EXPECT_EQ(traces.Texts().back().rfind("ExitHR KOVRTCClientP2PImpl::AddSession line ", 0), 0u);
    EXPECT_NE(traces.Texts().back().find("hr 0x80004005"), std::string::npos);
  }
  EXPECT_EQ(Listed(bare), std::vector<std::string>{"bob"});
  bare->Release();
}

TEST_F(MessagingTest, WithoutAPeerEveryPeerOperationAnswersEFailAndTouchesNothing) {
  KOVRTCClientP2PImpl* bare = NewClient(43);
  // AddSession works without a peer, which gives the record an entry to protect. With bob listed,
  // CloseSession has something it could wrongly remove, and the sends to carol something they
  // could wrongly add.
  bare->AddSession(kBob, 0);
  const unsigned char byte = 1;
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
  };
  const Case cases[] = {
      {"FindSession",
       [&] { return bare->FindSession(0, KOVUnicodeString("carol"), kNone, kNone, 1); }},
      {"FindSession type 2", [&] { return bare->FindSession(2, kBob, kNone, kNone, 1); }},
      {"CloseSession", [&] { return bare->CloseSession(0, kBob); }},
      {"SendMessage",
       [&] {
         return bare->SendMessage(KOVUnicodeString("carol"), kNone, kNone, KOVUnicodeString("x"));
       }},
      {"SendData",
       [&] { return bare->SendData(KOVUnicodeString("carol"), kNone, kNone, kNone, &byte, 1); }},
      {"SendTypedData",
       [&] {
         return bare->SendTypedData(KOVUnicodeString("carol"), kNone, KOVUnicodeString("wb"), kNone,
                                    &byte, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    traces.Clear();
    EXPECT_EQ(c.call(), E_FAIL);
    EXPECT_EQ(Listed(bare), std::vector<std::string>{"bob"});
    if (std::string(c.what).rfind("FindSession", 0) == 0) {
      EXPECT_TRUE(traces.Lines().empty());  // refused before any trace
    }
  }
  // The peer of the fixture's own client must not be reached through the client that has none.
  EXPECT_TRUE(peer->calls.empty());
  bare->Release();
}

TEST_F(MessagingTest, ARefusedSendAnswersTheCoresResultAndKeepsTheSession) {
  const unsigned char byte = 9;
  struct Case {
    const char* what;
    std::function<HRESULT(const KOVUnicodeString&)> send;
  };
  const Case cases[] = {
      {"SendMessage",
       [&](const KOVUnicodeString& to) { return SendText(to, KOVUnicodeString("x")); }},
      {"SendData",
       [&](const KOVUnicodeString& to) {
         return client->SendData(to, kNone, kNone, kNone, &byte, 1);
       }},
      {"SendTypedData",
       [&](const KOVUnicodeString& to) {
         return client->SendTypedData(to, kNone, KOVUnicodeString("wb"), kNone, &byte, 1);
       }},
  };
  // The fake peer answers each send with this code while sessions still open normally, so the
  // failure comes after the session has been recorded.
  peer->sendResult = E_INVALIDARG;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string to = "gone" + std::to_string(++n);
    EXPECT_EQ(c.send(KOVUnicodeString(to.c_str())), E_INVALIDARG);
    // Locate() gives the position, so this checks more than presence: gone1 is at 1, gone2 at 2,
    // gone3 at 3. An entry dropped after a refused send would shift the later ones.
    EXPECT_EQ(client->openSessions.Locate(KOVUnicodeString(to.c_str())), n);
  }
  EXPECT_EQ(peer->CallCount("SendToPeer"), 3);
}

TEST_F(MessagingTest, OperationsRunInsideTheirTracedMethods) {
  const unsigned char byte = 0;
  struct Case {
    const char* method;
    std::function<void()> call;
  };
  // The cases build on each other: FindSession lists bob, AddSession finds him there, CloseSession
  // removes him, and SendData has to open a session again. Changing the order changes which path
  // each one takes.
  const Case cases[] = {
      {"FindSession", [&] { client->FindSession(0, kBob, kNone, kNone, 1); }},
      {"AddSession", [&] { client->AddSession(kBob, 0); }},
      {"CloseSession", [&] { client->CloseSession(0, kBob); }},
      {"SendData", [&] { client->SendData(kBob, kNone, kNone, kNone, &byte, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    traces.Clear();
    c.call();
    const std::string name = std::string("KOVRTCClientP2PImpl::") + c.method;
    ASSERT_FALSE(traces.Lines().empty());
    // First and last lines are compared, not the whole trace, since a method may call another
    // traced one in between, as SendData does with FindSession.
    EXPECT_EQ(traces.Texts().front(), "Enter " + name);
    EXPECT_EQ(traces.Texts().back(), "Exit " + name);
  }
  // SendMessage's traced method holds FindSession's, which covers the lookup only.
  traces.Clear();
  // A name not used before, so FindSession takes its longer path and opens a session within its
  // own Enter and Exit.
  SendText(KOVUnicodeString("dora"), KOVUnicodeString("hi"));
  EXPECT_EQ(traces.Texts(),
            (std::vector<std::string>{
                "Enter KOVRTCClientP2PImpl::SendMessage", "Enter KOVRTCClientP2PImpl::FindSession",
                "Exit KOVRTCClientP2PImpl::FindSession", "Exit KOVRTCClientP2PImpl::SendMessage"}));
  // SendTypedData writes one information line instead.
  traces.Clear();
  client->SendTypedData(kBob, kNone, KOVUnicodeString("whiteboard"), kNone, &byte, 1);
  ASSERT_FALSE(traces.Lines().empty());
  EXPECT_EQ(traces.Texts().front(), "KOVRTCClientP2PImpl::SendTypedData() for service whiteboard");
  EXPECT_EQ(traces.Lines().front().severity, 1);
}

TEST_F(MessagingTest, ArchivesAreNotCarriedBeforeOrAfterLogin) {
  KOVRTCClientP2PImpl* fresh = NewClient(44);
  auto* local = new FakePeer("me");
  KOVIP2PPeerFactory::SetLocalPeer(local);
  const char* states[] = {"before Login", "after Login"};
  for (const char* state : states) {
    SCOPED_TRACE(state);
    if (std::string(state) == "after Login") {
      ASSERT_EQ(fresh->Login(kNone, kNone, kNone), S_OK);
      // Login answering S_OK is not taken as being logged in; loggedIn is checked after the birth
      // of the local name has been published.
      local->PublishBirth("me");
      ASSERT_EQ(fresh->loggedIn, 1);
    }
    for (const char* method : {"RequestArchives", "CleanArchives"}) {
      SCOPED_TRACE(method);
      traces.Clear();
      events.Clear();
      // The login itself may have called the peer, so the number of calls is compared before and
      // after, not with zero.
      const int callsBefore = static_cast<int>(local->calls.size());
      const HRESULT hr = std::string(method) == "RequestArchives" ? fresh->RequestArchives(kBob)
                                                                  : fresh->CleanArchives(kBob);
      EXPECT_EQ(hr, E_NOTIMPL);
      const std::string name = std::string("KOVRTCClientP2PImpl::") + method;
      ASSERT_EQ(traces.Lines().size(), 2u);
      EXPECT_EQ(traces.Texts()[0], "Enter " + name);
      EXPECT_EQ(traces.Texts()[1].rfind("ExitHR " + name + " line ", 0), 0u);
      EXPECT_NE(traces.Texts()[1].find("hr 0x80004001"), std::string::npos);
      EXPECT_EQ(static_cast<int>(local->calls.size()), callsBefore);
      EXPECT_TRUE(events.Events().empty());
    }
  }
  fresh->Release();
  // The local peer is shared by the whole process; it is taken back before the release so that no
  // later test finds this one.
  KOVIP2PPeerFactory::SetLocalPeer(nullptr);
  local->Release();
}

// FindSession answers a failure only without a peer, and the sends refuse that case before
// calling it, so no client made by the module ever sees a negative FindSession inside a send.
// The sends call it through the operation table: a derived client that refuses every session
// shows that a refusal stops the data sends but not the text send.
class RefusingSessionsClient : public KOVRTCClientP2PImpl {
 public:
  explicit RefusingSessionsClient(int id) : KOVRTCClientP2PImpl(id) {}
  // Refuses without recording anything or calling the peer, so whatever reaches the peer
  // afterwards came from the send itself.
  HRESULT FindSession(int, const KOVUnicodeString&, const KOVUnicodeString&,
                      const KOVUnicodeString&, int) override {
    ++findSessionCalls;
    return E_INVALIDARG;
  }
  int findSessionCalls = 0;
};

TEST_F(MessagingTest, ANegativeFindSessionStopsDataSendsButNotTextSends) {
  auto* refusing = new RefusingSessionsClient(45);
  // Uses the fixture's peer, which nothing has been sent to yet, so peer->sent shows just what
  // this client lets through.
  ASSERT_EQ(LogInOn(refusing, peer), S_OK);
  const unsigned char byte = 5;
  EXPECT_EQ(refusing->SendData(kBob, kNone, kNone, kNone, &byte, 1), E_INVALIDARG);
  EXPECT_EQ(refusing->SendTypedData(kBob, kNone, KOVUnicodeString("wb"), kNone, &byte, 1),
            E_INVALIDARG);
  EXPECT_TRUE(peer->sent.empty());
  // The text goes out although its session was refused, and the answer is the peer's S_OK, not the
  // E_INVALIDARG of FindSession.
  EXPECT_EQ(refusing->SendMessage(kBob, kNone, kNone, KOVUnicodeString("hi")), S_OK);
  ASSERT_EQ(peer->sent.size(), 1u);
  EXPECT_EQ(peer->sent[0].kind, '0');
  // Once for each of the three sends: a refusal is not tried again, and the text send does ask
  // before it goes on.
  EXPECT_EQ(refusing->findSessionCalls, 3);
  // The sends add no entry of their own; recording a session is left to FindSession.
  EXPECT_TRUE(refusing->openSessions.Size() == 0);
  refusing->Release();
}
}  // namespace
