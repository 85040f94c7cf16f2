// The process-wide directory: the local user's name, the status descriptions the user chose
// (one per status code) and the buddy-list groups. Shared by every client and listener of the
// process; it takes no lock, as clients run one call or notification at a time.
#pragma once
#include "KOVCollections.h"
#include "KOVIRTCGroup.h"
#include "KOVIRTCUser.h"
#include "KOVRTCP2PMemberIndex.h"
#include "KOVRTCUserStatus.h"
#include "KOVUnicodeString.h"

class KOVRTCP2PDirectory {
 public:
  // The store, created empty on the first call; it lives until the process ends or the
  // module is unloaded.
  static KOVRTCP2PDirectory* GetDirectory();
  // Tests only: empties the store (releasing its groups), as a new process would start.
  static void ResetForTesting();
  // Releases the groups. Only the module's own teardown destroys the store.
  ~KOVRTCP2PDirectory();

  // `out` becomes the text stored for `code`, or empty when none is.
  void GetStatusText(KovRTCUserStatus code, KOVUnicodeString& out) const;
  // Replaces the text stored for `code`, or appends a new entry: one entry per code.
  void SetStatusText(KovRTCUserStatus code, const KOVUnicodeString& text);
  // The status's name ("Available", "Away", "Do Not Disturb", "Busy", else "Unknown").
  // Names serve as repository keys and as default descriptions. Returns 0.
  static int StatusName(KovRTCUserStatus code, KOVUnicodeString& out);

  // Makes a private, expanded group whose identifier and name are both `name`. On success
  // `out` holds the only reference, the caller's; on failure `out` is null.
  static HRESULT MakeGroup(const KOVUnicodeString& name, KOVIRTCGroup*& out);
  // Makes a user whose identifier, user identifier and name are `name`, status 0 and an
  // empty description. On success `out` holds the only reference, the caller's.
  static HRESULT MakeUser(const KOVUnicodeString& name, KOVIRTCUser*& out);

  // True when some group of buddyGroups has a member with identifier `id`. Constant time in
  // the number of buddies, whoever changed the groups meanwhile (KOVRTCP2PMemberIndex.h).
  bool HoldsMember(const KOVUnicodeString& id) { return members_.Holds(buddyGroups, id); }
  // group->AddUser(user) and group->RemoveUser(user), their results unchanged, for groups of
  // buddyGroups: the index follows the change without reading the members again.
  HRESULT AddMember(KOVIRTCGroup* group, KOVIRTCUser* user) {
    return members_.AddUser(buddyGroups, group, user);
  }
  HRESULT RemoveMember(KOVIRTCGroup* group, KOVIRTCUser* user) {
    return members_.RemoveUser(buddyGroups, group, user);
  }

  KOVUnicodeString myName;  // names the preference repository
  KOVListValKOVUnicodeString statusTexts;
  KOVRawCollint statusCodes;           // code of each entry of statusTexts, same position
  KOVListPtrKOVIRTCGroup buddyGroups;  // one reference held on each group

 private:
  KOVRTCP2PDirectory() = default;
  void Clear();
  KOVRTCP2PMemberIndex members_;  // who is a member of some group of buddyGroups
};
