// Where a peer is reached: a host name or IP literal and a port, and its text form.
#pragma once
#include <cstdint>
#include <string>

#include "KOVP2PNetwork_export.h"

// A host name or IP literal and a port.
struct KOVP2PNETWORK_EXPORT KOVP2PNetworkAddress {
  std::string host;
  uint16_t port = 0;
  // "host:port", with brackets around an IPv6 literal.
  std::string ToString() const;
  bool operator==(const KOVP2PNetworkAddress& other) const {
    return host == other.host && port == other.port;
  }
};

// Parses "host:port", "[v6-literal]:port" (port 0..65535, decimal). False for anything else;
// `out` is then unchanged.
KOVP2PNETWORK_EXPORT bool KOVP2PParseAddress(const std::string& text, KOVP2PNetworkAddress& out);
