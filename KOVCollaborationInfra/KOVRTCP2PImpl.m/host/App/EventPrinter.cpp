/*
 * Turns an event into a readable line and, when a JSON writer is given, into the members of its
 * record during the same walk. KOVHostFormatEvent writes the frame and passes each parameter to
 * EventForms, which picks a form by kind and descends through lists, groups and users. The line is
 * shortened on the way while the record gets every entry, so the helpers carry a flag saying how
 * much belongs on the line. The functions at the end put byte values and result codes into words.
 */
#include "EventPrinter.h"

#include <algorithm>

#include "KOVIRTCGroup.h"
#include "KOVIRTCUser.h"
#include "KOVRTCUtilities.h"

namespace {
// Longer lists end in ", N more" and longer byte values in " ...": an event stays one
// readable line whatever the module carries. The record keeps everything.
constexpr int kMaxListEntries = 10;
constexpr int kMaxBytesShown = 16;

// How much of a value goes on the line: all of it, a user's identifier only (a group's
// members), or nothing (an entry past a list's cut, which only the record holds).
enum class Shown { Whole, IdOnly, Not };

// One pass over an event's values, writing each into the line and, with a record wanted,
// into the record.
class EventForms {
 public:
  // Keeps a reference to the line and the bare JSON pointer, so both must outlive this object. A
  // null `json` means that only the line is made.
  EventForms(std::string& line, KOVHostJsonWriter* json) : line_(line), json_(json) {}

  // {"kind": ..., "value": ..., "meaning"?} in the record; the kind, a space and the value on
  // the line.
  void Param(const KOVRTCParam* param, const char* meaning) {
    if (!param) {
      line_ += "null";
      if (json_) json_->Null();
      return;
    }
    const char* kind = KOVRTCParamKindName(param->GetKind());
    line_ += kind;
    line_ += ' ';
    // The "value" key is left waiting here: every path through Value must write exactly one JSON
    // value, null included, or the record's object is malformed.
    if (json_) json_->BeginObject().Key("kind").Text(kind).Key("value");
    Value(*param, meaning);
    if (json_) {
      if (meaning) json_->Key("meaning").Text(meaning);
      json_->EndObject();
    }
  }

 private:
  void Value(const KOVRTCParam& param, const char* meaning) {
    switch (param.GetKind()) {
      case KOVRTCParamKind::Int:
        return Int(param.GetInt(), meaning);
      case KOVRTCParamKind::Bool:
        line_ += param.GetBool() ? "true" : "false";
        if (json_) json_->Bool(param.GetBool());
        return;
      case KOVRTCParamKind::String:
        return Text(param.GetString(), true);
      case KOVRTCParamKind::TSString:
        return Text(param.GetTSString(), true);
      case KOVRTCParamKind::StringList:
        // List decides for each entry whether it falls within the cut and passes that on as
        // `shown`; the callback still runs for entries past the cut when the record needs them.
        return List(param.GetStringList(), true,
                    [this](const KOVUnicodeString& s, bool shown) { Text(s, shown); });
      case KOVRTCParamKind::User:
        return User(param.GetUser(), Shown::Whole);
      case KOVRTCParamKind::Group:
        return Group(param.GetGroup(), true);
      case KOVRTCParamKind::UserList:
        return List(param.GetUserList(), true, [this](KOVIRTCUser* user, bool shown) {
          User(user, shown ? Shown::Whole : Shown::Not);
        });
      case KOVRTCParamKind::GroupList:
        return List(param.GetGroupList(), true,
                    [this](KOVIRTCGroup* group, bool shown) { Group(group, shown); });
      case KOVRTCParamKind::Bytes:
        return Bytes(param.GetBytes());
    }
    // Reached only for a kind that no case above handles. The line gets a question mark, and the
    // record a null because its key still needs a value.
    line_ += '?';
    if (json_) json_->Null();
  }

