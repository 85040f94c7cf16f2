// The file-system layer of the preference repository. Every file operation of a load or a
// save goes through one of these calls, so a test can install a layer that counts operations
// and fails a chosen one. Implemented by the host (KOVPosixPreferenceFileSystem is the
// default); tests may implement their own, usually by delegating to Default().
//
// Every failure that an implementation traces names the path involved.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KOVPreferences_export.h"
#include "KOVResult.h"

// ReadFile's and Inspect's result when nothing exists at the path ("file not found").
#define KOV_E_FILE_NOT_FOUND ((HRESULT)0x80070002)
// CreateNew's result when something already exists at the path ("file exists").
#define KOV_E_FILE_EXISTS ((HRESULT)0x80070050)
// ReadFile's result for a regular file larger than the caller's limit ("file too large").
#define KOV_E_FILE_TOO_LARGE ((HRESULT)0x800700DF)

// What Inspect finds at a path.
struct KOVPreferenceFileInfo {
  enum class Type { kRegular, kDirectory, kSymbolicLink, kOther };
  Type type = Type::kOther;
  bool ownedByUser = false;       // its owner is the process's effective user
  bool writableByOthers = false;  // its group or everyone may write to it
  bool sticky = false;            // only owners may remove or rename what it holds
  uint32_t permissions = 0;       // its mode's permission bits (0777 at most)
  uint64_t size = 0;
  int64_t modifiedSeconds = 0;  // last change of its content, seconds since the epoch
};

class KOVPREFERENCES_EXPORT KOVPreferenceFileSystem {
 public:
  virtual ~KOVPreferenceFileSystem() = default;

  // The process's POSIX layer; owned by the library, lives as long as the process.
  static KOVPreferenceFileSystem* Default();

  // Creates a new file at `path` for writing, readable and writable by its owner only, and
  // stores a handle in `*handle`. Never follows a link and never opens what exists already:
  // KOV_E_FILE_EXISTS (not traced) when anything is at `path`, E_FAIL on other failures;
  // `*handle` is untouched and nothing was created then.
  virtual HRESULT CreateNew(const std::string& path, int* handle) = 0;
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
  // Replaces `*contents` with the whole regular file at `path`, at most `maxSize` bytes of
  // it. Opens without blocking and without following a link, so a FIFO, device or link
  // there is refused (E_FAIL, traced) rather than waited on or followed.
  // KOV_E_FILE_NOT_FOUND when nothing is there; KOV_E_FILE_TOO_LARGE (not traced, nothing
  // read) when the file holds more than `maxSize` bytes; E_FAIL when it cannot be read (then
  // `*contents` may hold part of it).
  virtual HRESULT ReadFile(const std::string& path, std::string* contents, uint64_t maxSize) = 0;
  // Deletes the file; S_OK also when it did not exist.
  virtual HRESULT Remove(const std::string& path) = 0;
  // Creates `dir` and any missing parents, each readable, writable and searchable by its
  // owner only; S_OK when it already is a directory.
  virtual HRESULT MakeDirectory(const std::string& dir) = 0;
  // True when something exists at `path`.
  virtual bool Exists(const std::string& path) = 0;
  // Fills `*info` for what is at `path`: with `followLink`, for what a link there leads to;
  // otherwise for the link itself. KOV_E_FILE_NOT_FOUND (not traced) when nothing is there,
  // E_FAIL when it cannot be examined.
  virtual HRESULT Inspect(const std::string& path, bool followLink,
                          KOVPreferenceFileInfo* info) = 0;
  // Replaces `*names` with the names of the entries of `dir` ("." and ".." left out), in no
  // particular order. KOV_E_FILE_NOT_FOUND (not traced) when there is no directory at `dir`,
  // E_FAIL when it cannot be read.
  virtual HRESULT ListDirectory(const std::string& dir, std::vector<std::string>* names) = 0;
};
