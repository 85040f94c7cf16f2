// Messaging end to end on the in-process core, through the adapter as a host calls it: what
// the host sends reaches the simulated peer exactly, what the peer sends back reaches the host
// exactly, and a watched peer's presence is reported although it is in no group.
#include <gtest/gtest.h>

#include "KOVP2PCore.h"
#include "ModuleFixture.h"
#include "TrafficHelpers.h"

namespace {
constexpr int kSession = 81;
const KOVUnicodeString kNone;
const KOVUnicodeString kBob("bob");

class MessagingScenarioTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    core = new KOVP2PCore("alice");
    core->InstallAsLocalPeer();
    client = NewClient(kSession);
    host = NewAdapter(client);
    ASSERT_EQ(host->Login(KOVUnicodeString("alice"), kNone, kNone), S_OK);
    core->DeliverPending();
    ASSERT_EQ(client->loggedIn, 1);
    events.Clear();
  }
  void TearDown() override {
    host->Release();
    client->Release();
    delete core;
    ModuleTest::TearDown();
  }
  KOVP2PCore* core = nullptr;
  KOVRTCClientP2PImpl* client = nullptr;
  KOVIRTCClientEx* host = nullptr;
};

// Text with characters outside ASCII and the BMP, 1 MiB of data and a typed payload.
const char kText[] =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xE2\x98\x83 \xF0\x9F\x98\x80";
constexpr int kTextUnits = 10;  // G r ü ß e, space, snowman, space, two units of the emoji
constexpr size_t kMiB = 1u << 20;

TEST_F(MessagingScenarioTest, HostAndPeerExchangeTextDataAndTypedDataExactly) {
  ASSERT_EQ(core->AddRemotePeer(kBob, 0), S_OK);
  core->DeliverPending();
  events.Clear();
  ASSERT_EQ(KOVUnicodeString(kText).GetLengthInChar(), kTextUnits);
  const Bytes data = PatternBytes(kMiB);
  const Bytes typed = BytesOf("{\"stroke\":[[0,0],[10,12]],\"colour\":\"#ff0000\"}");

  // The host sends.
  ASSERT_EQ(host->SendMessage(kBob, kNone, kNone, KOVUnicodeString(kText)), S_OK);
  ASSERT_EQ(host->SendData(kBob, kNone, kNone, KOVUnicodeString("application/octet-stream"),
                           data.data(), static_cast<int>(data.size())),
            S_OK);
  ASSERT_EQ(host->SendTypedData(kBob, kNone, KOVUnicodeString("whiteboard"), kNone, typed.data(),
                                static_cast<int>(typed.size())),
            S_OK);

  const std::vector<KOVP2PInboxRecord> inbox = core->Inbox(kBob);
  ASSERT_EQ(inbox.size(), 3u);
  struct Received {
    char kind;
    const char* type;
    Bytes bytes;
  };
  const Received expected[] = {{'0', "", PaddedText(kText, kTextUnits)},
                               {'1', "application/octet-stream", data},
                               {'2', "whiteboard", typed}};
  for (size_t i = 0; i < inbox.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i + 1));
    EXPECT_TRUE(inbox[i].sender == KOVUnicodeString("alice"));
    EXPECT_EQ(inbox[i].kind, expected[i].kind);
    EXPECT_STREQ(inbox[i].type.ConvertToChar(), expected[i].type);
    EXPECT_EQ(inbox[i].count, static_cast<int>(expected[i].bytes.size()));
    EXPECT_TRUE(inbox[i].bytes == expected[i].bytes);
  }
  // One session, opened by the text; the data went over it.
  const std::vector<KOVP2PSessionCall> opened = core->OpenedSessions();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].peerName == kBob);
  EXPECT_EQ(opened[0].sessionType, 0);
  EXPECT_TRUE(events.Events().empty());

  // A peer that is not there: the core's refusal is the answer, the session stays recorded.
  EXPECT_EQ(host->SendMessage(KOVUnicodeString("ghost"), kNone, kNone, KOVUnicodeString("?")),
            E_FAIL);
  EXPECT_GT(client->openSessions.Locate(KOVUnicodeString("ghost")), 0);

  // The peer sends the same back, and opens a data session.
  const Bytes padded = PaddedText(kText, kTextUnits);
  core->SendFromRemote(kBob, '0', kNone, padded.data(), static_cast<int>(padded.size()));
  core->SendFromRemote(kBob, '1', KOVUnicodeString("application/octet-stream"), data.data(),
                       static_cast<int>(data.size()));
  core->SendFromRemote(kBob, '2', KOVUnicodeString("whiteboard"), typed.data(),
                       static_cast<int>(typed.size()));
  core->OpenSessionFromRemote(kBob, 3, '1');
  EXPECT_EQ(core->DeliverPending(), 4);

  ASSERT_EQ(events.Events().size(), 4u);
  ExpectEvent(events.Events()[0], "InstantMessageReceived", kSession,
              {TSStringParam("bob"), TSStringParam("bob"), TSStringParam(kText), BoolParam(false),
               IntParam(0)});
  ExpectEvent(events.Events()[1], "SplittedDataReceived", kSession,
              {TSStringParam("bob"), TSStringParam("bob"),
               TSStringParam("application/octet-stream"), BytesParam(data),
               IntParam(static_cast<int>(kMiB)), BoolParam(false), BoolParam(false), IntParam(0)});
  ExpectEvent(
      events.Events()[2], "SplittedDataReceived", kSession,
      {TSStringParam("bob"), TSStringParam("bob"), TSStringParam("whiteboard"), BytesParam(typed),
       IntParam(static_cast<int>(typed.size())), BoolParam(false), BoolParam(true), IntParam(0)});
  ExpectEvent(
      events.Events()[3], "Session", kSession,
      {IntParam(3), IntParam(2), TSStringParam("bob"), TSStringParam("bob"), BoolParam(false),
       IntParam(0), IntParam(0), BoolParam(false), IntParam(0), BoolParam(false), IntParam(1)});
  // bob was already recorded: still once.
  EXPECT_EQ(client->openSessions.Locate(kBob), 1);
  EXPECT_EQ(client->openSessions.Locate(kBob, 2), 0);
}

