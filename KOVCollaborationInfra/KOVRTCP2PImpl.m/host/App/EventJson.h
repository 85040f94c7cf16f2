// JSON forms of what the module reports, for the event log. Every text is valid UTF-8
// whatever the module or a peer put in it (KOVUtf8Of: unpaired surrogates become U+FFFD).
#pragma once
#include <nlohmann/json.hpp>

#include "KOVRTCEventMessage.h"
#include "KOVUnicodeString.h"

// A text as a JSON string.
nlohmann::ordered_json KOVHostJsonText(const KOVUnicodeString& text);

// {"event": name, "session": identifier, "params": [parameters in position order]}. Each
// parameter is {"kind": kind name, "value": ...}: int as a number (with "meaning" when the
// code has one), bool as true/false, strings as strings, lists as arrays, users as {"id",
// "user_id", "name", "display_name", "status", "status_name" (named codes only),
// "description"}, groups as {"id", "name", "public", "expanded", "read_only", "users": [user
// objects]}, bytes as {"count", "hex"} with every byte; a null parameter, user or group is
// null.
nlohmann::ordered_json KOVHostJsonEvent(const KOVRTCEventMessage& message);
