// The file name of a repository inside the storage directory, derived from its name so that
// no name can leave the directory or share a file with another:
//   - bytes [A-Za-z0-9_-] are kept, every other byte becomes %XX (upper-case hex), so '/',
//     '.', '%' and control characters never appear as themselves;
//   - the empty name becomes "%" (no encoded non-empty name is a lone '%');
//   - an encoding longer than 180 characters is cut to its first 120 (never inside a %XX)
//     followed by '~' and the 16 hex digits of the 64-bit FNV-1a hash of the whole name.
//     '~' appears in no other encoding, so such a name differs from every short one; two long
//     names share a file only if they share the prefix and the hash collides.
//   - then the suffix ".kovprefs".
// The result is at most 189 bytes, leaving room for the temporary and damaged-copy suffixes
// under the usual 255-byte limit.
#pragma once
#include <string>

#include "KOVPreferences_export.h"

KOVPREFERENCES_EXPORT std::string KOVPreferenceFileName(const std::string& repositoryName);
