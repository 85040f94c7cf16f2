// The name of the local user's preference repository: "KOVP2PBuddyList_" followed directly by
// the user's name, as bytes.
//
// A name that is valid Unicode without U+0000 is written in UTF-8, the repository name stored
// files have always had. Any other name would lose characters in UTF-8 (a lone surrogate
// becomes U+FFFD, U+0000 ends the text), and two users would share one buddy list; such a
// name is written losslessly instead: each U+0000 as the bytes C0 80, each lone surrogate as
// the three bytes its value would take (ED A0..BF 80..BF), every other character in UTF-8.
// Neither byte sequence occurs in UTF-8, so these names never meet a name of the first kind,
// and each one decodes back to exactly one user name.
#pragma once
#include <string>

#include "KOVUnicodeString.h"

std::string KOVRTCP2PRepositoryName(const KOVUnicodeString& userName);
