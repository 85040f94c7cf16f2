// What kovrtc-host does with a loaded client: every result goes to `out` as one line
// (KOVHostDescribeResult), next to the events an installed KOVHostEventPrinter prints.
#pragma once
#include <ostream>
#include <string>

#include "KOVIRTCClientEx.h"
#include "PluginLoader.h"

// Calls, once each, the operations that need no peer: RequestBuddyListExpanded,
// ResolveAllMatchedGroups("*"), every unnamed operation, the call operations and the
// archive operations. The client is left as it was found for these operations: no login.
void KOVHostRunOperationsWithoutPeer(KOVIRTCClientEx& client, std::ostream& out);

struct KOVHostDemoOptions {
  std::string user = "alice";  // the local peer's name
  std::string prefsDir;        // empty: a fresh temporary directory, removed at the end
};

// A scripted session on an in-process P2P core installed as the local peer: the local user
// logs in with remote peer "bob" present, adds the group "friends" with bob and carol,
// sees carol come online, looks users up, requests the buddy list, sends bob a message and
// gets an answer, changes status and logs out; the core's notifications are delivered after
// each step. Releases the plug-in's client before the core goes away. Returns 0, or 1 with a
// message on `err` when the preference directory cannot be made; operations that fail are
// reported in `out` and the script goes on.
int KOVHostRunDemo(KOVHostPlugin& plugin, const KOVHostDemoOptions& options, std::ostream& out,
                   std::ostream& err);
