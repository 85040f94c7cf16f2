// Small POSIX file helpers shared by the identity and the known-peers file: creating the
// storage directory, reading a private file, and replacing a file atomically. Every failure
// is traced at severity 3 with the operation, the path and the system's reason.
#pragma once
#include <string>

#include "KOVResult.h"

namespace kovp2pfiles {

// Creates `directory` and its missing parents with mode 0700. S_OK when it exists after.
HRESULT EnsureDirectory(const std::string& directory);

enum class ReadOutcome { Read, Missing, Failed };
// Reads the whole regular file at `path` (no symbolic link followed; a FIFO or device there
// is refused without waiting on it) into `out`, refusing
// a file larger than `maxBytes`, and, when `mustBePrivate`, one that group or others may
// read or write. Missing: no such file (not traced). Failed: traced.
ReadOutcome ReadFile(const std::string& path, size_t maxBytes, bool mustBePrivate,
                     std::string& out);

// Writes `content` to a new temporary file beside `path` (mode 0600, created exclusively),
// flushes it and renames it over `path`, then flushes the directory: after a crash either
// the old or the new file is whole. On failure the old file stays and the temporary is gone.
HRESULT ReplaceFile(const std::string& path, const std::string& content);

enum class CreateOutcome { Created, Exists, Failed };
// As ReplaceFile, but links the temporary into place only if `path` does not exist yet:
// Exists leaves the file found there untouched.
CreateOutcome CreateFileExclusively(const std::string& path, const std::string& content);

// `directory` + "/" + `name`.
std::string Join(const std::string& directory, const std::string& name);

}  // namespace kovp2pfiles
