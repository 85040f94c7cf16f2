// Helpers for tests of messages, sessions and watch lists: payloads, and notifications built
// as the P2P core delivers them.
#pragma once
#include <string>
#include <vector>

#include "EventExpectations.h"
#include "KOVP2PNotifications.h"

// The bytes of a text, without terminator.
Bytes BytesOf(const std::string& text);
// `count` bytes of a fixed pattern holding every byte value, zeros included.
Bytes PatternBytes(size_t count);
// The payload a text message carries: the UTF-8 form, then zeros up to 4 bytes per UTF-16
// unit of the text.
Bytes PaddedText(const std::string& utf8, int utf16Units);

// A message notification from `sender` (null: none) with kind, type (null: none) and bytes;
// the caller releases it.
KOVP2PMessageReceivedNotif* MessageNotification(const char* sender, char kind, const char* type,
                                                const Bytes& bytes);
// A session notification from `peer` (null: none); the caller releases it.
KOVP2PSessionNotif* SessionNotification(const char* peer, int eventCode, char sessionType);
