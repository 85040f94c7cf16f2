/*
 * Installs a fake peer as the factory's local peer before making the client, and tears down in
 * reverse.
 */
#include "FakePeerFixture.h"

#include "KOVIP2PPeer.h"

void FakePeerTest::SetUp() {
  ModuleTest::SetUp();
  peer = new FakePeer("me");
  KOVIP2PPeerFactory::SetLocalPeer(peer);
  client = NewClient(sessionId_);
}

void FakePeerTest::TearDown() {
  if (client) client->Release();
  KOVIP2PPeerFactory::SetLocalPeer(nullptr);
  peer->Release();
  ModuleTest::TearDown();
}
