#include "CommandArgs.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

#include "HostText.h"
#include "KOVRTCGroupImpl.h"
#include "KOVRTCUserImpl.h"
#include "KOVRTCUserStatus.h"
#include "KOVRTCUtilities.h"

namespace kovhost {
namespace {
using Client = KOVIRTCClientEx;
// At namespace scope so that the lambdas below can use it without a capture; a lambda with a
// capture would not convert to the function pointer in UnnamedOperation.
const KOVUnicodeString kEmpty;
const UnnamedOperation kUnnamed[] = {
    {1, [](Client& c) { return c.Reserved1(kEmpty); }},
    {3, [](Client& c) { return c.Reserved3(); }},
    {23, [](Client& c) { return c.Reserved23(kEmpty, kEmpty); }},
    {25, [](Client& c) { return c.Reserved25(kEmpty); }},
    {26, [](Client& c) { return c.Reserved26(kEmpty); }},
    {27, [](Client& c) { return c.Reserved27(kEmpty, 0); }},
    {28, [](Client& c) { return c.Reserved28(kEmpty, 0); }},
    {30, [](Client& c) { return c.Reserved30(kEmpty, kEmpty, kEmpty, 0, 0, 0); }},
    {31, [](Client& c) { return c.Reserved31(kEmpty); }},
    {32, [](Client& c) { return c.Reserved32(kEmpty); }},
    {33, [](Client& c) { return c.Reserved33(kEmpty); }},
    {34, [](Client& c) { return c.Reserved34(kEmpty); }},
    {42, [](Client& c) { return c.Reserved42(0); }},
    {43, [](Client& c) { return c.Reserved43(0); }},
};
// The positions of kUnnamed as an error lists them; a change to the table changes this too.
const char kUnnamedList[] = "1, 3, 23, 25-28, 30-34, 42, 43";

// The word as the person typed it, for an error message: quoted, and readable even when it
// is not UTF-8.
std::string Shown(const std::string& word) {
  return KOVIsUtf8(word) ? KOVHostQuote(KOVStringOfUtf8(word)) : "'" + KOVHostOneLine(word) + "'";
}

// The highest status code with a name; codes from 0 to it are what the local user may set.
constexpr int kHighestStatus = KovRTCUserStatus_Unknown;

bool ReadStatus(const std::string& word, int& out) {
  static const struct {
    const char* name;
    int status;
  } kNames[] = {
      {"available", KovRTCUserStatus_Available}, {"away", KovRTCUserStatus_Away},
      {"dnd", KovRTCUserStatus_DoNotDisturb},    {"busy", KovRTCUserStatus_Busy},
      {"absent", KovRTCUserStatus_Absent},       {"unknown", KovRTCUserStatus_Unknown},
  };
  for (const auto& entry : kNames) {
    if (strcasecmp(word.c_str(), entry.name) == 0) {
      out = entry.status;
      return true;
    }
  }
  return KOVHostParseInt32(word, out) && out >= 0 && out <= kHighestStatus;
}

// On failure `why` holds the end of a sentence that ReadArg begins with the argument and the path,
// as in "FILE 'x' is larger than 2 GiB".
bool ReadFile(const std::string& path, std::string& out, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.bad()) {
      // The send commands pass the length as an int, so 2147483647 bytes is the most that can go
      // through.
      if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        why = "is larger than 2 GiB";
        return false;
      }
      // `out` is replaced only now, with the contents complete and within the limit.
      out.swap(bytes);
      return true;
    }
  }
  why = std::string("cannot be read: ") + std::strerror(errno);
  return false;
}
}  // namespace

// The pointer leads into a static table, so callers may keep it and must not free it.
const UnnamedOperation* FindUnnamed(int position) {
  for (const UnnamedOperation& operation : kUnnamed) {
    if (operation.position == position) return &operation;
  }
  return nullptr;
}

bool ReadArg(const std::string& word, const KOVHostArgument& argument, KOVHostArgs::Value& out,
             std::string& error) {
  const std::string what = argument.name;
  out.bytes = word;
  size_t where = 0;
  std::string why;
  switch (argument.kind) {
    case KOVHostArgKind::Text:
      if (KOVIsUtf8(word, &where)) {
        out.text = KOVStringOfUtf8(word);
        return true;
      }
      error = what + " is not valid UTF-8 (byte " + std::to_string(where + 1) + " of " +
              Shown(word) + ")";
      return false;
    case KOVHostArgKind::Bytes:
      return true;
    case KOVHostArgKind::Int:
      if (KOVHostParseInt32(word, out.number)) return true;
      error = what + " must be a 32-bit integer, not " + Shown(word);
      return false;
    case KOVHostArgKind::Status:
      if (ReadStatus(word, out.number)) return true;
      error = what + " must be one of available, away, dnd, busy, absent, unknown or a code " +
              "from 0 to " + std::to_string(kHighestStatus) + ", not " + Shown(word);
      return false;
    case KOVHostArgKind::Session:
      if (word == "0" || word == "1") {
        out.number = word[0];
        return true;
      }
      error = what + " must be 0 (text) or 1 (data), not " + Shown(word);
      return false;
    case KOVHostArgKind::SessionType:
      if (word == "0" || word == "1") {
        out.number = word[0] - '0';
        return true;
      }
      error = what + " must be 0 (text) or 1 (data), not " + Shown(word);
      return false;
    case KOVHostArgKind::Unnamed:
      if (KOVHostParseInt32(word, out.number) && FindUnnamed(out.number)) return true;
      error =
          what + " must be one of the unnamed operations " + kUnnamedList + ", not " + Shown(word);
      return false;
    case KOVHostArgKind::File:
      if (ReadFile(word, out.bytes, why)) return true;
      error = what + " " + Shown(word) + " " + why;
      return false;
  }
  return false;
}

// The object has to go through Release() and not `delete`, hence the deleter of its own.
std::shared_ptr<KOVIRTCGroup> MakeGroup(const KOVUnicodeString& id) {
  const KOVSysTSUnicodeString text(id);
  return std::shared_ptr<KOVIRTCGroup>(
      new KOVRTCGroupImpl(text, text, KOVListPtrKOVIRTCUser(), 0, 0),
      [](KOVIRTCGroup* group) { group->Release(); });
}

namespace {
// Returns a plain pointer whose release is up to the caller: MakeUser leaves it to a deleter,
// MakeUsers to the destructor of UserList.
KOVIRTCUser* NewUser(const KOVUnicodeString& name) {
  const KOVSysTSUnicodeString text(name);
  return new KOVRTCUserImpl(text, text, text, KovRTCUserStatus_Absent, KOVSysTSUnicodeString());
}
}  // namespace

std::shared_ptr<KOVIRTCUser> MakeUser(const KOVUnicodeString& name) {
  return std::shared_ptr<KOVIRTCUser>(NewUser(name), [](KOVIRTCUser* user) { user->Release(); });
}

// The list holds plain pointers, so this must run once per set of users. Sharing one UserList
// through a shared_ptr sees to that, where a copied one would release the same users again.
UserList::~UserList() { KOVRTCUtilities::Release(users); }

std::shared_ptr<UserList> MakeUsers(const KOVListValKOVUnicodeString& names) {
  auto list = std::make_shared<UserList>();
  // These lists count from 1, so the loop runs up to and including Size(); no names give an empty
  // list.
  for (int i = 1; i <= names.Size(); ++i) list->users.Append(NewUser(names[i]));
  return list;
}
}  // namespace kovhost
