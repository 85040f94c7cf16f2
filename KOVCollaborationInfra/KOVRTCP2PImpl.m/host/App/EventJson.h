// JSON text for the event log, written as it is made, without a tree of values in between:
// an event's record is one pass over the event (KOVHostFormatEvent, EventPrinter.h). Every
// text comes out valid UTF-8 whatever it held, with `"`, `\` and the C0 controls escaped, so
// that a record is always one line of valid JSON.
//
// The form of an event's record, after the fields every record has (EventLog.h): "event"
// (its name), "session" (its identifier), "params" (an array in position order). Each
// parameter is {"kind": kind name, "value": ...}: int as a number (with "meaning" when the
// code has one), bool as true/false, strings as strings, lists as arrays, users as {"id",
// "user_id", "name", "display_name", "status", "status_name" (named codes only),
// "description"}, groups as {"id", "name", "public", "expanded", "read_only", "users": [user
// objects]}, bytes as {"count", "hex"} with every byte; a null parameter, user or group is
// null.
#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "KOVUnicodeString.h"

// Appends JSON to a string, member by member: Key before each value inside an object, a
// value (or an object or array) after it; commas come by themselves. The writer checks no
// nesting: the caller pairs every Begin with its End.
class KOVHostJsonWriter {
 public:
  // Appends to `out`, which must outlive the writer. A writer may start inside an object
  // whose brace another writer wrote (the members of a record).
  explicit KOVHostJsonWriter(std::string& out) : out_(out) {}

  KOVHostJsonWriter& Key(std::string_view key);
  // A host string: unpaired surrogates become U+FFFD, U+0000 is kept (escaped).
  KOVHostJsonWriter& Text(const KOVUnicodeString& text);
  // Bytes meant as UTF-8: each piece that is not well-formed UTF-8 becomes U+FFFD (one for
  // each maximal subpart, KOVText.h, as the JSON library's replacing handler does).
  KOVHostJsonWriter& Text(std::string_view utf8);
  KOVHostJsonWriter& Text(const char* utf8) { return Text(std::string_view(utf8)); }
  KOVHostJsonWriter& Number(long long value);
  KOVHostJsonWriter& Bool(bool value);
  KOVHostJsonWriter& Null();
  // Lower-case hexadecimal digits of `count` bytes, two a byte, as a string.
  KOVHostJsonWriter& Hex(const unsigned char* bytes, size_t count);
  KOVHostJsonWriter& BeginObject() { return Open('{'); }
  KOVHostJsonWriter& EndObject() { return Close('}'); }
  KOVHostJsonWriter& BeginArray() { return Open('['); }
  KOVHostJsonWriter& EndArray() { return Close(']'); }
  // Members that another writer made inside an object (the text between its braces).
  KOVHostJsonWriter& Members(std::string_view members);

 private:
  void Separate();  // the comma before every member and value but an object's or array's first
  KOVHostJsonWriter& Open(char bracket);
  KOVHostJsonWriter& Close(char bracket);
  std::string& out_;
  bool needsComma_ = false;
};

// A host string as a JSON value, for records built as objects (KOVHostJsonMembers).
nlohmann::ordered_json KOVHostJsonText(const KOVUnicodeString& text);

// The members of `fields` (an object) as JSON text without its braces, for
// KOVHostJsonWriter::Members and the event log: texts that are not valid UTF-8 get U+FFFD.
std::string KOVHostJsonMembers(const nlohmann::ordered_json& fields);
