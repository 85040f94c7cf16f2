// JSON forms of what the module reports, for the event log. Every text is valid UTF-8
// whatever the module or a peer put in it (KOVHostUtf8: unpaired surrogates become U+FFFD).
#pragma once
#include <nlohmann/json.hpp>

#include "KOVIRTCGroup.h"
#include "KOVIRTCUser.h"
#include "KOVRTCEventMessage.h"
#include "KOVRTCParam.h"
#include "KOVUnicodeString.h"

// A text as a JSON string.
nlohmann::ordered_json KOVHostJsonText(const KOVUnicodeString& text);

// {"id", "user_id", "name", "display_name", "status", "status_name" (named codes only),
// "description"}; null for a null user.
nlohmann::ordered_json KOVHostJsonUser(KOVIRTCUser* user);

// {"id", "name", "public", "expanded", "read_only", "users": [user objects]}; null for null.
nlohmann::ordered_json KOVHostJsonGroup(KOVIRTCGroup* group);

// {"kind": kind name, "value": ...}: int as a number (with "meaning" when `meaning` is
// given), bool as true/false, strings as strings, lists as arrays, users and groups as
// objects, bytes as {"count", "hex"} with every byte. A null parameter gives null.
nlohmann::ordered_json KOVHostJsonParam(const KOVRTCParam* param, const char* meaning = nullptr);

// {"event": name, "session": identifier, "params": [parameters in position order]}.
nlohmann::ordered_json KOVHostJsonEvent(const KOVRTCEventMessage& message);

// Lower-case hexadecimal digits of `count` bytes, two per byte.
std::string KOVHostHex(const unsigned char* bytes, size_t count);
