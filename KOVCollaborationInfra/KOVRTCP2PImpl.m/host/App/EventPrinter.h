// Text forms of what the module reports, one line per event or result, for a person reading
// kovrtc-host's output. Every value the module hands over is printed with its kind; outside
// text is quoted and escaped so that no event can span two lines or fake another one.
#pragma once
#include <ostream>
#include <string>

#include "KOVRTCEventMessage.h"
#include "KOVRTCParam.h"
#include "KOVResult.h"
#include "KOVUnicodeString.h"

// `text` in double quotes: `"` and `\` get a backslash; \n, \r, \t and the other C0
// controls and DEL as \xHH; C1 controls and unpaired surrogates as \uHHHH; everything else
// as UTF-8. Never fails.
std::string KOVHostQuote(const KOVUnicodeString& text);

// The name of a status code ("Available", "Away", ...), or null for a code without one.
const char* KOVHostStatusName(int status);

// One parameter: its kind name, a space and its value. Users show identifier, status and
// description (name and display name only where they differ from the identifier); groups
// their identifier, name and member identifiers; lists at most 10 entries; bytes their
// count and first 16 bytes in hex. A null parameter gives "null".
std::string KOVHostDescribeParam(const KOVRTCParam* param);

// `event <name> session=<id> (<param>, <param>, ...)`, parameters in position order.
std::string KOVHostDescribeEvent(const KOVRTCEventMessage& message);

// `<operation> -> 0x<8 hex digits>`, followed by the code's name in parentheses when it is
// one of S_OK, E_FAIL, E_NOTIMPL, E_INVALIDARG.
std::string KOVHostDescribeResult(const char* operation, HRESULT hr);

// Prints every dispatched event to `out` for as long as it lives: subscribes to the RTC
// message dispatcher on construction and unsubscribes on destruction. `out` must outlive it.
class KOVHostEventPrinter {
 public:
  explicit KOVHostEventPrinter(std::ostream& out);
  ~KOVHostEventPrinter();
  KOVHostEventPrinter(const KOVHostEventPrinter&) = delete;
  KOVHostEventPrinter& operator=(const KOVHostEventPrinter&) = delete;

 private:
  int subscription_;
};
