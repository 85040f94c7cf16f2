// One file of a storage directory, written and read by the rules every file of the host's
// storage follows (the repositories' files, and the networked core's identity and known
// peers):
//   - a new version goes to a temporary "<file>.tmp.<pid>.<16 random hex digits>", created
//     anew (never an existing file, never through a link) readable and writable by its owner
//     only, is flushed and closed, then moved over the file (or into place only where
//     nothing is), and the directory is flushed: after a crash at any point the file is the
//     old version or the new one, whole;
//   - a process that dies meanwhile leaves its temporary behind: RemoveStaleTemporaries
//     takes those away once their process is gone;
//   - reading never follows a link and never waits on a FIFO or device at the file's place.
// Every operation goes through the file-system layer installed with
// KOVSysPreferenceRepository::SetFileSystem (the POSIX one by default), which traces what
// fails, naming the path; so a test can fail any one of them.
//
// A plain value naming the file; any thread may use it (the layer must allow that).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "KOVPreferenceFileSystem.h"
#include "KOVPreferences_export.h"
#include "KOVResult.h"

class KOVPREFERENCES_EXPORT KOVPreferenceStoredFile {
 public:
  // The step a write names when only the directory's flush failed: the new version is in
  // place then, if perhaps not durable yet.
  static const char kSyncingDirectory[];

  // The file-system layer installed now, and installing one (null: the default POSIX
  // layer), which returns the previous one: what KOVSysPreferenceRepository::SetFileSystem
  // does.
  static KOVPreferenceFileSystem* FileSystem();
  static KOVPreferenceFileSystem* InstallFileSystem(KOVPreferenceFileSystem* fs);

  // `fileName` in `directory` (no slash in the name); or the file at `path`, in the directory
  // its last slash ends ("." when it has none).
  KOVPreferenceStoredFile(std::string directory, std::string fileName);
  explicit KOVPreferenceStoredFile(const std::string& path);
  const std::string& Directory() const { return directory_; }
  const std::string& Path() const { return path_; }

  // Hands `produce` a writer for the new version's bytes (false from the writer or from
  // `produce`: the write failed), then moves the temporary to `target` (the file itself when
  // empty), replacing what is there, or, when `replace` is false, only if nothing is. Null on
  // success; otherwise the step that failed ("creating the temporary", "writing", "syncing
  // the temporary", "closing the temporary", "renaming", kSyncingDirectory), the temporary
  // removed and `target` untouched when that step came before the move.
  using Writer = std::function<bool(const void* data, size_t size)>;
  const char* Write(const std::function<bool(const Writer&)>& produce, bool replace,
                    const std::string& target = std::string()) const;
  // The same for bytes at hand.
  const char* Write(const std::string& content, bool replace) const;

  // Removes this file's temporaries whose process is gone and that were last written at
  // least `minimumAgeSeconds` ago (an age protects a writer of another machine sharing the
  // directory, whose process this one cannot see; 0: none is spared). Best effort: what
  // cannot be removed stays, traced by the layer.
  void RemoveStaleTemporaries(int64_t minimumAgeSeconds) const;

  // Puts a copy of this file that cannot be read at the first free "<file>.damaged-<n>" (n
  // from 1): `place` makes it at the name it is given and returns null, or the step that
  // failed. A name found taken, also by another process while `place` ran, is skipped. Null
  // with the name used in *aside; otherwise the step that failed.
  using DamagedCopyStep = std::function<const char*(const std::string& aside)>;
  const char* PlaceAtFreeDamagedName(const DamagedCopyStep& place, std::string* aside) const;
  // Moves the file itself to the first free damaged name (a rename that never replaces
  // anything), then flushes the directory (best effort: the file is whole under either
  // name). Null with the new path in *aside; otherwise the step that failed, the file left
  // where it was.
  const char* SetAside(std::string* aside) const;

  // Reads the whole file, at most `maxSize` bytes, into `contents`. As the layer's ReadFile
  // (KOV_E_FILE_NOT_FOUND, KOV_E_FILE_TOO_LARGE, E_FAIL), and, when `privateOnly`, E_FAIL with
  // an error trace for anything but a regular file there (a link, a FIFO) and for a file
  // that its group or others may read or write.
  HRESULT Read(uint64_t maxSize, bool privateOnly, std::string* contents) const;

 private:
  std::string directory_;
  std::string fileName_;
  std::string path_;
};
