// Reading the words of a command into the values operations take, and the host objects a
// command hands the module. Each reader names the argument (`what`, as help writes it) in its
// error and changes `out` only on success.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "KOVCollections.h"
#include "KOVIRTCGroup.h"
#include "KOVIRTCUser.h"
#include "KOVUnicodeString.h"

namespace kovhost {
// One word as `kind` says.
bool ReadArg(const std::string& word, const KOVHostArgument& argument, KOVHostArgs::Value& out,
             std::string& error);

// An operation of the client interface that has no name, at `position`: `call` makes it with
// empty texts and zeros, as this backend defines these operations by their answer alone.
struct UnnamedOperation {
  int position;
  HRESULT (*call)(KOVIRTCClientEx& client);
};
// The unnamed operation at `position`; null for a position that is not one of them.
const UnnamedOperation* FindUnnamed(int position);

// A group object of the host with identifier and name `id`, as a host hands the module the
// group it means. Released when the last holder goes.
std::shared_ptr<KOVIRTCGroup> MakeGroup(const KOVUnicodeString& id);
// A user object of the host (identifier, user identifier and name), released with the holder.
std::shared_ptr<KOVIRTCUser> MakeUser(const KOVUnicodeString& name);
// User objects of the host, one per name, released with the holder.
struct UserList {
  KOVListPtrKOVIRTCUser users;
  ~UserList();
};
std::shared_ptr<UserList> MakeUsers(const KOVListValKOVUnicodeString& names);
}  // namespace kovhost
