// The file-system layer of the preference repository. Every file operation of a load or a
// save goes through one of these calls, so a test can install a layer that counts operations
// and fails a chosen one. Implemented by the host (KOVPosixPreferenceFileSystem is the
// default); tests may implement their own, usually by delegating to Default().
#pragma once
#include <cstddef>
#include <string>

#include "KOVPreferences_export.h"
#include "KOVResult.h"

// ReadFile's result when the file does not exist (the usual "file not found" code).
#define KOV_E_FILE_NOT_FOUND ((HRESULT)0x80070002)

class KOVPREFERENCES_EXPORT KOVPreferenceFileSystem {
 public:
  virtual ~KOVPreferenceFileSystem() = default;

  // The process's POSIX layer; owned by the library, lives as long as the process.
  static KOVPreferenceFileSystem* Default();

  // Creates `path` (or truncates it) for writing and stores a handle in `*handle`.
  // E_FAIL on failure, `*handle` untouched.
  virtual HRESULT OpenForWrite(const std::string& path, int* handle) = 0;
  // Writes all `size` bytes or returns E_FAIL; after a failure part of the data may have
  // been written. A write that makes no progress is a failure.
  virtual HRESULT Write(int handle, const void* data, size_t size) = 0;
  // Forces what was written through `handle` to stable storage; E_FAIL when that fails.
  virtual HRESULT Flush(int handle) = 0;
  // Releases `handle` whatever the result; E_FAIL reports that the close itself failed.
  virtual HRESULT Close(int handle) = 0;
  // Atomically replaces `to` (if present) with `from`; E_FAIL leaves both as they were.
  virtual HRESULT Rename(const std::string& from, const std::string& to) = 0;
  // Moves `from` to `to` only if `to` does not exist; E_FAIL (and nothing moved) otherwise.
  virtual HRESULT RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // Makes the directory entries of `dir` (creations, renames) durable; E_FAIL on failure.
  virtual HRESULT FlushDirectory(const std::string& dir) = 0;
  // Replaces `*contents` with the whole file. KOV_E_FILE_NOT_FOUND when it does not exist,
  // E_FAIL when it cannot be read (then `*contents` may hold part of it).
  virtual HRESULT ReadFile(const std::string& path, std::string* contents) = 0;
  // Deletes the file; S_OK also when it did not exist.
  virtual HRESULT Remove(const std::string& path) = 0;
  // Creates `dir` and any missing parents; S_OK when it already is a directory.
  virtual HRESULT MakeDirectory(const std::string& dir) = 0;
  // True when something exists at `path`.
  virtual bool Exists(const std::string& path) = 0;
};
