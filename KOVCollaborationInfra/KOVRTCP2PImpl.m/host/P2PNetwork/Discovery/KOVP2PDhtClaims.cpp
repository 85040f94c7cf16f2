/*
 * Keeps, for each name, the competing claims to it, keyed by fingerprint, with a cap on how many a
 * name may hold. Take adds or renews a claim, while Expire, Disproved and KeepOnly remove them and
 * report to Freed. A name whose claim was refused for lack of room waits until Freed moves it to
 * the list that NamesToHearAgain hands out.
 */
#include "Discovery/KOVP2PDhtClaims.h"

#include <algorithm>
#include <utility>

KOVP2PDhtClaims::Taken KOVP2PDhtClaims::Take(const std::string& name, KOVP2PPresenceRecord record,
                                             uint64_t valueId, const std::string& pinned,
                                             Claim** claim, std::vector<std::string>* gaveWay) {
  *claim = nullptr;
  ClaimsOfName& ofName = claims_[name];
  // Copied because `record` is moved from further down.
  const std::string fingerprint = record.fingerprint;
  auto held = ofName.find(fingerprint);
  // An equal sequence is refused too: with 5 held, another 5 is NotNewer and 6 replaces it.
  if (held != ofName.end() && record.sequence <= held->second.record.sequence) {
    return Taken::NotNewer;
  }
  const bool isNew = held == ofName.end();
  // The pinned fingerprint is never refused for lack of room, because KeepOnly first removes all
  // the others. A renewal of a held claim also passes a full name, since it adds no entry.
  if (!pinned.empty() && fingerprint == pinned) {
    for (std::string& dropped : KeepOnly(name, pinned)) gaveWay->push_back(std::move(dropped));
  } else if (isNew && ofName.size() >= kKOVP2PDhtMaxClaimsPerName) {
    waiting_.insert(name);
    return Taken::Full;
  }
  Claim& taken = ofName[fingerprint];
  // Resets the whole claim so that nothing noted about the earlier record carries over to the new
  // one.
  taken = Claim{};
  taken.record = std::move(record);
  taken.valueId = valueId;
  *claim = &taken;
  return isNew ? Taken::Added : Taken::Replaced;
}

std::string KOVP2PDhtClaims::Expire(const std::string& name, uint64_t valueId) {
  auto ofName = claims_.find(name);
  if (ofName == claims_.end()) return {};
  for (auto it = ofName->second.begin(); it != ofName->second.end(); ++it) {
    // Matches the value last stored. If a claim's value 7 was replaced by 9, the expiry of 7 finds
    // nothing and the claim stays.
    if (it->second.valueId == valueId) {
      std::string fingerprint = it->first;
      ofName->second.erase(it);
      Freed(name);
      return fingerprint;
    }
  }
  return {};
}

uint64_t KOVP2PDhtClaims::Disproved(const std::string& name, const std::string& fingerprint) {
  Claim* held = Held(name, fingerprint);
  if (!held) return 0;
  // Read before the erase, which destroys the claim `held` points to.
  const uint64_t valueId = held->valueId;
  claims_[name].erase(fingerprint);
  Freed(name);
  return valueId;
}

std::vector<std::string> KOVP2PDhtClaims::Conflict(const std::string& name,
                                                   const std::string& pinned) {
  std::vector<std::string> claimants;
  const ClaimsOfName* ofName = ClaimsOf(name);
  // A pinned name has no conflict to report, and neither has one with fewer than two claimants.
  if (!pinned.empty() || !ofName || ofName->size() < 2) return claimants;
  for (const auto& entry : *ofName) claimants.push_back(entry.first);
  return claimants;
}

std::vector<std::string> KOVP2PDhtClaims::KeepOnly(const std::string& name,
                                                   const std::string& pinned) {
  std::vector<std::string> dropped;
  ClaimsOfName* ofName = ClaimsOf(name);
  if (!ofName) return dropped;
  for (auto it = ofName->begin(); it != ofName->end();) {
    if (it->first == pinned) {
      ++it;
    } else {
      dropped.push_back(it->first);
      it = ofName->erase(it);
    }
  }
  if (!dropped.empty()) Freed(name);
  return dropped;
}

// Moving the list out leaves it empty, so each entry is handed out once.
std::vector<std::string> KOVP2PDhtClaims::NamesToHearAgain() { return std::move(hearAgain_); }

KOVP2PDhtClaims::ClaimsOfName* KOVP2PDhtClaims::ClaimsOf(const std::string& name) {
  return const_cast<ClaimsOfName*>(std::as_const(*this).ClaimsOf(name));
}

const KOVP2PDhtClaims::ClaimsOfName* KOVP2PDhtClaims::ClaimsOf(const std::string& name) const {
  auto found = claims_.find(name);
  return found == claims_.end() ? nullptr : &found->second;
}

KOVP2PDhtClaims::Claim* KOVP2PDhtClaims::Held(const std::string& name,
                                              const std::string& fingerprint) {
  ClaimsOfName* ofName = ClaimsOf(name);
  if (!ofName) return nullptr;
  auto held = ofName->find(fingerprint);
  return held == ofName->end() ? nullptr : &held->second;
}

// A name whose claims were all removed is still listed, as removal empties its inner map but keeps
// the entry until Forget or Clear.
std::vector<std::string> KOVP2PDhtClaims::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : claims_) names.push_back(entry.first);
  return names;
}

void KOVP2PDhtClaims::Forget(const std::string& name) {
  claims_.erase(name);
  waiting_.erase(name);
  hearAgain_.erase(std::remove(hearAgain_.begin(), hearAgain_.end(), name), hearAgain_.end());
}

void KOVP2PDhtClaims::Clear() {
  claims_.clear();
  waiting_.clear();
  hearAgain_.clear();
}

void KOVP2PDhtClaims::Freed(const std::string& name) {
  // Only a name that had a claim refused is queued, and it must be refused again before it is
  // queued again.
  if (waiting_.erase(name)) hearAgain_.push_back(name);
}