  // A meaning takes precedence over the hex form: 3 with the meaning "full" prints `3 (full)`,
  // while -1 without a meaning prints `-1 (0xFFFFFFFF)`. The record gets the plain number; Param
  // adds the meaning there as a member of its own.
  void Int(int value, const char* meaning) {
    line_ += std::to_string(value);
    if (meaning) {
      line_ += " (";
      line_ += meaning;
      line_ += ')';
    } else if (value < 0) {
      // Negative integers are mostly result codes, which read better in hex.
      line_ += " (0x" + KOVHex32(static_cast<uint32_t>(value), KOVHexCase::Upper) + ")";
    }
    if (json_) json_->Number(value);
  }

  void Text(const KOVUnicodeString& text, bool shown) {
    if (shown) KOVHostAppendQuoted(line_, text);
    if (json_) json_->Text(text);
  }

  void Status(int status) {
    line_ += "status " + std::to_string(status);
    if (const char* name = KOVHostStatusName(status)) {
      line_ += ' ';
      line_ += name;
    }
  }

  // Handles the three amounts of `Shown` for the line, while the record gets the full user in each
  // of them. A null user still fills its place in the record, so array positions match the list's.
  void User(KOVIRTCUser* user, Shown shown) {
    if (!user) {
      if (shown != Shown::Not) line_ += "null";
      if (json_) json_->Null();
      return;
    }
    const KOVUnicodeString id = user->GetId();
    if (shown == Shown::IdOnly) KOVHostAppendQuoted(line_, id);
    // For an identifier alone, or for nothing on the line, the remaining getters matter only to
    // the record, so without one they are not called.
    if (shown != Shown::Whole && !json_) return;
    // Each value is read once into a local, so the line and the record cannot disagree about the
    // same user.
    const KOVUnicodeString name = user->GetName();
    const KOVUnicodeString display = user->GetDisplayName();
    const KOVUnicodeString description = user->GetStatusDescription();
    const int status = user->GetStatus();
    if (shown == Shown::Whole) {
      line_ += "{id ";
      KOVHostAppendQuoted(line_, id);
      if (name != id) {
        line_ += ", name ";
        KOVHostAppendQuoted(line_, name);
      }
      if (display != id) {
        line_ += ", display ";
        KOVHostAppendQuoted(line_, display);
      }
      line_ += ", ";
      Status(status);
      line_ += ", description ";
      KOVHostAppendQuoted(line_, description);
      line_ += '}';
    }
    if (json_) {
      json_->BeginObject().Key("id").Text(id).Key("user_id").Text(user->GetUserId());
      json_->Key("name").Text(name).Key("display_name").Text(display);
      json_->Key("status").Number(status);
      if (const char* statusName = KOVHostStatusName(status)) {
        json_->Key("status_name").Text(statusName);
      }
      json_->Key("description").Text(description).EndObject();
    }
  }

  void Group(KOVIRTCGroup* group, bool shown) {
    if (!group) {
      if (shown) line_ += "null";
      if (json_) json_->Null();
      return;
    }
    // An entry past the cut with no record to fill needs nothing, so its members are not fetched
    // either.
    if (!shown && !json_) return;
    const KOVUnicodeString id = group->GetId(), name = group->GetName();
    if (shown) {
      line_ += "{id ";
      KOVHostAppendQuoted(line_, id);
      line_ += ", name ";
      KOVHostAppendQuoted(line_, name);
      line_ += ", users ";
    }
    if (json_) {
      json_->BeginObject().Key("id").Text(id).Key("name").Text(name);
      json_->Key("public").Bool(group->IsPublic() != 0);
      json_->Key("expanded").Bool(group->IsExpanded() != 0);
      // The "users" key is written last because the List call below supplies its value, the array
      // of members.
      json_->Key("read_only").Bool(group->IsReadOnly() != 0).Key("users");
    }
    KOVListPtrKOVIRTCUser members;  // new references, given back below
    group->GetUsers(members);
    // When the group itself is not on the line, List puts none of its members there, so each
    // arrives here as `Shown::Not` and goes to the record alone.
    List(members, shown, [this](KOVIRTCUser* user, bool inLine) {
      User(user, inLine ? Shown::IdOnly : Shown::Not);
    });
    // Must come after List, which still reads the users through these references.
    KOVRTCUtilities::Release(members);
    if (shown) line_ += '}';
    if (json_) json_->EndObject();
  }

