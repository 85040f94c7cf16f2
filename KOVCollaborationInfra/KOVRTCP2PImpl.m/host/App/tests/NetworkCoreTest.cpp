// kovrtc-host's networked core: what it tells the person at the start and as it comes up
// and goes down.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <memory>

#include "NetworkCore.h"
#include "tests/NetworkTestFiles.h"

namespace {

// Takes a KOVHostNetworkCore through start, local login and stop, and reads at each stage what it
// tells the person. Start leaves the identity and setup notices; Initialize and Stop on the local
// peer lead to more, which the tests collect with DeliverPending and then TakeNotices. Taking
// empties the queue, so each batch holds only what is new since the last one.
std::string Field(const KOVHostCoreNotice& notice, const std::string& name) {
  for (const auto& field : notice.fields) {
    if (field.first == name) return field.second;
  }
  ADD_FAILURE() << "no field " << name << " in " << notice.what;
  return "";
}

std::vector<std::string> Whats(const std::vector<KOVHostCoreNotice>& notices) {
  std::vector<std::string> whats;
  for (const KOVHostCoreNotice& notice : notices) whats.push_back(notice.what);
  return whats;
}

TEST(KOVHostNetworkCore, TellsItsIdentityThenWhereItListensOnceUpAndWhenItStops) {
  kovnet_test::TempDir storage;
  KOVHostNetworkOptions options;
  options.listen = "127.0.0.1:0";
  options.peers = {"127.0.0.1:9"};
  KOVHostNetworkCore core(KOVHostNetworkConfig(options, "dora", storage.path()));
  ASSERT_TRUE(core.Start());
  EXPECT_GE(core.WakeDescriptor(), 0);

  const std::vector<KOVHostCoreNotice> start = core.TakeNotices();
  // An assertion rather than an expectation, because the lines below index start[0] and start[1].
  ASSERT_EQ(Whats(start), (std::vector<std::string>{"identity", "setup"}));
  const std::string printable = core.Core().PrintableFingerprint();
  EXPECT_EQ(start[0].text, "fingerprint of \"dora\": " + printable);
  // The record carries the fingerprint in both forms, while the sentence uses only the printable
  // one.
  EXPECT_EQ(Field(start[0], "fingerprint"), core.Core().Fingerprint());
  EXPECT_EQ(Field(start[0], "printable"), printable);
  // Port 0 asks for a free port, so the real number is unknown here; it first appears in the
  // listening notice after Initialize.
  EXPECT_EQ(start[1].text, "listens on 127.0.0.1:0 from login on (a free port); dials 127.0.0.1:9");
  EXPECT_FALSE(start[0].problem || start[1].problem);
  EXPECT_TRUE(core.TakeNotices().empty()) << "told once";

  ASSERT_EQ(S_OK, core.Core().LocalPeer()->Initialize());
  core.DeliverPending();
  const std::vector<KOVHostCoreNotice> up = core.TakeNotices();
  ASSERT_EQ(Whats(up), std::vector<std::string>{"listening"});
  // Kept from the time the core listens, because the stopped line must name this same port after
  // the listening has ended.
  const std::string port = std::to_string(core.Core().BoundPort());
  EXPECT_NE(port, "0");
  EXPECT_EQ(up[0].text, "listening on 127.0.0.1:" + port);
  EXPECT_EQ(Field(up[0], "port"), port);
  EXPECT_TRUE(core.TakeNotices().empty());

  ASSERT_EQ(S_OK, core.Core().LocalPeer()->Stop());
  core.DeliverPending();
  const std::vector<KOVHostCoreNotice> down = core.TakeNotices();
  ASSERT_EQ(Whats(down), std::vector<std::string>{"stopped"});
  EXPECT_EQ(down[0].text, "stopped listening on 127.0.0.1:" + port);
}

// The zero timeout makes this a look at the present state, without waiting. Nothing is read from
// the descriptor, so a wake-up stays there for the core.
bool Readable(int fd) {
  pollfd watched = {fd, POLLIN, 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN);
}

// With no system bus (a socket that does not exist, never the machine's), the discovery
// source's line comes as a "discovery" notice, on standard error, and its note alone wakes
// the host's loop.
TEST(KOVHostNetworkCore, TellsWhatDiscoverySaysAndWakesTheLoopForIt) {
  kovnet_test::TempDir storage;
  const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Copied because changing the environment may invalidate the text getenv returned; afterwards
  // old serves only as a null test.
  const std::string kept = old ? old : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + storage.path() + "/no-bus").c_str(), 1);
  {
    // The core and its discovery source live in this inner block, so they are gone before the bus
    // address is put back.
    KOVHostNetworkOptions options;
    options.listen = "0.0.0.0:0";
    options.portMapping = KOVP2PPortMappingMode::kOff;  // no packet to the machine's gateway
    KOVHostNetworkCore core(KOVHostNetworkConfig(options, "dora", storage.path()));
    auto source = std::make_shared<KOVP2PNetworkDnsSd>();
    // Given before Start, whose setup notice names the source.
    core.UseDiscovery(source);
    ASSERT_TRUE(core.Start());
    const std::vector<KOVHostCoreNotice> start = core.TakeNotices();
    ASSERT_EQ(Whats(start), (std::vector<std::string>{"identity", "setup"}));
    EXPECT_EQ(start[1].text,
              "listens on 0.0.0.0:0 from login on (a free port); dials nobody (peers dial it); "
              "finds peers on the LAN through DNS-SD");
    EXPECT_EQ(Field(start[1], "discovery"), "dns-sd");

    ASSERT_EQ(S_OK, core.Core().LocalPeer()->Initialize());
    core.DeliverPending();  // the local birth: the notices wait now
    EXPECT_TRUE(Readable(core.WakeDescriptor()));
    const std::vector<KOVHostCoreNotice> up = core.TakeNotices();
    ASSERT_EQ(Whats(up), (std::vector<std::string>{"listening", "discovery"}));
    // rfind from position 0 tests for a prefix; the reason in the parentheses is left open.
    EXPECT_EQ(up[1].text.rfind("no avahi-daemon reachable (", 0), 0u) << up[1].text;
    EXPECT_TRUE(up[1].problem);
    // Taking the notices must clear the wake-up as well: a descriptor left readable would wake a
    // polling loop again with nothing to take.
    EXPECT_FALSE(Readable(core.WakeDescriptor()));
    ASSERT_EQ(S_OK, core.Core().LocalPeer()->Stop());
    core.DeliverPending();
    EXPECT_EQ(Whats(core.TakeNotices()), std::vector<std::string>{"stopped"});
  }
  // Unset and empty are different states, so a variable that was not there is removed again.
  if (old) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", kept.c_str(), 1);
  } else {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

TEST(KOVHostNetworkCore, AnIdentityThatCannotBeUsedFailsTheStart) {
  kovnet_test::TempDir storage;
  KOVHostNetworkOptions options;
  options.listen = "127.0.0.1:0";
  // A storage "directory" that is a file: no identity can be made there.
  const std::string file = storage.path() + "/file";
  std::FILE* made = std::fopen(file.c_str(), "w");
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  // Nothing can be created beneath a plain file whatever the user's rights, so this fails for root
  // too, which a read-only directory would not ensure.
  KOVHostNetworkCore core(KOVHostNetworkConfig(options, "dora", file));
  EXPECT_FALSE(core.Start());
  // A failed start leaves no notices, not even part of the usual pair.
  EXPECT_TRUE(core.TakeNotices().empty());
}

}  // namespace
