// The host's preference repositories: named stores of integer arrays and byte buffers, one
// file each in the storage directory (file naming in KOVPreferenceFileName.h, byte form in
// KOVPreferenceFileFormat.h). Implemented by the host; the module only calls it. Repository
// objects are process-wide and owned by this library; callers never delete them. Every error
// trace names the file or directory involved.
//
// Loading: a file that is damaged (bad magic, version, checksum or length), or larger than
// the size limit (SetMaximumFileSize), is renamed aside as "<file>.damaged-<n>" (n the first
// unused number), an error is traced and the repository starts empty. A file that cannot be
// read (anything but a regular file is refused, a link at the file's place included), or a
// damaged one that cannot be moved aside, also leaves the repository empty, and then
// SaveRepository refuses (E_FAIL) so that file is never overwritten by this process.
//
// The storage directory: one that this library creates is created readable, writable and
// searchable by its owner only (its missing parents too). An existing one that its group or
// everyone may write without it being sticky, or that another user owns, lets others replace
// or plant files there: a repository in it is refused when it is first requested, with one
// error trace naming the directory; nothing is read from it and every SaveRepository answers
// E_FAIL without saving. AllowSharedStorageDirectory(true), or the environment variable
// KOVRTC_PREFERENCES_ALLOW_SHARED_DIR set to 1, lets such a directory be used.
//
// Temporary files: a save writes "<file>.tmp.<pid>.<16 random hex digits>", created anew
// (never an existing file, never through a link) with mode 0600, then renames it over the
// file. A save cut short by a crash leaves its temporary behind; when a repository is first
// requested, the temporaries of its file are removed once no save can still be writing them:
// their process is gone and they were last written more than kStaleTemporarySeconds ago
// (the age also protects a save of another machine or container sharing the directory,
// whose process this one cannot see).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KOVPreferenceFileFormat.h"
#include "KOVPreferenceFileSystem.h"
#include "KOVPreferenceStoredFile.h"
#include "KOVPreferences_export.h"
#include "KOVResult.h"

class KOVPREFERENCES_EXPORT KOVSysPreferenceRepository {
 public:
  static constexpr uint64_t kDefaultMaximumFileSize = uint64_t{256} << 20;  // 256 MiB
  static constexpr int64_t kStaleTemporarySeconds = 5 * 60;

  // The repository named `name` (UTF-8, any bytes, may be empty; null counts as empty). The
  // same object for the same name within the process; its file is read on the first request.
  // Never null; owned by the library until ResetForTesting.
  static KOVSysPreferenceRepository* GetPreferenceRepository(const char* name);

  // Copies at most `count` of the integers stored under `key` into `values` and returns how
  // many it copied (>= 0). E_FAIL when the key is absent or holds bytes, E_INVALIDARG for a
  // null key, a negative count or null `values` with count > 0; `values` is untouched then.
  HRESULT ReadPreference(const char* key, int* values, int count);
  // The same for a byte buffer: E_FAIL when the key is absent or holds integers.
  HRESULT ReadPreference(const char* key, unsigned char* bytes, int count);
  // Calls `visit` once with the bytes stored under `key` and their count, read where they
  // are (not copied), and returns what it returns. E_FAIL, without calling it, when the key
  // is absent or holds integers; E_INVALIDARG for a null key or an empty `visit`. The
  // repository is locked while `visit` runs: it must not call the repository, and the bytes
  // are not to be kept past it.
  using BytesVisitor = std::function<HRESULT(const unsigned char* bytes, int count)>;
  HRESULT VisitPreference(const char* key, const BytesVisitor& visit) const;

  // Stores a copy of `count` integers under `key` in memory, replacing whatever the key held.
  // S_OK; E_INVALIDARG (nothing changed) for a null key, a negative count or null data with
  // count > 0. Nothing reaches the file before SaveRepository.
  HRESULT WritePreference(const char* key, const int* values, int count);
  // The same for bytes.
  HRESULT WritePreference(const char* key, const unsigned char* bytes, int count);
  // Replaces the bytes stored under `key` with what `write` leaves in the vector it is handed,
  // when it answers true. The vector comes empty, with the room of the bytes that the last
  // such rewrite replaced (the repository keeps them for this), so that a value rewritten at
  // about its size (the buddy list at every save) is made with no fresh buffer and no copy.
  // The repository is locked while `write` runs: it must not call the repository. S_OK;
  // E_INVALIDARG for a null key or an empty `write`; E_FAIL when `write` answers false or
  // throws std::bad_alloc: the key then keeps what it held, as it was.
  using BytesWriter = std::function<bool(std::vector<uint8_t>& bytes)>;
  HRESULT RewritePreference(const char* key, const BytesWriter& write);

