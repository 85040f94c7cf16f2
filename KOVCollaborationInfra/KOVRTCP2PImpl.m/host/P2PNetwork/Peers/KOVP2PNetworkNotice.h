// What the networked core tells the person at the host beside its traces.
#pragma once
#include <string>

#include "KOVP2PNetwork_export.h"

// Something the person at the host should see, beside the trace: a refused name, a claim
// not proven. Texts are printable ASCII (other bytes escaped as \xNN), ready to show.
struct KOVP2PNETWORK_EXPORT KOVP2PNetworkNotice {
  enum class Kind {
    NameRefused,     // a name pinned to another identity was claimed
    NotListed,       // strict mode: a name not in the known-peers file
    ClaimNotProven,  // a discovery source's claim differs from what the connection proved
  };
  Kind kind = Kind::NameRefused;
  std::string name;         // the name claimed (UTF-8, as received)
  std::string fingerprint;  // the identity that claimed it (lower-case hex)
  std::string text;         // one line for people
};
