#include "Transport/KOVP2PNetworkAddress.h"

std::string KOVP2PNetworkAddress::ToString() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool KOVP2PParseAddress(const std::string& text, KOVP2PNetworkAddress& out) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return false;  // an IPv6 literal needs its brackets
  }
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '[' || c == ']' || c == '/') return false;
  }
  std::string digits = text.substr(colon + 1);
  if (digits.size() > 5) return false;
  unsigned long port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (port > 65535) return false;
  out.host = host;
  out.port = static_cast<uint16_t>(port);
  return true;
}
