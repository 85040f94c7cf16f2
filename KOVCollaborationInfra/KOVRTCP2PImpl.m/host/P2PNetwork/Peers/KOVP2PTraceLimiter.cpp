/*
 * Keeps one entry per kind and source with the time of its last written line and the count held
 * back since; Allow reads and resets them, and Forget drops the idle ones.
 */
#include "Peers/KOVP2PTraceLimiter.h"

bool KOVP2PTraceLimiter::Allow(const std::string& kind, const std::string& source,
                               Clock::time_point now, unsigned long long& held) {
  std::string key = kind + '\n' + source;
  // Once full, a new source falls back to its kind's shared entry, so the map can pass
  // kMostEntries by one entry per kind.
  if (entries_.size() >= kMostEntries && entries_.count(key) == 0) key = kind + "\nother sources";
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    entries_[key].written = now;
    held = 0;
    return true;
  }
  Entry& entry = found->second;
  if (now - entry.written < kInterval) {
    // `written` stays as it is, so a steady flood still gets its line each interval.
    ++entry.held;
    return false;
  }
  held = entry.held;
  entry.held = 0;
  entry.written = now;
  return true;
}

void KOVP2PTraceLimiter::Forget(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // An entry with held lines stays, or their count would be lost.
    it = it->second.held == 0 && now - it->second.written >= kInterval ? entries_.erase(it)
                                                                       : std::next(it);
  }
}

std::string KOVP2PTraceLimiter::HeldBack(unsigned long long held) {
  if (held == 0) return std::string();
  return " (and " + std::to_string(held) + " more like it since the last such line)";
}

std::string KOVP2PTraceLimiter::SourceOf(const std::string& remote) {
  if (!remote.empty() && remote[0] == '[') {
    const size_t end = remote.find(']');
    return end == std::string::npos ? remote : remote.substr(0, end + 1);
  }
  const size_t colon = remote.rfind(':');
  return colon == std::string::npos ? remote : remote.substr(0, colon);
}
