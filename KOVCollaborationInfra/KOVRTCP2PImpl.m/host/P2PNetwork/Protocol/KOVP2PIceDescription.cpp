/*
 * Writes one side's ICE credentials and candidates as line-based text and reads such text back
 * under strict checks. The formatter joins the values as they are, while the parser judges each
 * line by its position and collects the values in a local that replaces the caller's object only
 * once everything has passed. A refusal therefore leaves the caller's parameters alone and sets
 * only the reason.
 */
#include "Protocol/KOVP2PIceDescription.h"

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
  if (s.size() > KOVP2PIceParameters::kMaxCandidateChars ||
      s.compare(0, kPrefix.size(), kPrefix) != 0) {
    return false;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    // A space is refused at the end or before another space; other characters must lie in 0x21 to
    // 0x7E, so tabs, control bytes and non-ASCII bytes fail.
    if (c == ' ' ? (i + 1 == s.size() || s[i + 1] == ' ') : (c < 0x21 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

std::string KOVP2PFormatIceDescription(const KOVP2PIceParameters& parameters) {
  std::string text = "ice1\nufrag " + parameters.ufrag + "\npwd " + parameters.pwd + "\n";
  for (const auto& candidate : parameters.candidates) text += "cand " + candidate + "\n";
  return text;
}

bool KOVP2PParseIceDescription(const std::string& text, KOVP2PIceParameters& out,
                               std::string& why) {
  if (text.size() > kKOVP2PIceDescriptionMaxBytes) {
    why = "the ICE description is longer than 4096 bytes";
    return false;
  }
  // The loop below relies on this: with a final new line each find() succeeds, so `at` moves
  // forward and never wraps from npos.
  if (text.empty() || text.back() != '\n') {
    why = "the ICE description does not end in a new line";
    return false;
  }
  KOVP2PIceParameters d;
  std::size_t at = 0, line_number = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    std::size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    // A line without a space gets an empty value, which the length minimums and the candidate
    // prefix then refuse.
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
    } else if (key == "cand") {
      ok = d.candidates.size() < KOVP2PIceParameters::kMaxCandidates && CandidateText(value);
      d.candidates.push_back(value);
    }
    if (!ok) {
      why = "line " + std::to_string(line_number) + " of the ICE description is not well formed";
      return false;
    }
  }
  if (line_number < 3) {
    why = "the ICE description has no credentials";
    return false;
  }
  out = std::move(d);
  return true;
}
