// What the NAT traversal reads from the command line and decides from an address: STUN and
// TURN endpoints, TURN URLs, address kinds and families, mapping modes, and a mapper that
// asks no router when the address needs no mapping.
#include <gtest/gtest.h>

#include <string>

#include "Transport/KOVP2PAddressKind.h"
#include "Transport/KOVP2PIceAgent.h"
#include "Transport/KOVP2PPortMapper.h"

namespace {

TEST(KOVP2PNatTextTest, EndpointsAndTurnUrls) {
  // Each refused row breaks one rule: no port, port 0, a port above 65535, a letter after the
  // digits, a name instead of a numeric address, IPv6 without brackets (its last colon could
  // belong to the address), brackets around IPv4.
  const struct {
    const char* text;
    bool ok;
    const char* address;
    int port;
  } kEndpoints[] = {
      {"198.51.101.2:3478", true, "198.51.101.2", 3478},
      {"[2001:db8:ff::2]:3478", true, "2001:db8:ff::2", 3478},
      {"198.51.101.2", false, "", 0},
      {"198.51.101.2:0", false, "", 0},
      {"198.51.101.2:70000", false, "", 0},
      {"198.51.101.2:34x", false, "", 0},
      {"turn.example:3478", false, "", 0},
      {"2001:db8::2:3478", false, "", 0},
      {"[198.51.101.2]:3478", false, "", 0},
  };
  for (const auto& c : kEndpoints) {
    SCOPED_TRACE(c.text);
    // Filled beforehand so that a refused text can be seen to leave the host as it was.
    KOVP2PNetworkAddress endpoint{"untouched", 1};
    EXPECT_EQ(KOVP2PParseEndpoint(c.text, endpoint), c.ok);
    if (c.ok) {
      EXPECT_EQ(endpoint.host, c.address);
      EXPECT_EQ(endpoint.port, c.port);
      // The host is kept without brackets, so ToString has to put them back around 2001:db8:ff::2.
      EXPECT_EQ(endpoint.ToString(), c.text);
    } else {
      EXPECT_EQ(endpoint.host, "untouched");
    }
  }
  // Without a transport parameter the URL means UDP. A password after the user, an empty or absent
  // user, a scheme other than turn and a space in the user are refused.
  const struct {
    const char* text;
    bool ok;
    const char* user;
    bool tcp;
  } kUrls[] = {
      {"turn:alice@198.51.101.2:3478", true, "alice", false},
      {"turn:alice@198.51.101.2:3478?transport=tcp", true, "alice", true},
      {"turn:alice@198.51.101.2:3478?transport=udp", true, "alice", false},
      {"turn:alice:secret@198.51.101.2:3478", false, "", false},
      {"turn:@198.51.101.2:3478", false, "", false},
      {"turn:198.51.101.2:3478", false, "", false},
      {"stun:alice@198.51.101.2:3478", false, "", false},
      {"turn:al ice@198.51.101.2:3478", false, "", false},
  };
  for (const auto& c : kUrls) {
    SCOPED_TRACE(c.text);
    KOVP2PTurnServer turn;
    turn.user = "untouched";
    EXPECT_EQ(KOVP2PParseTurnUrl(c.text, turn), c.ok);
    EXPECT_EQ(turn.user, c.ok ? c.user : "untouched");
    if (c.ok) {
      EXPECT_EQ(turn.tcp, c.tcp);
      EXPECT_EQ(turn.server.ToString(), "198.51.101.2:3478");
      EXPECT_TRUE(turn.secret.empty());
    }
  }
}

TEST(KOVP2PNatTextTest, AddressKindsFamiliesAndMappingModes) {
  const struct {
    const char* address;
    KOVP2PAddressKind kind;
    const char* family;
  } kAddresses[] = {
      {"0.0.0.0", KOVP2PAddressKind::kAny4, "IPv4"},
      {"10.1.2.3", KOVP2PAddressKind::kPrivate4, "IPv4"},
      {"172.16.0.1", KOVP2PAddressKind::kPrivate4, "IPv4"},
      {"172.32.0.1", KOVP2PAddressKind::kPublic4, "IPv4"},
      {"192.168.1.1", KOVP2PAddressKind::kPrivate4, "IPv4"},
      {"100.64.0.1", KOVP2PAddressKind::kPrivate4, "IPv4"},
      {"127.0.0.1", KOVP2PAddressKind::kLoopback, "IPv4"},
      {"::1", KOVP2PAddressKind::kLoopback, "IPv6"},
      {"198.51.101.2", KOVP2PAddressKind::kPublic4, "IPv4"},
      {"2001:db8::1", KOVP2PAddressKind::kIpv6, "IPv6"},
      // As a dual-stack socket reports an IPv4 peer.
      {"::ffff:10.201.1.2", KOVP2PAddressKind::kPrivate4, "IPv4"},
      {"::ffff:198.51.101.11", KOVP2PAddressKind::kPublic4, "IPv4"},
      {"10.1.2", KOVP2PAddressKind::kInvalid, "?"},
      {"", KOVP2PAddressKind::kInvalid, "?"},
  };
  for (const auto& c : kAddresses) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(KOVP2PClassifyAddress(c.address), c.kind);
    EXPECT_STREQ(KOVP2PAddressFamily(c.address), c.family);
  }
  // One variable goes through all the calls, and each accepted word must change it to a value it
  // did not hold, so a parser that returned true without writing would fail.
  KOVP2PPortMappingMode mode = KOVP2PPortMappingMode::kOff;
  EXPECT_TRUE(KOVP2PParsePortMappingMode("natpmp", mode));
  EXPECT_EQ(mode, KOVP2PPortMappingMode::kNatPmp);
  EXPECT_TRUE(KOVP2PParsePortMappingMode("upnp", mode));
  EXPECT_EQ(mode, KOVP2PPortMappingMode::kUpnp);
  EXPECT_TRUE(KOVP2PParsePortMappingMode("auto", mode));
  EXPECT_EQ(mode, KOVP2PPortMappingMode::kAuto);
  EXPECT_FALSE(KOVP2PParsePortMappingMode("AUTO", mode));
  EXPECT_FALSE(KOVP2PParsePortMappingMode("", mode));
  // Still the value from "auto": neither the upper-case word nor the empty text changed it.
  EXPECT_EQ(mode, KOVP2PPortMappingMode::kAuto);
  EXPECT_TRUE(KOVP2PParsePortMappingMode("off", mode));
  EXPECT_EQ(mode, KOVP2PPortMappingMode::kOff);
}

// The mapper asks a router only for a private (or the any) IPv4 address; everything else is
// refused before any packet leaves (so this test sends nothing).
TEST(KOVP2PNatTextTest, TheMapperAsksNothingWhenNoMappingIsNeeded) {
  int reports = 0;
  KOVP2PPortMapper mapper([&](KOVP2PPortMapper::Event, const KOVP2PPortMapping&,
                              const std::string&) { ++reports; });
  // With kAuto the mode gives no reason to refuse, so each false comes from the address.
  for (const char* address : {"127.0.0.1", "198.51.101.2", "2001:db8::1", "::1", "x"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(mapper.Start({KOVP2PPortMappingMode::kAuto, address, 7001}));
  }
  EXPECT_FALSE(mapper.Start({KOVP2PPortMappingMode::kOff, "10.0.0.2", 7001}));
  // Called before the count is checked, so Stop too must report nothing when no Start succeeded.
  mapper.Stop();
  EXPECT_EQ(reports, 0);
  EXPECT_FALSE(mapper.Mapping());
}

}  // namespace
