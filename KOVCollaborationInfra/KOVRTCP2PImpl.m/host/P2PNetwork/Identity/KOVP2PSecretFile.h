// A secret (a TURN relay's password) read from a file that only its owner may read: what a
// person gives as a path, so the secret never stands on a command line or in a trace.
#pragma once
#include <string>

#include "KOVP2PNetwork_export.h"

// True and `secret` set to the file's first line (without its line end) when `path` names a
// regular file of at most 1 KiB whose mode grants nothing to group or others, and the line
// is not empty. Otherwise false and `why` one line saying what was wrong (the path in it,
// never the content).
KOVP2PNETWORK_EXPORT bool KOVP2PReadSecretFile(const std::string& path, std::string& secret, std::string& why);
