// What the NAT code reads from outside: ICE descriptions, endpoints, TURN URLs, mapping
// modes, secret files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "KOVP2PIceAgent.h"
#include "KOVP2PIceDescription.h"
#include "KOVP2PNatAddress.h"
#include "KOVP2PPortMapper.h"
#include "KOVP2PSecretFile.h"

namespace {

const std::string kUfrag = "Ab3+";
const std::string kPwd = "0123456789abcdefABCDEF";
const std::string kHost = "candidate:1 1 UDP 2013266431 10.201.1.2 40000 typ host";
const std::string kRelay =
    "candidate:4 1 UDP 16777215 198.51.101.2 49200 typ relay raddr 198.51.101.11 rport 5000";

std::string Header() { return "ice1\nufrag " + kUfrag + "\npwd " + kPwd + "\n"; }

TEST(KOVP2PIceDescriptionTest, FormatThenParseGivesTheSameDescription) {
  KOVP2PIceDescription d;
  d.ufrag = kUfrag;
  d.pwd = kPwd;
  d.candidates = {kHost, kRelay};
  d.mapped = {{"198.51.101.11", 7001}};
  const std::string text = d.Format();
  EXPECT_EQ(text, Header() + "cand " + kHost + "\ncand " + kRelay + "\nmapped 198.51.101.11:7001\n");
  KOVP2PIceDescription back;
  std::string why;
  ASSERT_TRUE(KOVP2PIceDescription::Parse(text, back, why)) << why;
  EXPECT_EQ(back.ufrag, d.ufrag);
  EXPECT_EQ(back.pwd, d.pwd);
  EXPECT_EQ(back.candidates, d.candidates);
  EXPECT_EQ(back.mapped, d.mapped);
}

TEST(KOVP2PIceDescriptionTest, MalformedDescriptionsAreRefusedAndLeaveTheTargetAlone) {
  std::string many;
  for (std::size_t i = 0; i <= KOVP2PIceDescription::kMaxCandidates; ++i) many += "cand " + kHost + "\n";
  const struct {
    const char* what;
    std::string text;
  } kCases[] = {
      {"empty", ""},
      {"no final new line", Header() + "cand " + kHost},
      {"another version", "ice2\nufrag " + kUfrag + "\npwd " + kPwd + "\n"},
      {"credentials only in part", "ice1\nufrag " + kUfrag + "\n"},
      {"short ufrag", "ice1\nufrag abc\npwd " + kPwd + "\n"},
      {"short pwd", "ice1\nufrag " + kUfrag + "\npwd short\n"},
      {"a pwd with a character outside ICE's", "ice1\nufrag " + kUfrag + "\npwd " + kPwd + "-\n"},
      {"lines out of order", "ice1\npwd " + kPwd + "\nufrag " + kUfrag + "\n"},
      {"a candidate without its prefix", Header() + "cand 1 1 UDP 1 10.0.0.1 1 typ host\n"},
      {"a candidate with a control character", Header() + "cand " + kHost + "\t\n"},
      {"a candidate with a double space", Header() + "cand candidate:1  1 UDP\n"},
      {"a candidate of 257 characters", Header() + "cand candidate:" + std::string(247, 'x') + "\n"},
      {"too many candidates", Header() + many},
      {"a private mapped address", Header() + "mapped 10.201.1.2:7001\n"},
      {"a loopback mapped address", Header() + "mapped 127.0.0.1:7001\n"},
      {"mapped port 0", Header() + "mapped 198.51.101.11:0\n"},
      {"mapped port 65536", Header() + "mapped 198.51.101.11:65536\n"},
      {"a candidate after a mapped line", Header() + "mapped 198.51.101.11:1\ncand " + kHost + "\n"},
      {"an unknown line", Header() + "note hello\n"},
      {"an empty line", Header() + "\n"},
      {"over 4 KiB", Header() + std::string(4096, 'x') + "\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    KOVP2PIceDescription target;
    target.ufrag = "kept";
    std::string why;
    EXPECT_FALSE(KOVP2PIceDescription::Parse(c.text, target, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(target.ufrag, "kept");
    EXPECT_TRUE(target.candidates.empty());
  }
}

TEST(KOVP2PNatTextTest, EndpointsAndTurnUrls) {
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
    KOVP2PNatEndpoint endpoint{"untouched", 1};
    EXPECT_EQ(KOVP2PParseEndpoint(c.text, endpoint), c.ok);
    if (c.ok) {
      EXPECT_EQ(endpoint.address, c.address);
      EXPECT_EQ(endpoint.port, c.port);
      EXPECT_EQ(endpoint.ToString(), c.text);
    } else {
      EXPECT_EQ(endpoint.address, "untouched");
    }
  }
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

TEST(KOVP2PNatTextTest, AddressKindsAndMappingModes) {
  const struct {
    const char* address;
    KOVP2PNatAddressKind kind;
  } kAddresses[] = {
      {"0.0.0.0", KOVP2PNatAddressKind::kAny4},       {"10.1.2.3", KOVP2PNatAddressKind::kPrivate4},
      {"172.16.0.1", KOVP2PNatAddressKind::kPrivate4}, {"172.32.0.1", KOVP2PNatAddressKind::kPublic4},
      {"192.168.1.1", KOVP2PNatAddressKind::kPrivate4}, {"100.64.0.1", KOVP2PNatAddressKind::kPrivate4},
      {"127.0.0.1", KOVP2PNatAddressKind::kLoopback},  {"::1", KOVP2PNatAddressKind::kLoopback},
      {"198.51.101.2", KOVP2PNatAddressKind::kPublic4}, {"2001:db8::1", KOVP2PNatAddressKind::kIpv6},
      {"10.1.2", KOVP2PNatAddressKind::kInvalid},      {"", KOVP2PNatAddressKind::kInvalid},
  };
  for (const auto& c : kAddresses) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(KOVP2PClassifyAddress(c.address), c.kind);
  }
  KOVP2PPortMappingMode mode = KOVP2PPortMappingMode::kOff;
  EXPECT_TRUE(KOVP2PParsePortMappingMode("natpmp", mode));
  EXPECT_EQ(mode, KOVP2PPortMappingMode::kNatPmp);
  EXPECT_TRUE(KOVP2PParsePortMappingMode("upnp", mode));
  EXPECT_EQ(mode, KOVP2PPortMappingMode::kUpnp);
  EXPECT_TRUE(KOVP2PParsePortMappingMode("auto", mode));
  EXPECT_EQ(mode, KOVP2PPortMappingMode::kAuto);
  EXPECT_FALSE(KOVP2PParsePortMappingMode("AUTO", mode));
  EXPECT_FALSE(KOVP2PParsePortMappingMode("", mode));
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
  for (const char* address : {"127.0.0.1", "198.51.101.2", "2001:db8::1", "::1", "x"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(mapper.Start({KOVP2PPortMappingMode::kAuto, address, 7001}));
  }
  EXPECT_FALSE(mapper.Start({KOVP2PPortMappingMode::kOff, "10.0.0.2", 7001}));
  mapper.Stop();
  EXPECT_EQ(reports, 0);
  EXPECT_FALSE(mapper.Mapping());
}

class KOVP2PSecretFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kovnat-secret-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const char* name : {"/s", "/link"}) std::remove((dir_ + name).c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string& content, mode_t mode) {
    const std::string path = dir_ + "/s";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    chmod(path.c_str(), mode);
    return path;
  }
  std::string dir_;
};

TEST_F(KOVP2PSecretFileTest, OnlyAnOwnerOnlyFileWithOneLineGivesItsSecret) {
  std::string secret = "untouched", why;
  ASSERT_TRUE(KOVP2PReadSecretFile(Write("s3cret\nsecond line\n", 0600), secret, why)) << why;
  EXPECT_EQ(secret, "s3cret");
  ASSERT_TRUE(KOVP2PReadSecretFile(Write("crlf\r\n", 0400), secret, why)) << why;
  EXPECT_EQ(secret, "crlf");
  const struct {
    const char* what;
    std::string content;
    mode_t mode;
  } kRefused[] = {
      {"readable by the group", "s3cret\n", 0640},
      {"readable by anyone", "s3cret\n", 0644},
      {"empty", "", 0600},
      {"an empty first line", "\nsecret\n", 0600},
      {"over 1 KiB", std::string(1025, 'x'), 0600},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.what);
    secret = "untouched";
    why.clear();
    EXPECT_FALSE(KOVP2PReadSecretFile(Write(c.content, c.mode), secret, why));
    EXPECT_EQ(secret, "untouched");
    EXPECT_NE(why.find(dir_), std::string::npos) << why;
    EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
  }
  Write("s3cret\n", 0600);
  ASSERT_EQ(symlink((dir_ + "/s").c_str(), (dir_ + "/link").c_str()), 0);
  EXPECT_FALSE(KOVP2PReadSecretFile(dir_ + "/link", secret, why));
  EXPECT_FALSE(KOVP2PReadSecretFile(dir_ + "/missing", secret, why));
  EXPECT_EQ(secret, "untouched");
}

}  // namespace
