// The names of a local user's files in the storage directory, and the move from the names
// earlier versions gave them.
//
//   identity-<name>-<digest>.pem      the key and certificate (KOVP2PIdentity)
//   known-peers-<name>-<digest>.txt   the pins (KOVP2PKnownPeers)
//
// <name> is the user's name in a form a person recognises and no file system can misread:
// ASCII letters, digits, '.', '_' and '-' as they are, every other ASCII character '_', every
// other character as it is unless it is one no name may hold or a blank (KOVP2PPeerName.h),
// which becomes '_' as does each byte that is not UTF-8; cut to 48 bytes at a character
// boundary. So "Ana Lima" gives "Ana_Lima", "Zoë" "Zoë", "../x" ".._x": never a slash, a NUL,
// a control or an invisible character, and the prefix keeps it from starting with '.' or
// '-'. <digest> is the first 16 hex digits of the SHA-256 of the whole name (UTF-8): names
// that look alike, or differ past the cut, still get files of their own.
//
// Earlier versions named them identity-<32 hex digits>.pem and known-peers-<32 hex
// digits>.txt, the first 32 digits of the same SHA-256. A file found only under that name is
// moved to the new one at the next start (a rename that never replaces anything, so at every
// moment one of the two names holds it whole): there is one file for one purpose, with the
// name that says whose it is.
#pragma once
#include <cstdint>
#include <string>

#include "KOVP2PNetwork_export.h"

struct KOVP2PNETWORK_EXPORT KOVP2PUserFiles {
  std::string identity;
  std::string knownPeers;
  std::string earlierIdentity;
  std::string earlierKnownPeers;
};

// The file names (no directory) of `userName` (any bytes).
KOVP2PNETWORK_EXPORT KOVP2PUserFiles KOVP2PUserFilesOf(const std::string& userName);

// The file that `fileName` in `directory` is, after moving the one an earlier version named
// `earlierName` there when only that one exists. The path to use: the new one, or the
// earlier one when the move fails (the file layer traced why; it is then used where it is).
// When both exist the new one is used and the earlier one left as it is, with a warning.
// First the temporaries that writers of the earlier name left are removed, as
// KOVPreferenceStoredFile::RemoveStaleTemporaries(temporaryAgeSeconds) does for a file.
KOVP2PNETWORK_EXPORT std::string KOVP2PMoveToCurrentName(const std::string& directory,
                                                         const std::string& earlierName,
                                                         const std::string& fileName,
                                                         int64_t temporaryAgeSeconds);
