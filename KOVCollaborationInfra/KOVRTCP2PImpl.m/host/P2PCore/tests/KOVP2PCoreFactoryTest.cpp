// Installing the core's local peer in KOVIP2PPeerFactory, and the core leaving it on destruction.
#include <memory>

#include "P2PCoreTestSupport.h"

namespace {

// The peer the factory hands out now, compared and released at once.
KOVIP2PPeer* Installed() {
  // GetLocalPeer adds a reference, which is given back at once so that the counts checked by the
  // tests stay exact. The returned pointer is good for comparing only.
  KOVIP2PPeer* peer = KOVIP2PPeerFactory::GetLocalPeer();
  if (peer) peer->Release();
  return peer;
}

class P2PCoreFactoryTest : public ::testing::Test {
 protected:
  // The factory's peer outlives a single test, so a leftover would distort the next one. TearDown
  // also runs after a failed assertion and clears it.
  void SetUp() override { ASSERT_EQ(nullptr, Installed()); }
  void TearDown() override { KOVIP2PPeerFactory::SetLocalPeer(nullptr); }
};

TEST_F(P2PCoreFactoryTest, InstalledPeerIsHandedOutWithANewReference) {
  KOVP2PCore core("alice");
  auto* counted = dynamic_cast<KOVBaseUnknown*>(core.LocalPeer());
  ASSERT_NE(nullptr, counted);
  EXPECT_FALSE(core.IsInstalled());

  core.InstallAsLocalPeer();
  EXPECT_TRUE(core.IsInstalled());
  EXPECT_EQ(2u, counted->RefCount()) << "the core's and the factory's";
  KOVIP2PPeer* got = KOVIP2PPeerFactory::GetLocalPeer();
  EXPECT_EQ(core.LocalPeer(), got);
  EXPECT_EQ(3u, counted->RefCount());
  got->Release();
}

TEST_F(P2PCoreFactoryTest, DestroyingTheCoreUninstallsItsPeerHoweverItWasInstalled) {
  for (bool throughFactory : {false, true}) {
    SCOPED_TRACE(throughFactory ? "SetLocalPeer" : "InstallAsLocalPeer");
    {
      KOVP2PCore core("alice");
      if (throughFactory) {
        // This path bypasses the core, which must still find its own peer in the factory when it
        // is destroyed.
        KOVIP2PPeerFactory::SetLocalPeer(core.LocalPeer());
      } else {
        core.InstallAsLocalPeer();
      }
      ASSERT_EQ(core.LocalPeer(), Installed());
    }
    EXPECT_EQ(nullptr, Installed());
  }
}

TEST_F(P2PCoreFactoryTest, DestroyingACoreLeavesAnotherInstalledPeerAlone) {
  // Held by pointer so that it can be destroyed while the second core is still alive and
  // installed.
  auto first = std::make_unique<KOVP2PCore>("alice");
  KOVP2PCore second("bob");
  first->InstallAsLocalPeer();
  second.InstallAsLocalPeer();
  EXPECT_FALSE(first->IsInstalled());
  // The reference left is the first core's own.
  EXPECT_EQ(1u, dynamic_cast<KOVBaseUnknown*>(first->LocalPeer())->RefCount())
      << "replacing releases the factory's reference on the first peer";

  first.reset();
  EXPECT_EQ(second.LocalPeer(), Installed());
}

}  // namespace
