// A client over a hand-written local peer named "me", installed as the factory's local peer,
// on top of ModuleTest's fresh directories. Each suite chooses the client's session.
#pragma once
#include "FakePeer.h"
#include "ModuleFixture.h"

class FakePeerTest : public ModuleTest {
 public:
  explicit FakePeerTest(int sessionId) : sessionId_(sessionId) {}

 protected:
  void SetUp() override;
  void TearDown() override;

 public:
  FakePeer* peer = nullptr;  // the test's reference; the factory holds its own
  KOVRTCClientP2PImpl* client = nullptr;  // released at the end unless a test did (and cleared it)

 private:
  int sessionId_;
};
