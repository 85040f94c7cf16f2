// Incoming traffic: messages and sessions from other peers become events.
#include "KOVRTCP2PEventListener.h"

// Will report text as "InstantMessageReceived" and data as "SplittedDataReceived".
void KOVRTCP2PEventListener::peerMessageReceivedCB(const char*, void*, KOVNotification*, void*,
                                                   int) {}
// Will record the session with the client and raise "Session".
void KOVRTCP2PEventListener::peerSessionEventCB(const char*, void*, KOVNotification*, void*, int) {}
