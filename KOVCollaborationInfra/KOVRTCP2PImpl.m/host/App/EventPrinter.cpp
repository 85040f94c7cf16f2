#include "EventPrinter.h"

#include <cstdio>

#include "KOVIRTCGroup.h"
#include "KOVIRTCUser.h"
#include "KOVRTCUtilities.h"

namespace {
// Longer lists end in ", N more" and longer byte values in " ...": an event stays one
// readable line whatever the module carries.
constexpr int kMaxListEntries = 10;
constexpr int kMaxBytesShown = 16;

void AppendFormatted(std::string& out, const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Appends ", N more" once `shown` of `total` entries are out.
void AppendRest(std::string& out, int shown, int total) {
  if (total > shown) out += ", " + std::to_string(total - shown) + " more";
}

std::string DescribeStatus(int status) {
  std::string out = "status " + std::to_string(status);
  if (const char* name = KOVHostStatusName(status)) out += std::string(" ") + name;
  return out;
}

std::string DescribeUser(KOVIRTCUser* user) {
  if (!user) return "null";
  const KOVUnicodeString id = user->GetId();
  std::string out = "{id " + KOVHostQuote(id);
  const KOVUnicodeString name = user->GetName();
  if (name != id) out += ", name " + KOVHostQuote(name);
  const KOVUnicodeString display = user->GetDisplayName();
  if (display != id) out += ", display " + KOVHostQuote(display);
  out += ", " + DescribeStatus(user->GetStatus());
  out += ", description " + KOVHostQuote(user->GetStatusDescription()) + "}";
  return out;
}

std::string DescribeGroup(KOVIRTCGroup* group) {
  if (!group) return "null";
  std::string out = "{id " + KOVHostQuote(group->GetId());
  out += ", name " + KOVHostQuote(group->GetName());
  KOVListPtrKOVIRTCUser members;  // new references, given back below
  group->GetUsers(members);
  out += ", users [";
  const int shown = members.Size() < kMaxListEntries ? members.Size() : kMaxListEntries;
  for (int i = 1; i <= shown; ++i) {
    if (i > 1) out += ", ";
    out += members[i] ? KOVHostQuote(members[i]->GetId()) : "null";
  }
  AppendRest(out, shown, members.Size());
  KOVRTCUtilities::Release(members);
  return out + "]}";
}

template <typename List, typename Describe>
std::string DescribeList(const List& list, Describe describe) {
  std::string out = "[";
  const int shown = list.Size() < kMaxListEntries ? list.Size() : kMaxListEntries;
  for (int i = 1; i <= shown; ++i) {
    if (i > 1) out += ", ";
    out += describe(list[i]);
  }
  AppendRest(out, shown, list.Size());
  return out + "]";
}

std::string DescribeBytes(const KOVBinary& bytes) {
  std::string out = std::to_string(bytes.GetSize()) + " [";
  const unsigned char* data = bytes.GetData();
  const int shown = bytes.GetSize() < kMaxBytesShown ? bytes.GetSize() : kMaxBytesShown;
  for (int i = 0; i < shown; ++i) {
    if (i > 0) out += ' ';
    AppendFormatted(out, "%02x", data[i]);
  }
  if (bytes.GetSize() > shown) out += " ...";
  return out + "]";
}

std::string DescribeValue(const KOVRTCParam& param) {
  switch (param.GetKind()) {
    case KOVRTCParamKind::Int: {
      const int value = param.GetInt();
      std::string out = std::to_string(value);
      // Negative integers are mostly result codes, which read better in hex.
      if (value < 0) AppendFormatted(out, " (0x%08X)", static_cast<unsigned>(value));
      return out;
    }
    case KOVRTCParamKind::Bool:
      return param.GetBool() ? "true" : "false";
    case KOVRTCParamKind::String:
      return KOVHostQuote(param.GetString());
    case KOVRTCParamKind::TSString:
      return KOVHostQuote(param.GetTSString());
    case KOVRTCParamKind::StringList:
      return DescribeList(param.GetStringList(),
                          [](const KOVUnicodeString& s) { return KOVHostQuote(s); });
    case KOVRTCParamKind::User:
      return DescribeUser(param.GetUser());
    case KOVRTCParamKind::Group:
      return DescribeGroup(param.GetGroup());
    case KOVRTCParamKind::UserList:
      return DescribeList(param.GetUserList(), DescribeUser);
    case KOVRTCParamKind::GroupList:
      return DescribeList(param.GetGroupList(), DescribeGroup);
    case KOVRTCParamKind::Bytes:
      return DescribeBytes(param.GetBytes());
  }
  return "?";
}

const char* ResultName(HRESULT hr) {
  switch (hr) {
    case S_OK:
      return "S_OK";
    case E_FAIL:
      return "E_FAIL";
    case E_NOTIMPL:
      return "E_NOTIMPL";
    case E_INVALIDARG:
      return "E_INVALIDARG";
    default:
      return nullptr;
  }
}
}  // namespace

std::string KOVHostQuote(const KOVUnicodeString& text) {
  const char16_t* units = text.GetUnicode();
  const int count = text.GetLengthInChar();
  std::string out = "\"";
  for (int i = 0; i < count; ++i) {
    char32_t c = units[i];
    if (IsHighSurrogate(c) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
      AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      AppendFormatted(out, "\\x%02x", static_cast<unsigned>(c));
    } else if ((c >= 0x80 && c <= 0x9F) || IsHighSurrogate(c) || IsLowSurrogate(c)) {
      AppendFormatted(out, "\\u%04x", static_cast<unsigned>(c));
    } else {
      AppendUtf8(out, c);
    }
  }
  return out + "\"";
}

const char* KOVHostStatusName(int status) {
  switch (status) {
    case KovRTCUserStatus_Available:
      return "Available";
    case KovRTCUserStatus_Away:
      return "Away";
    case KovRTCUserStatus_DoNotDisturb:
      return "DoNotDisturb";
    case KovRTCUserStatus_Busy:
      return "Busy";
    case KovRTCUserStatus_Absent:
      return "Absent";
    case KovRTCUserStatus_Unknown:
      return "Unknown";
    default:
      return nullptr;
  }
}

std::string KOVHostDescribeParam(const KOVRTCParam* param) {
  if (!param) return "null";
  return std::string(KOVRTCParamKindName(param->GetKind())) + " " + DescribeValue(*param);
}

std::string KOVHostDescribeEvent(const KOVRTCEventMessage& message) {
  std::string out = "event ";
  out += message.GetName();
  out += " session=" + std::to_string(message.GetSessionId()) + " (";
  for (unsigned int position = 1; position <= message.GetParamCount(); ++position) {
    if (position > 1) out += ", ";
    out += KOVHostDescribeParam(message.GetParam(position));
  }
  return out + ")";
}

std::string KOVHostDescribeResult(const char* operation, HRESULT hr) {
  std::string out = std::string(operation) + " -> ";
  AppendFormatted(out, "0x%08X", static_cast<unsigned>(hr));
  if (const char* name = ResultName(hr)) out += std::string(" (") + name + ")";
  return out;
}

KOVHostEventPrinter::KOVHostEventPrinter(std::ostream& out)
    : subscription_(KOVRTCEventMsgDispatcher::AddSubscriber([&out](KOVRTCEventMessage* message) {
        if (message) out << KOVHostDescribeEvent(*message) << '\n';
      })) {}

KOVHostEventPrinter::~KOVHostEventPrinter() {
  KOVRTCEventMsgDispatcher::RemoveSubscriber(subscription_);
}
