// The DNS-SD TXT record reader on arbitrary bytes, taken as the record's data as DNS carries
// it: strings, each a length byte and that many bytes (a last string cut short by the end of
// the input is what remains of it). Anyone on the LAN can publish such a record.
//
// What must hold: a refusal says why in printable ASCII and leaves the claim as it was; an
// accepted claim has the protocol version asked for, a fingerprint of 64 lower-case hex
// digits and no user name or one a person can read; the verdict does not change when the
// record repeats its strings (only the first string of a key counts) or when its keys change
// case; what is accepted, announced again as this peer would announce it, reads back the
// same, in strings of at most 255 bytes each; and cutting any string at a character boundary
// gives a prefix of it within the limit, well formed when the string was.
#include <cstdint>
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkDnsSdRecords.h"
#include "KOVText.h"
#include "Protocol/KOVP2PPeerName.h"

namespace {

std::vector<std::string> Strings(const uint8_t* data, size_t size) {
  std::vector<std::string> strings;
  size_t at = 0;
  while (at < size) {
    const size_t length = data[at++];
    const size_t taken = length < size - at ? length : size - at;
    strings.emplace_back(reinterpret_cast<const char*>(data + at), taken);
    at += taken;
  }
  return strings;
}

bool IsPrintableAscii(const std::string& text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool IsLowerHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool Same(const KOVP2PDnsSdClaim& a, const KOVP2PDnsSdClaim& b) {
  return a.protocolVersion == b.protocolVersion && a.userName == b.userName &&
         a.fingerprint == b.fingerprint;
}

// Reads `strings`, checking what a refusal must leave behind and what a claim must be.
bool Read(const std::vector<std::string>& strings, KOVP2PDnsSdClaim& claim) {
  KOVP2PDnsSdClaim before;
  before.protocolVersion = 0xBEEF;
  before.userName = "untouched";
  before.fingerprint = "untouched";
  claim = before;
  std::string why;
  if (!KOVP2PDnsSdReadTxt(strings, kKOVP2PProtocolVersion, claim, why)) {
    if (why.empty() || !IsPrintableAscii(why) || !Same(claim, before)) __builtin_trap();
    return false;
  }
  if (claim.protocolVersion != kKOVP2PProtocolVersion || claim.fingerprint.size() != 64 ||
      !IsLowerHex(claim.fingerprint) ||
      (!claim.userName.empty() && KOVP2PPeerNameProblem(claim.userName))) {
    __builtin_trap();
  }
  return true;
}

// The same strings with every ASCII letter of each key (the bytes before the first '=') in
// upper case.
std::vector<std::string> KeysInUpperCase(std::vector<std::string> strings) {
  for (std::string& entry : strings) {
    for (size_t i = 0; i < entry.size() && entry[i] != '='; ++i) {
      if (entry[i] >= 'a' && entry[i] <= 'z') entry[i] = static_cast<char>(entry[i] - 'a' + 'A');
    }
  }
  return strings;
}

void CheckCut(const std::string& text, size_t limit) {
  const std::string cut = KOVCutUtf8(text, limit);
  if (cut.size() > limit || text.compare(0, cut.size(), cut) != 0) __builtin_trap();
  if (text.size() <= limit ? cut != text : cut.size() + 3 < limit) __builtin_trap();
  // In well-formed text only the character the limit falls in is left out.
  if (KOVIsUtf8(text.data(), text.size()) && !KOVIsUtf8(cut.data(), cut.size())) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> strings = Strings(data, size);
  KOVP2PDnsSdClaim claim;
  const bool accepted = Read(strings, claim);

  std::vector<std::string> twice = strings;
  twice.insert(twice.end(), strings.begin(), strings.end());
  for (const auto& variant : {twice, KeysInUpperCase(strings)}) {
    KOVP2PDnsSdClaim other;
    if (Read(variant, other) != accepted || (accepted && !Same(other, claim))) __builtin_trap();
  }

  if (accepted) {
    KOVP2PLocalAnnouncement local;
    local.userName = claim.userName;
    local.fingerprint = claim.fingerprint;
    local.protocolVersion = claim.protocolVersion;
    local.description = strings.empty() ? std::string() : strings.back();
    const std::vector<std::string> announced = KOVP2PDnsSdTxtStrings(local);
    for (const std::string& entry : announced) {
      if (entry.size() > kKOVP2PDnsSdMaxTxtString) __builtin_trap();
    }
    KOVP2PDnsSdClaim back;
    if (!Read(announced, back)) __builtin_trap();
    // A name too long for one string is left out of the announcement.
    KOVP2PDnsSdClaim expected = claim;
    if (claim.userName.size() + 5 > kKOVP2PDnsSdMaxTxtString) expected.userName.clear();
    if (!Same(back, expected)) __builtin_trap();
  }

  for (const std::string& entry : strings) {
    CheckCut(entry, kKOVP2PDnsSdMaxTxtString);
    CheckCut(entry, entry.size() / 2);
  }
  return 0;
}
