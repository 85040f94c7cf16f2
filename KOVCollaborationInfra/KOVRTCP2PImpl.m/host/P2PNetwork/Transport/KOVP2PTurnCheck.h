// Whether a TURN relay takes this peer's credentials: an allocation asked for and, once
// granted, given back at once (a refresh of lifetime 0), with libnice's STUN messages over
// UDP or TCP as the relay is given. What ICE does with a relay that refuses is to go on
// without a relayed candidate, silently; this tells the person why the relay is not used.
//
// Blocking: each exchange waits at most `wait` for its answer, and the check gives up between
// waits once `stopping` says so (asked every 100 ms). Run it on a thread of its own.
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "KOVP2PNetwork_export.h"
#include "Transport/KOVP2PIceAgent.h"

struct KOVP2PNETWORK_EXPORT KOVP2PTurnVerdict {
  enum class Kind {
    kWorks,     // an allocation was granted (and given back)
    kRefused,   // the relay refused the credentials (401 once they were given)
    kNoAnswer,  // nothing answered within the wait (or the connection was refused)
    kError,     // it answered otherwise: `why`
  };
  Kind kind = Kind::kNoAnswer;
  std::string why;  // for the person: "401 Unauthorized", "no answer within 1000 ms", ...
};

KOVP2PNETWORK_EXPORT KOVP2PTurnVerdict KOVP2PCheckTurn(const KOVP2PTurnServer& turn,
                                                       std::chrono::milliseconds wait,
                                                       const std::function<bool()>& stopping);
