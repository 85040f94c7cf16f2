// The buddy list and status descriptions in the local user's preference repository,
// "KOVP2PBuddyList_" followed by the directory's myName (KOVRTCP2PRepositoryName.h).
//
// Keys: "P2PListOfGroupSize" (one integer: the byte count of the group list's byte form),
// "P2PListOfGroup" (those bytes), and per status name N: N + "Size" (one integer: the byte
// count of the description's UTF-8 form plus 1) and N (those bytes, the last one zero).
#pragma once
#include "KOVRTCP2PDirectory.h"

// Writes the whole group list and saves the repository. Always 0: a failed save is traced by
// the repository and leaves the previous file whole. A list that cannot be streamed whole (a
// group whose GetUsers fails, no memory) is not written: the list stored before stays, with
// its size, the failure is traced at severity 3, and the repository is saved all the same.
int SaveBuddyList(KOVRTCP2PDirectory* store);
// Writes every non-empty description under its status name; saved by the next save of the
// repository. Always 0.
int SaveStatusTexts(KOVRTCP2PDirectory* store);
// Appends the stored groups whose identifiers the store does not hold yet, marks every member
// absent (status 5) and makes sure the default group "~" exists. A stored list that cannot be
// read (its size does not fit, or its bytes do not unstream) loads no group and has the
// repository keep a copy of its file, with an error trace, before a save replaces it. 0, or
// the failure of making the default group.
HRESULT LoadBuddyList(KOVRTCP2PDirectory* store);
// Sets the stored description of each status 0..6 (one entry per code). Always 0.
int LoadStatusTexts(KOVRTCP2PDirectory* store);
