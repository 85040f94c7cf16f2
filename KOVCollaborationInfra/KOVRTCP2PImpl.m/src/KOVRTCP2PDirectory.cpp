/*
 * Keeps the one directory of the process and builds the group and user objects that go with it.
 * GetDirectory creates the store on first use, and Clear empties it both for the destructor and
 * for tests. Status descriptions sit in two lists matched by position, which must grow together.
 * MakeGroup and MakeUser are static and store nothing: the caller decides where the new object
 * goes.
 */
#include "KOVRTCP2PDirectory.h"

#include <memory>

#include "KOVRTCGroupImpl.h"
#include "KOVRTCP2PNarrowForm.h"
#include "KOVRTCUserImpl.h"

namespace {
// The store lives as long as the module: when the process ends or the host unloads the
// plug-in, it is destroyed with the module's statics, releasing its groups.
std::unique_ptr<KOVRTCP2PDirectory> gDirectory;
}  // namespace

KOVRTCP2PDirectory* KOVRTCP2PDirectory::GetDirectory() {
  // The constructor is private, so std::make_unique could not reach it.
  if (!gDirectory) gDirectory.reset(new KOVRTCP2PDirectory);
  return gDirectory.get();
}

void KOVRTCP2PDirectory::ResetForTesting() {
  // The store is emptied in place, so pointers obtained earlier from GetDirectory stay valid.
  if (gDirectory) gDirectory->Clear();
}

KOVRTCP2PDirectory::~KOVRTCP2PDirectory() { Clear(); }

void KOVRTCP2PDirectory::Clear() {
  for (int i = 1; i <= buddyGroups.Size(); ++i) {
    if (buddyGroups[i]) buddyGroups[i]->Release();
  }
  buddyGroups.RemoveAll();
  members_.Clear();
  statusTexts.RemoveAll();
  statusCodes.RemoveAll();
  myName = KOVUnicodeString();
}

void KOVRTCP2PDirectory::GetStatusText(KovRTCUserStatus code, KOVUnicodeString& out) const {
  out = KOVUnicodeString();
  // Positions start at 1 and 0 means not found. With the codes for Away and Busy stored in that
  // order, Busy gives 2 and reads statusTexts[2], while Do Not Disturb gives 0 and leaves `out`
  // empty.
  int position = statusCodes.Locate(code);
  if (position) out = statusTexts[position];
}

void KOVRTCP2PDirectory::SetStatusText(KovRTCUserStatus code, const KOVUnicodeString& text) {
  int position = statusCodes.Locate(code);
  if (position) {
    statusTexts.SetValue(position, text);
  } else {
    statusCodes.Append(code);
    statusTexts.Append(text);
  }
}

int KOVRTCP2PDirectory::StatusName(KovRTCUserStatus code, KOVUnicodeString& out) {
  switch (code) {
    case KovRTCUserStatus_Available:
      out = "Available";
      break;
    case KovRTCUserStatus_Away:
      out = "Away";
      break;
    case KovRTCUserStatus_DoNotDisturb:
      out = "Do Not Disturb";
      break;
    case KovRTCUserStatus_Busy:
      out = "Busy";
      break;
    default:
      out = "Unknown";
      break;
  }
  return 0;
}

HRESULT KOVRTCP2PDirectory::MakeGroup(const KOVUnicodeString& name, KOVIRTCGroup*& out) {
  out = nullptr;
  KOVListPtrKOVIRTCUser noUsers;
  const KOVSysTSUnicodeString id = KOVRTCP2PThroughNarrowForm(name), groupName(id);
  auto* group = new KOVRTCGroupImpl(id, groupName, noUsers, 0, 1);
  // On success the count goes from 1 to 2 here and back to 1 at Release, leaving the caller's
  // reference. On failure Release drops the only one and destroys the group.
  HRESULT hr = group->QueryInterface(IID_KOVIRTCGroup, reinterpret_cast<void**>(&out));
  group->Release();
  return hr;
}

HRESULT KOVRTCP2PDirectory::MakeUser(const KOVUnicodeString& name, KOVIRTCUser*& out) {
  out = nullptr;
  const KOVSysTSUnicodeString id = KOVRTCP2PThroughNarrowForm(name);
  KOVSysTSUnicodeString userId(id), userName(id), description;
  auto* user = new KOVRTCUserImpl(id, userId, userName, KovRTCUserStatus_Available, description);
  HRESULT hr = user->QueryInterface(IID_KOVIRTCUser, reinterpret_cast<void**>(&out));
  user->Release();
  return hr;
}
