// Helpers for tests of messages, sessions and watch lists: the expected shape of an event,
// parameter by parameter, and notifications built as the P2P core delivers them.
#pragma once
#include <string>
#include <vector>

#include "EventRecorder.h"
#include "KOVP2PNotifications.h"
#include "KOVRTCParam.h"

using Bytes = std::vector<unsigned char>;

// One expected event parameter: its kind and the value that is compared for that kind
// (number for int and bool, text for strings, bytes, the identifier of a user; a null user
// has `present` false).
struct ExpectedParam {
  KOVRTCParamKind kind;
  int number = 0;
  std::string text;
  Bytes bytes;
  bool present = true;
};

ExpectedParam IntParam(int value);
ExpectedParam BoolParam(bool value);
ExpectedParam StringParam(const std::string& text);
ExpectedParam TSStringParam(const std::string& text);
ExpectedParam BytesParam(const Bytes& bytes);
// A user whose identifier, user identifier and name are `id`; an empty `id` means null.
ExpectedParam UserParam(const std::string& id);

// Checks name, session identifier, parameter count and every parameter's kind and value;
// failures name the parameter's position.
void ExpectEvent(const RecordedEvent& event, const std::string& name, int sessionId,
                 const std::vector<ExpectedParam>& params);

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
