// The process's limit on open descriptors, which bounds the connections a core can hold
// beside the host's own files. A core raises the soft limit to the hard one when it starts
// (all a process may do alone) and keeps its agreed peers well below what that allows, so
// that accepting, dialing and saving a file always find a descriptor.
#pragma once
#include <cstddef>

#include "KOVP2PNetwork_export.h"

// Raises the soft limit on open descriptors to the hard limit when it is lower (traced at
// severity 1), and returns the soft limit then in force. A raise the system refuses leaves
// the limit as it was, untraced.
KOVP2PNETWORK_EXPORT size_t KOVP2PRaiseDescriptorLimit();

// The bound on agreed peers when none is configured: half of `descriptorLimit`, at most
// 4096 (what a core keeps for each peer then still fits a small machine's memory).
KOVP2PNETWORK_EXPORT size_t KOVP2PDefaultMaxAgreedConnections(size_t descriptorLimit);
