/*
 * Sets a per-thread flag when a KOVP2PNoticeTrace is constructed and clears it on destruction.
 */
#include "Peers/KOVP2PNetworkNotice.h"

namespace {
thread_local bool tTracingANotice = false;
}

bool KOVP2PTracingANotice() { return tTracingANotice; }

KOVP2PNoticeTrace::KOVP2PNoticeTrace() { tTracingANotice = true; }

KOVP2PNoticeTrace::~KOVP2PNoticeTrace() { tTracingANotice = false; }