TEST_F(MessagingScenarioTest, AWatchedPeerOutsideEveryGroupIsReportedOnBirth) {
  ASSERT_EQ(host->AddUsersInWatchList(Names({"carol"}), Names({"Carol"}), KOVUnicodeString("team")),
            S_OK);
  events.Clear();
  core->AddRemotePeer(KOVUnicodeString("carol"), 1, KOVUnicodeString("away"));
  core->AddRemotePeer(KOVUnicodeString("dave"));  // neither buddy nor watched
  EXPECT_EQ(core->DeliverPending(), 2);

  ASSERT_EQ(events.Names(), std::vector<std::string>{"UserStatusChanged"});
  const RecordedEvent& change = events.Events()[0];
  EXPECT_EQ(change.sessionId, kSession);
  ASSERT_EQ(change.params.size(), 1u);
  EXPECT_EQ(change[1].kind, KOVRTCParamKind::UserList);
  ASSERT_EQ(change[1].users.size(), 1u);
  EXPECT_EQ(change[1].users[0].id, "carol");
  EXPECT_EQ(change[1].users[0].status, 0);

  // Once the watch list is gone, carol's changes are no longer reported.
  ASSERT_EQ(host->RemoveWatchList(KOVUnicodeString("team")), S_OK);
  events.Clear();
  core->SetRemoteStatus(KOVUnicodeString("carol"), 2, KOVUnicodeString("busy"));
  EXPECT_EQ(core->DeliverPending(), 1);
  EXPECT_TRUE(events.Events().empty());
}
}  // namespace
