// Call operations: not carried by this backend, in every state of the client.
#include <gtest/gtest.h>

#include <functional>

#include "FakePeerFixture.h"
#include "ModuleFixture.h"

namespace {
// One row of the table: `method` is appended to "KOVRTCClientP2PImpl::" to build the expected
// trace texts, so it must be spelled exactly as the traces print it.
struct CallCase {
  const char* method;
  std::function<HRESULT(KOVIRTCClientEx*)> call;
  HRESULT result;
};

class CallsTest : public FakePeerTest {
 protected:
  CallsTest() : FakePeerTest(71) {}
  void SetUp() override {
    FakePeerTest::SetUp();
    host = NewAdapter(client);
  }
  void TearDown() override {
    host->Release();
    FakePeerTest::TearDown();
  }
  std::vector<CallCase> Cases() {
    return {
        {"StartCall", [&](KOVIRTCClientEx* h) { return h->StartCall(1, peerName, description); },
         E_NOTIMPL},
        {"EndCall", [&](KOVIRTCClientEx* h) { return h->EndCall(2, peerName); }, E_NOTIMPL},
        {"AcceptCall", [&](KOVIRTCClientEx* h) { return h->AcceptCall(1, 1, peerName); },
         E_NOTIMPL},
        {"SendSDP", [&](KOVIRTCClientEx* h) { return h->SendSDP(peerName, description); },
         E_NOTIMPL},
        {"SendWebRTCIceCandidate",
         [&](KOVIRTCClientEx* h) { return h->SendWebRTCIceCandidate(peerName, description, 0); },
         E_NOTIMPL},
        {"SetVolumeInfos", [&](KOVIRTCClientEx* h) { return h->SetVolumeInfos(50, 80); }, S_OK},
    };
  }
  void LogIn() {
    ASSERT_EQ(host->Login(KOVUnicodeString(), KOVUnicodeString(), KOVUnicodeString()), S_OK);
    peer->PublishBirth("me");
    ASSERT_EQ(client->loggedIn, 1);
  }

  KOVIRTCClientEx* host = nullptr;
  const KOVUnicodeString peerName{"zo\xC3\xAB"};
  const KOVUnicodeString description{"v=0\r\no=- 1 1 IN IP4 127.0.0.1"};
};

TEST_F(CallsTest, EachCallAnswersItsResultInEveryStateAndTouchesNothing) {
  const char* states[] = {"before Login", "after Login", "after Logout"};
  for (const char* state : states) {
    SCOPED_TRACE(state);
    if (std::string(state) == "after Login") LogIn();
    if (std::string(state) == "after Logout") {
      ASSERT_EQ(host->Logout(), S_OK);
      ASSERT_EQ(client->loggedIn, 0);
    }
    for (const CallCase& c : Cases()) {
      SCOPED_TRACE(c.method);
      traces.Clear();
      events.Clear();
      const size_t peerCalls = peer->calls.size();
      EXPECT_EQ(c.call(host), c.result);

      const std::string name = std::string("KOVRTCClientP2PImpl::") + c.method;
      ASSERT_EQ(traces.Lines().size(), 2u);
      EXPECT_EQ(traces.Texts()[0], "Enter " + name);
      if (c.result == E_NOTIMPL) {
        EXPECT_EQ(traces.Texts()[1].rfind("ExitHR " + name + " line ", 0), 0u) << traces.Texts()[1];
        EXPECT_NE(traces.Texts()[1].find("hr 0x80004001"), std::string::npos);
        EXPECT_EQ(traces.Lines()[1].severity, 3);
      } else {
        EXPECT_EQ(traces.Texts()[1], "Exit " + name);
      }
      EXPECT_TRUE(events.Events().empty());
      EXPECT_EQ(peer->calls.size(), peerCalls);
      EXPECT_EQ(client->openSessions.Size(), 0);
      EXPECT_EQ(client->watchLists, nullptr);
    }
  }
}
}  // namespace