  // How many integers or bytes are stored under `key`; -1 when absent (or `key` is null).
  int GetPreferenceSize(const char* key) const;

  // Writes the whole repository to its file: a temporary file in the same directory is
  // written, synced and renamed over the old one, then the directory is synced. S_OK; on any
  // failure E_FAIL with an error trace, the temporary file removed and the old file intact.
  // `file` must be null (the repository's own file); any other file gives E_NOTIMPL.
  HRESULT SaveRepository(const char* file);

  // For a caller that finds a stored value it cannot use (say, a list in a byte form of
  // another version): keeps a copy of the repository's whole content as it stands, in the
  // byte form of its file, as "<file>.damaged-<n>" beside the file (the first unused n), so
  // that the next save, which replaces the file, loses nothing. `what` names the value in the
  // error trace, which also names both files. S_OK (also when nothing was written since the
  // last copy: none is made again); E_FAIL when no copy could be made, traced, and then
  // SaveRepository refuses, so the file stays as it is.
  HRESULT KeepDamagedCopy(const char* what);

  // Where repositories created from now on keep their files; the directory is created if
  // missing (an error is traced if that fails). Empty restores the default.
  static void SetStorageDirectory(const std::string& dir);
  // The default, as the environment says now: $KOVRTC_PREFERENCES_DIR, else
  // $XDG_CONFIG_HOME/kovrtc (when absolute), else $HOME/.config/kovrtc (the password
  // database's home when HOME is unset).
  static std::string DefaultStorageDirectory();

  // With true, repositories created from now on accept a storage directory that others may
  // write or that another user owns (see above); false (the default) leaves the choice to
  // KOVRTC_PREFERENCES_ALLOW_SHARED_DIR.
  static void AllowSharedStorageDirectory(bool allow);

  // Why a repository in the existing directory `dir` would be refused (the rule above, as
  // AllowSharedStorageDirectory and the environment say now), or null when it would be used:
  // safe, allowed, missing, or not a directory (loading and saving then say why themselves).
  // A host asks it at its start to stop there rather than run on with nothing saved.
  static const char* StorageDirectoryRefusal(const std::string& dir);

  // Files read from now on that hold more than `bytes` bytes are treated as damaged; 0
  // restores kDefaultMaximumFileSize. Returns the previous limit.
  static uint64_t SetMaximumFileSize(uint64_t bytes);

  // Deletes every repository object, as if a new process started: pointers handed out
  // before are invalid and the next GetPreferenceRepository reads the file again. Tests only.
  static void ResetForTesting();

  // Routes every later file operation through `fs` (the caller keeps ownership and keeps it
  // alive while installed and until saves begun meanwhile return); null restores the default
  // POSIX layer. Returns the previous one (the default one if none was installed).
  static KOVPreferenceFileSystem* SetFileSystem(KOVPreferenceFileSystem* fs);

  KOVSysPreferenceRepository(const KOVSysPreferenceRepository&) = delete;
  KOVSysPreferenceRepository& operator=(const KOVSysPreferenceRepository&) = delete;

 private:
  friend struct std::default_delete<KOVSysPreferenceRepository>;  // only the registry deletes
  ~KOVSysPreferenceRepository();
  KOVSysPreferenceRepository(std::string directory, std::string fileName);
  void Load();
  // True when the storage directory may be used (or does not exist yet); otherwise traces
  // the refusal, the first time only.
  bool DirectoryIsSafe();
  // Moves the file aside as a damaged copy and traces `why` (a phrase after the path). When
  // it cannot be moved, traces that too and makes SaveRepository refuse, so the file stays.
  void SetDamagedFileAside(const char* why);
  HRESULT Save();
  // Writes the file for entries_ (KOVPreferenceStoredFile::Write), piece by piece (no image
  // of it is made), to `target`, replacing what is there or only when nothing is, as
  // `replace` says. Null on success; otherwise the step that failed. Called with mutex_ held.
  const char* WriteThroughTemporary(const std::string& target, bool replace);

  const std::string directory_;
  const std::string fileName_;
  const std::string path_;
  const KOVPreferenceStoredFile file_;
  mutable std::mutex mutex_;
  KOVPreferenceEntries entries_;
  std::vector<uint8_t> rewriteRoom_;  // the bytes the last RewritePreference replaced
  bool saveRefused_ = false;       // the file on disk could not be read or moved aside
  bool directoryRefused_ = false;  // the storage directory is not safe to use
  bool damagedCopyKept_ = false;   // KeepDamagedCopy made one; no value was written since
};
