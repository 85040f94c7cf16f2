// What the codes inside events mean, in words, for the printed events and the event log.
#pragma once
#include "KOVRTCEventMessage.h"

// The meaning of the parameter at 1-based `position` of `message` when it is an integer code
// with one (for instance "not added: that identifier exists" for code 3 in
// "BuddyListGroup"), or null when that parameter carries no code or the value has no meaning
// of its own.
const char* KOVHostParamMeaning(const KOVRTCEventMessage& message, unsigned position);

// The name of a status code ("Available", "Away", ...), or null for a code without one.
const char* KOVHostStatusName(int status);
