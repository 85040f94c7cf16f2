// kovrtc-host --dht-node --listen ADDR:PORT: a node of the distributed hash table alone (no
// plug-in, no client), for a group that keeps a bootstrap node of its own. It binds the
// UDP address, says where it is, and runs until SIGINT or SIGTERM; then it leaves and ends
// with status 0.
#pragma once
#include "NetworkOptions.h"

// Runs the node `options` describe (they passed KOVHostCheckNetworkValues with --dht-node).
// Lines on standard output: "dht node on ADDR:PORT, network XXXXXXXX (SIGINT or SIGTERM
// ends it)" once bound, "dht node stopped" at the end. Every error trace goes to KOVRTC_TRACE's
// target and is copied to standard error (unless `copyErrorTraces` is false or that target
// is standard error already); when standard error is the journal (JOURNAL_STREAM), each
// error line starts with its priority (<3>). Once bound it tells systemd READY=1 (nothing
// when it was not started by systemd). Returns the exit status: kKOVHostCannotStart when
// the node cannot run (a bind that fails).
int KOVHostRunDhtNode(const KOVHostNetworkOptions& options, bool copyErrorTraces);
