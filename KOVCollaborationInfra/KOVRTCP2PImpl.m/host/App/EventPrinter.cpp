#include "EventPrinter.h"

#include "KOVIRTCGroup.h"
#include "KOVIRTCUser.h"
#include "KOVRTCUtilities.h"

namespace {
// Longer lists end in ", N more" and longer byte values in " ...": an event stays one
// readable line whatever the module carries.
constexpr int kMaxListEntries = 10;
constexpr int kMaxBytesShown = 16;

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

std::string DescribeValue(const KOVRTCParam& param, const char* meaning) {
  switch (param.GetKind()) {
    case KOVRTCParamKind::Int: {
      const int value = param.GetInt();
      std::string out = std::to_string(value);
      if (meaning) {
        out += std::string(" (") + meaning + ")";
      } else if (value < 0) {
        // Negative integers are mostly result codes, which read better in hex.
        out += " (0x" + KOVHex32(static_cast<uint32_t>(value), KOVHexCase::Upper) + ")";
      }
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
      return KOVHostDescribeBytes(param.GetBytes().GetData(), param.GetBytes().GetSize());
  }
  return "?";
}

// One parameter: its kind name, a space and its value ("null" for none).
std::string DescribeParam(const KOVRTCParam* param, const char* meaning) {
  if (!param) return "null";
  return std::string(KOVRTCParamKindName(param->GetKind())) + " " + DescribeValue(*param, meaning);
}
}  // namespace

std::string KOVHostDescribeBytes(const unsigned char* bytes, int count) {
  std::string out = std::to_string(count) + " [";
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
    default:
      return nullptr;
  }
}

std::string KOVHostDescribeEvent(const KOVRTCEventMessage& message) {
  std::string out = "event ";
  out += message.GetName();
  out += " session=" + std::to_string(message.GetSessionId()) + " (";
  for (unsigned int position = 1; position <= message.GetParamCount(); ++position) {
    if (position > 1) out += ", ";
    out += DescribeParam(message.GetParam(position), KOVHostParamMeaning(message, position));
  }
  return out + ")";
}

std::string KOVHostDescribeResult(const std::string& operation, HRESULT hr) {
  std::string out = operation + " -> ";
  out += "0x" + KOVHex32(static_cast<uint32_t>(hr), KOVHexCase::Upper);
  if (const char* name = KOVHostResultName(hr)) out += std::string(" (") + name + ")";
  return out;
}

std::string KOVHostUnnamedOperation(int position) {
  return "operation " + std::to_string(position) + " (unnamed)";
}
