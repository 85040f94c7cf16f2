/*
 * Turns what a peer announces into DNS-SD TXT strings, and turns a resolved service's strings back
 * into a claim. Both directions share one set of key constants, so they cannot drift apart in
 * spelling. The reader first collects the first value of each key it knows, then checks version,
 * fingerprint and name in that order, and hands over a claim only when all have passed. No state
 * is kept between calls.
 */
#include "Discovery/KOVP2PNetworkDnsSdRecords.h"

#include <optional>

#include "KOVText.h"
#include "Protocol/KOVP2PPeerName.h"

namespace {
// Every key of the TXT strings, here once.
constexpr char kVersionKey[] = "v";
constexpr char kUserKey[] = "user";
constexpr char kStatusKey[] = "status";
constexpr char kDescriptionKey[] = "desc";
constexpr char kFingerprintKey[] = "fp";
constexpr size_t kFingerprintDigits = 64;

// The parentheses matter: "=" + value makes a std::string first, while key + "=" would add two
// pointers and not compile.
std::string Entry(const char* key, const std::string& value) { return key + ("=" + value); }

// Touches ASCII letters only, so the locale plays no part and the bytes of multi-byte UTF-8 text
// pass unchanged.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A decimal number of one to five digits that fits 16 bits.
bool ParseVersion(const std::string& text, uint16_t& out) {
  // Five digits reach 99999 at most, so value cannot overflow before the range check: "65535"
  // passes, "65536" fails there, and "00001" reads as 1.
  if (text.empty() || text.size() > 5) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > 0xFFFF) return false;
  out = static_cast<uint16_t>(value);
  return true;
}
}  // namespace

std::string KOVP2PDnsSdServiceName(const std::string& userName) {
  std::string name = KOVCutUtf8(userName, kKOVP2PDnsSdMaxServiceName);
  return name.empty() ? "kovrtc" : name;
}

std::vector<std::string> KOVP2PDnsSdTxtStrings(const KOVP2PLocalAnnouncement& local) {
  std::vector<std::string> strings;
  strings.push_back(Entry(kVersionKey, std::to_string(local.protocolVersion)));
  // An empty name is left out too: a reader refuses "user=" (see KOVP2PDnsSdReadTxt).
  const std::string user = Entry(kUserKey, local.userName);
  // "user=" takes 5 of the 255 bytes, so a name of up to 250 bytes goes in. A longer one is
  // dropped whole, because a cut name would claim a different user.
  if (!local.userName.empty() && user.size() <= kKOVP2PDnsSdMaxTxtString) strings.push_back(user);
  strings.push_back(Entry(kStatusKey, std::to_string(local.status)));
  const size_t room = kKOVP2PDnsSdMaxTxtString - Entry(kDescriptionKey, "").size();
  strings.push_back(Entry(kDescriptionKey, KOVCutUtf8(local.description, room)));
  strings.push_back(Entry(kFingerprintKey, Lower(local.fingerprint)));
  return strings;
}

bool KOVP2PDnsSdReadTxt(const std::vector<std::string>& strings, uint16_t expectedVersion,
                        KOVP2PDnsSdClaim& out, std::string& why) {
  std::optional<std::string> version, user, fingerprint;
  for (const std::string& entry : strings) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;  // a flag or no key: not ours
    const std::string key = Lower(entry.substr(0, equals));
    std::optional<std::string>* slot = key == kVersionKey       ? &version
                                       : key == kUserKey        ? &user
                                       : key == kFingerprintKey ? &fingerprint
                                                                : nullptr;
    // An empty value fills its slot too: after "v=" a later "V=3" is ignored, and the empty
    // version is then refused.
    if (!slot || slot->has_value()) continue;  // another key, or not the first of this one
    *slot = entry.substr(equals + 1);
  }
  KOVP2PDnsSdClaim claim;
  if (!version) {
    why = "no protocol version (v)";
    return false;
  }
  if (!ParseVersion(*version, claim.protocolVersion)) {
    why = "protocol version \"" + KOVEscapedForTrace(*version) + "\" is not a number";
    return false;
  }
  // Checked before the fingerprint, so a peer of another version is reported as that even when its
  // "fp" is missing.
  if (claim.protocolVersion != expectedVersion) {
    why = "protocol version " + std::to_string(claim.protocolVersion) + ", this peer speaks " +
          std::to_string(expectedVersion);
    return false;
  }
  if (!fingerprint) {
    why = "no identity fingerprint (fp)";
    return false;
  }
  if (fingerprint->size() != kFingerprintDigits ||
      !KOVIsHex(Lower(*fingerprint), KOVHexCase::Lower)) {
    why = "identity fingerprint \"" + KOVEscapedForTrace(*fingerprint) + "\" is not 64 hex digits";
    return false;
  }
  // Runs only when the key was there; without it userName stays empty and the claim names nobody.
  if (user && KOVP2PPeerNameProblem(*user)) {
    why = "user name \"" + KOVEscapedForTrace(*user) + "\" " + KOVP2PPeerNameProblem(*user);
    return false;
  }
  claim.fingerprint = Lower(*fingerprint);
  if (user) claim.userName = *user;
  out = claim;
  return true;
}
