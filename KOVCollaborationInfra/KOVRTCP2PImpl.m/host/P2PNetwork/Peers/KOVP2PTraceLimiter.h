// What a stranger can make the core trace again and again (a failed TLS handshake, a
// connection closed to make room, a peer refused for want of a slot) is traced once per kind
// and source address per interval: the first line at once, then the first one after each
// interval, which says how many like it were held back meanwhile. Thousands of connections
// a second make a few lines a minute.
//
// Threading: none; the engine and its connections use one on the network thread.
#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "KOVP2PNetwork_export.h"

class KOVP2PNETWORK_EXPORT KOVP2PTraceLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kInterval{10};
  // Kinds and sources it keeps apart; those beyond share one entry (so that a flood from
  // many addresses cannot make it grow without end).
  static constexpr size_t kMostEntries = 1024;

  // True when a line of `kind` about `source` may be written at `now`; `held` is then how
  // many such lines were held back since the last one written.
  bool Allow(const std::string& kind, const std::string& source, Clock::time_point now,
             unsigned long long& held);
  // Forgets the entries quiet for an interval, whose next line would hold nothing back.
  void Forget(Clock::time_point now);

  // What a line adds for `held` lines held back: "" for none, else
  // " (and 57 more like it since the last such line)".
  static std::string HeldBack(unsigned long long held);
  // The address part of a stream's Remote() text: "127.0.0.1" of "127.0.0.1:40312", "[::1]"
  // of "[::1]:7001"; the text itself when it names no port.
  static std::string SourceOf(const std::string& remote);

 private:
  struct Entry {
    Clock::time_point written;
    unsigned long long held = 0;
  };
  std::map<std::string, Entry> entries_;
};
