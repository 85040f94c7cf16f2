// The host's preference repositories: named stores of integer arrays and byte buffers, one
// file each in the storage directory (file naming in KOVPreferenceFileName.h, byte form in
// KOVPreferenceFileFormat.h). Implemented by the host; the module only calls it. Repository
// objects are process-wide and owned by this library; callers never delete them.
//
// Loading: a file that is damaged (bad magic, version, checksum or length) is renamed aside as
// "<file>.damaged-<n>" (n the first unused number), an error is traced and the repository
// starts empty. A file that cannot be read, or a damaged one that cannot be moved aside, also
// leaves the repository empty, and then SaveRepository refuses (E_FAIL) so that file is
// never overwritten by this process.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "KOVPreferenceFileFormat.h"
#include "KOVPreferenceFileSystem.h"
#include "KOVPreferences_export.h"
#include "KOVResult.h"

class KOVPREFERENCES_EXPORT KOVSysPreferenceRepository {
 public:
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

  // Stores a copy of `count` integers under `key` in memory, replacing whatever the key held.
  // S_OK; E_INVALIDARG (nothing changed) for a null key, a negative count or null data with
  // count > 0. Nothing reaches the file before SaveRepository.
  HRESULT WritePreference(const char* key, const int* values, int count);
  // The same for bytes.
  HRESULT WritePreference(const char* key, const unsigned char* bytes, int count);

  // How many integers or bytes are stored under `key`; -1 when absent (or `key` is null).
  int GetPreferenceSize(const char* key) const;

  // Writes the whole repository to its file: a temporary file in the same directory is
  // written, synced and renamed over the old one, then the directory is synced. S_OK; on any
  // failure E_FAIL with an error trace, the temporary file removed and the old file intact.
  // `file` must be null (the repository's own file); any other file gives E_NOTIMPL.
  HRESULT SaveRepository(const char* file);

  // Where repositories created from now on keep their files; the directory is created if
  // missing (an error is traced if that fails). Empty restores the default:
  // $KOVRTC_PREFERENCES_DIR, else $XDG_CONFIG_HOME/kovrtc, else $HOME/.config/kovrtc.
  static void SetStorageDirectory(const std::string& dir);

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
  bool SetDamagedFileAside();
  HRESULT Save();

  const std::string directory_;
  const std::string path_;
  mutable std::mutex mutex_;
  KOVPreferenceEntries entries_;
  bool saveRefused_ = false;  // the file on disk could not be read or moved aside
};
