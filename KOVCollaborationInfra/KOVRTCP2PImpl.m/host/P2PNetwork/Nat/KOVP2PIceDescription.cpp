/*
 * Writes an ICE description as lines of text and reads one back under strict limits. Parse()
 * builds a local description line by line, checking each value with the helpers above it, and
 * moves it to the caller only when the whole text has passed. Format() does no checking, so a
 * description with values out of range yields text that Parse() refuses.
 */
#include "KOVP2PIceDescription.h"

#include "KOVP2PNatAddress.h"

namespace {

bool IceChars(const std::string& s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (unsigned char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

// Printable ASCII and single spaces inside: what a candidate-attribute is made of.
bool CandidateText(const std::string& s) {
  static const std::string kPrefix = "candidate:";
  if (s.size() > KOVP2PIceDescription::kMaxCandidateChars || s.compare(0, kPrefix.size(), kPrefix))
    return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    // A space fails when it comes last or before another space; any other character must lie in
    // 0x21 to 0x7E.
    if (c == ' ' ? (i + 1 == s.size() || s[i + 1] == ' ') : (c < 0x21 || c > 0x7E)) return false;
  }
  return true;
}

// "<public IPv4>:<port>", port 1 to 65535.
bool ParseMapped(const std::string& s, KOVP2PNatEndpoint& out) {
  auto colon = s.rfind(':');
  // The limit of five digits also keeps the sum below at 99999 or less, so it cannot overflow
  // before the range check.
  if (colon == std::string::npos || colon + 1 == s.size() || s.size() - colon - 1 > 5) return false;
  unsigned port = 0;
  for (std::size_t i = colon + 1; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    port = port * 10 + static_cast<unsigned>(s[i] - '0');
  }
  std::string address = s.substr(0, colon);
  if (port == 0 || port > 65535 ||
      KOVP2PClassifyAddress(address) != KOVP2PNatAddressKind::kPublic4) {
    return false;
  }
  out = {address, static_cast<uint16_t>(port)};
  return true;
}

}  // namespace

std::string KOVP2PNatEndpoint::ToString() const {
  // IPv6 needs brackets, or its own colons would run into the one before the port.
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string KOVP2PIceDescription::Format() const {
  std::string text = "ice1\nufrag " + ufrag + "\npwd " + pwd + "\n";
  for (const auto& candidate : candidates) text += "cand " + candidate + "\n";
  for (const auto& endpoint : mapped) text += "mapped " + endpoint.ToString() + "\n";
  return text;
}

bool KOVP2PIceDescription::Parse(const std::string& text, KOVP2PIceDescription& out,
                                 std::string& why) {
  if (text.size() > kMaxBytes) {
    why = "the description is longer than 4096 bytes";
    return false;
  }
  if (text.empty() || text.back() != '\n') {
    why = "the description does not end in a new line";
    return false;
  }
  KOVP2PIceDescription d;
  std::size_t at = 0, line_number = 0;
  while (at < text.size()) {
    // The check for a final new line guarantees that this search succeeds for every line.
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    std::size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    // A line without a space becomes all key and no value; an empty line therefore matches no key
    // and is refused.
    std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
    bool ok = false;
    if (line_number == 1) {
      ok = line == "ice1";
    } else if (line_number == 2) {
      ok = key == "ufrag" && IceChars(value, 4, 256);
      d.ufrag = value;
    } else if (line_number == 3) {
      ok = key == "pwd" && IceChars(value, 22, 256);
      d.pwd = value;
    } else if (key == "cand" && d.mapped.empty()) {
      // The count is tested before the push, so the 24th candidate is accepted and a 25th fails
      // the whole parse.
      ok = d.candidates.size() < kMaxCandidates && CandidateText(value);
      d.candidates.push_back(value);
    } else if (key == "mapped") {
      KOVP2PNatEndpoint endpoint;
      ok = d.mapped.size() < kMaxMapped && ParseMapped(value, endpoint);
      d.mapped.push_back(endpoint);
    }
    if (!ok) {
      why = "line " + std::to_string(line_number) + " of the description is not well formed";
      return false;
    }
  }
  // Reached with one or two good lines, such as "ice1" alone, since the loop checks only lines
  // that are present.
  if (line_number < 3) {
    why = "the description has no credentials";
    return false;
  }
  out = std::move(d);
  return true;
}
