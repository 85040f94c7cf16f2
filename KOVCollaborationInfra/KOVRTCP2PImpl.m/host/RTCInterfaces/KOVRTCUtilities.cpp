/*
 * Gives back one reference per non-null entry, then empties the list.
 */
#include "KOVRTCUtilities.h"

#include "KOVIRTCUser.h"

void KOVRTCUtilities::Release(KOVListPtrKOVIRTCUser& users) {
  for (int i = 1; i <= users.Size(); ++i) {
    if (users[i]) users[i]->Release();
  }
  users.RemoveAll();
}
