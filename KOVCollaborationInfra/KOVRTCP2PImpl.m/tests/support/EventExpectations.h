// The expected shape of a recorded event, parameter by parameter.
#pragma once
#include <string>
#include <vector>

#include "EventRecorder.h"
#include "KOVRTCParam.h"

using Bytes = std::vector<unsigned char>;

// One expected event parameter: its kind and the value that is compared for that kind
// (number for int and bool, text for strings, bytes, the identifier of a user; a null user
// has `present` false).
struct ExpectedParam {
  KOVRTCParamKind kind = KOVRTCParamKind::Int;
  int number = 0;
  std::string text;
  Bytes bytes;
  bool present = true;
  std::vector<std::string> texts;  // string lists
};

ExpectedParam IntParam(int value);
ExpectedParam BoolParam(bool value);
ExpectedParam StringParam(const std::string& text);
ExpectedParam TSStringParam(const std::string& text);
ExpectedParam BytesParam(const Bytes& bytes);
// A user whose identifier, user identifier and name are `id`; an empty `id` means null.
ExpectedParam UserParam(const std::string& id);
ExpectedParam StringListParam(const std::vector<std::string>& texts);

// Checks name, session identifier, parameter count and every parameter's kind and value;
// failures name the parameter's position.
void ExpectEvent(const RecordedEvent& event, const std::string& name, int sessionId,
                 const std::vector<ExpectedParam>& params);
