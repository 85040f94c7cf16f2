// The walk of this machine's addresses that the discovery sources share.
#include <gtest/gtest.h>

#include "Transport/KOVP2PLocalAddresses.h"

namespace {

TEST(KOVP2PLocalAddresses, FindsTheLoopbackInterfaceForWhatItIs) {
  bool loopback = false;
  for (const KOVP2PLocalAddress& address : KOVP2PLocalAddresses()) {
    EXPECT_EQ(address.address, KOVP2PCanonicalAddress(address.address)) << "as inet_ntop writes";
    // A colon appears in every textual IPv6 address and in no IPv4 one.
    EXPECT_EQ(address.ipv6, address.address.find(':') != std::string::npos);
    if (address.address == "127.0.0.1") {
      loopback = true;
      EXPECT_TRUE(address.loopback && address.up);
      EXPECT_FALSE(address.ipv6 || address.linkLocal);
      // Index 0 means no interface, so a real one has to differ from it.
      EXPECT_NE(address.interfaceIndex, 0u);
    }
  }
  EXPECT_TRUE(loopback);
}

TEST(KOVP2PLocalAddresses, CanonicalFormsOfIpLiteralsOnly) {
  // Zero runs are shortened and hex digits lowered, so that two spellings of one address compare
  // equal as strings.
  EXPECT_EQ(KOVP2PCanonicalAddress("0:0::1"), "::1");
  EXPECT_EQ(KOVP2PCanonicalAddress("FE80:0::1"), "fe80::1");
  EXPECT_EQ(KOVP2PCanonicalAddress("10.0.0.1"), "10.0.0.1");
  // Anything but a bare literal gives an empty string: names are not resolved and a port is not
  // stripped.
  EXPECT_EQ(KOVP2PCanonicalAddress("localhost"), "");
  EXPECT_EQ(KOVP2PCanonicalAddress(""), "");
  EXPECT_EQ(KOVP2PCanonicalAddress("10.0.0.1:5"), "");
}

}  // namespace
