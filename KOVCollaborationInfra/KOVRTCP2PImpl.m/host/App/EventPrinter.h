// Text forms of what the module reports, one line per event or result, for a person reading
// kovrtc-host's output, and an event's record for the event log made in the same pass. Every
// value the module hands over is printed with its kind; outside text is quoted and escaped so
// that no event can span two lines or fake another one.
#pragma once
#include <string>

#include "EventJson.h"
#include "EventMeanings.h"
#include "HostText.h"
#include "KOVRTCEventMessage.h"
#include "KOVRTCParam.h"
#include "KOVResult.h"
#include "KOVUnicodeString.h"

// Appends the printed line of `message` to `line` (no line end) and, when `json` is given,
// the members of its record (EventJson.h) to it. One pass over the event: every value is
// read from it once and written in both forms. Takes and gives back references to the
// members of the groups it carries; calls nothing that raises an event.
//
// The line: `event <name> session=<id> (<param>, <param>, ...)`, parameters in position
// order. Each parameter is its kind name, a space and its value. Users show identifier,
// status and description (name and display name only where they differ from the
// identifier); groups their identifier, name and member identifiers; lists at most 10
// entries; bytes their count and first 16 bytes in hex. A null parameter gives "null". A
// code's meaning (KOVHostParamMeaning) follows an integer's value in parentheses.
void KOVHostFormatEvent(const KOVRTCEventMessage& message, std::string& line,
                        KOVHostJsonWriter* json);

// A byte count and the first 16 bytes in hex: `3 [01 02 03]`, longer values end in " ...".
std::string KOVHostDescribeBytes(const unsigned char* bytes, int count);

// The name of a result code (S_OK, E_FAIL, E_NOTIMPL, E_INVALIDARG), or null.
const char* KOVHostResultName(HRESULT hr);

// `<operation> -> 0x<8 hex digits>`, followed by the code's name in parentheses when it has
// one (KOVHostResultName).
std::string KOVHostDescribeResult(const std::string& operation, HRESULT hr);

// How an operation of the client interface without a name is called in output:
// "operation <position> (unnamed)".
std::string KOVHostUnnamedOperation(int position);