  // `[a, b, ..., N more]` on the line (when `shown`), every entry in the record; `each(entry,
  // on the line)` writes one. Without a record, entries past the cut are not even looked at.
  template <typename Entries, typename Each>
  void List(const Entries& list, bool shown, Each each) {
    const int size = list.Size();
    // With 12 entries shown, `onLine` is 10 and the line ends in ", 2 more". The loop then runs 12
    // times with a record and 10 times without. A list that is not shown has `onLine` 0, so no
    // separator or entry reaches the line.
    const int onLine = shown ? std::min(size, kMaxListEntries) : 0;
    if (shown) line_ += '[';
    if (json_) json_->BeginArray();
    // These lists are indexed from 1, hence the start at 1 and the inclusive bound.
    for (int i = 1; i <= (json_ ? size : onLine); ++i) {
      if (i > 1 && i <= onLine) line_ += ", ";
      each(list[i], i <= onLine);
    }
    if (shown) {
      if (size > onLine) line_ += ", " + std::to_string(size - onLine) + " more";
      line_ += ']';
    }
    if (json_) json_->EndArray();
  }

  void Bytes(const KOVBinary& bytes) {
    line_ += KOVHostDescribeBytes(bytes.GetData(), bytes.GetSize());
    if (json_) {
      json_->BeginObject().Key("count").Number(bytes.GetSize()).Key("hex");
      // The record takes all the bytes, unlike the line, which stops at `kMaxBytesShown`.
      json_->Hex(bytes.GetData(), static_cast<size_t>(bytes.GetSize())).EndObject();
    }
  }

  std::string& line_;
  KOVHostJsonWriter* json_;
};
}  // namespace

void KOVHostFormatEvent(const KOVRTCEventMessage& message, std::string& line,
                        KOVHostJsonWriter* json) {
  line += "event ";
  line += message.GetName();
  line += " session=" + std::to_string(message.GetSessionId()) + " (";
  if (json) {
    // The keys go straight into an object that the caller has opened and will close; only the
    // "params" array is opened and closed here.
    json->Key("event").Text(message.GetName()).Key("session").Number(message.GetSessionId());
    json->Key("params").BeginArray();
  }
  EventForms forms(line, json);
  // Positions count from 1, both for GetParam and for KOVHostParamMeaning.
  for (unsigned int position = 1; position <= message.GetParamCount(); ++position) {
    if (position > 1) line += ", ";
    forms.Param(message.GetParam(position), KOVHostParamMeaning(message, position));
  }
  line += ')';
  if (json) json->EndArray();
}

std::string KOVHostDescribeBytes(const unsigned char* bytes, int count) {
  std::string out = std::to_string(count) + " [";
  // For 20 bytes the text is "20 [", then 16 hex pairs, then " ...]"; for 0 bytes it is "0 []".
  const int shown = count < kMaxBytesShown ? count : kMaxBytesShown;
  for (int i = 0; i < shown; ++i) {
    if (i > 0) out += ' ';
    KOVAppendHex(out, bytes + i, 1);
  }
  if (count > shown) out += " ...";
  return out + "]";
}

const char* KOVHostResultName(HRESULT hr) {
  switch (hr) {
    case S_OK:
      return "S_OK";
    case E_FAIL:
      return "E_FAIL";
    case E_NOTIMPL:
      return "E_NOTIMPL";
    case E_INVALIDARG:
      return "E_INVALIDARG";
    // Null lets KOVHostDescribeResult leave out the parentheses and print the hex code alone.
    default:
      return nullptr;
  }
}

std::string KOVHostDescribeResult(const std::string& operation, HRESULT hr) {
  std::string out = operation + " -> ";
  // The cast keeps the bit pattern of a negative code, so -1 comes out as 0xFFFFFFFF.
  out += "0x" + KOVHex32(static_cast<uint32_t>(hr), KOVHexCase::Upper);
  if (const char* name = KOVHostResultName(hr)) out += std::string(" (") + name + ")";
  return out;
}

std::string KOVHostUnnamedOperation(int position) {
  return "operation " + std::to_string(position) + " (unnamed)";
}
