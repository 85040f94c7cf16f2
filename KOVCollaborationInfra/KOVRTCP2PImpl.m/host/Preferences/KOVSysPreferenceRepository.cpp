/*
 * Keeps named sets of integer arrays and byte buffers in memory, each backed by one file. The
 * first request for a name builds the object and loads its file under the registry's lock; after
 * that, reads and writes touch only the map, under the object's own mutex, until a save writes the
 * whole map out. Trouble met while loading, checking the directory or keeping a damaged copy is
 * remembered in flags that no method clears, and a later save consults them before it touches the
 * disk. No method here takes both the registry's lock and a repository's mutex.
 */
#include "KOVSysPreferenceRepository.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "KOVPreferenceFileName.h"
#include "KOVPreferenceStoredFile.h"
#include "KOVRTCTrace.h"

// ReadPreference hands the caller's int buffer to CopyOut as int32_t, which holds only while both
// have the same size.
static_assert(sizeof(int) == sizeof(int32_t), "integer preferences are stored as 32 bits");

namespace {
constexpr int kTraceLevel = 1;
constexpr int kError = 3;

// Process-wide and never destroyed, so repositories stay usable from other libraries'
// static destructors at exit.
struct Registry {
  // Guards both the map and the directory below, so a repository being created sees one consistent
  // choice of directory.
  std::mutex mutex;
  // The map owns the objects through pointers, so an address handed out stays valid while other
  // names are added.
  std::map<std::string, std::unique_ptr<KOVSysPreferenceRepository>> repositories;
  std::string directory;  // empty: the default
};
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// Atomic because both settings are read while loading or saving, under locks that their setters do
// not take.
std::atomic<bool> sharedDirectoryAllowed{false};
std::atomic<uint64_t> maximumFileSize{KOVSysPreferenceRepository::kDefaultMaximumFileSize};

// The flag can only widen what the environment allows: with the flag false, the variable still
// decides, and only the exact text "1" counts.
bool SharedDirectoryAllowed() {
  if (sharedDirectoryAllowed.load()) return true;
  const char* allow = std::getenv("KOVRTC_PREFERENCES_ALLOW_SHARED_DIR");
  return allow && std::string(allow) == "1";
}

// Looked up at each use rather than stored in the repository, so a newly installed layer also
// serves repositories that are already open.
KOVPreferenceFileSystem* Fs() { return KOVPreferenceStoredFile::FileSystem(); }

// Null data is accepted with a count of 0. Refusing negative counts here matters to CopyOut, whose
// cast to size_t would turn -1 into a huge length.
template <typename T>
HRESULT CheckArguments(const char* key, const T* data, int count) {
  if (!key || count < 0 || (!data && count > 0)) return E_INVALIDARG;
  return S_OK;
}

// The success value is the number of elements copied: with 3 stored and room for 2 it returns 2,
// and with room for 5 it returns 3 and leaves the last two slots of `out` untouched.
template <typename T>
HRESULT CopyOut(const std::vector<T>& stored, T* out, int count) {
  size_t n = std::min(stored.size(), static_cast<size_t>(count));
  std::copy(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(n), out);
  return static_cast<HRESULT>(n);
}
}  // namespace

// The first usable source wins, and an empty variable counts as unset. With
// XDG_CONFIG_HOME=/data/cfg the result is /data/cfg/kovrtc; with no home to be found in either
// place it is ./.config/kovrtc, relative to the working directory.
std::string KOVSysPreferenceRepository::DefaultStorageDirectory() {
  const char* explicitDir = std::getenv("KOVRTC_PREFERENCES_DIR");
  if (explicitDir && *explicitDir) return explicitDir;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/kovrtc";  // relative ones are ignored
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* user = getpwuid(getuid());
    home = user && user->pw_dir ? user->pw_dir : ".";
  }
  return std::string(home) + "/.config/kovrtc";
}

// The parameters are moved from first, so path_ and file_ are built from the members. That relies
// on directory_ and fileName_ being declared before them in the class.
KOVSysPreferenceRepository::KOVSysPreferenceRepository(std::string directory, std::string fileName)
    : directory_(std::move(directory)),
      fileName_(std::move(fileName)),
      path_(directory_ + "/" + fileName_),
      file_(directory_, fileName_) {}

KOVSysPreferenceRepository::~KOVSysPreferenceRepository() = default;

KOVSysPreferenceRepository* KOVSysPreferenceRepository::GetPreferenceRepository(const char* name) {
  std::string key = name ? name : "";
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Creates an empty slot for a new name, which the test below takes as the sign of a first
  // request.
  auto& slot = registry.repositories[key];
  if (!slot) {
    std::string directory =
        registry.directory.empty() ? DefaultStorageDirectory() : registry.directory;
    // The directory is fixed here for the object's whole life; a later SetStorageDirectory does
    // not move it.
    slot.reset(new KOVSysPreferenceRepository(directory, KOVPreferenceFileName(key)));
    // Runs under the registry's lock, so a second thread asking for the same name waits for the
    // loaded object and never sees it half filled. The object's own mutex is not needed yet, as no
    // caller has the pointer.
    slot->Load();
  }
  return slot.get();
}

// Leaves entries_ filled from the file, or the repository empty with the flags telling whether a
// save may follow. The directory is judged first, so a refused one is neither cleaned of
// temporaries nor read.
void KOVSysPreferenceRepository::Load() {
  if (!DirectoryIsSafe()) return;
  file_.RemoveStaleTemporaries(kStaleTemporarySeconds);
  KOVPreferenceFileSystem* fs = Fs();
  std::string bytes;
  // Read once, so the limit named in the trace is the one the read was held to.
  const uint64_t limit = maximumFileSize.load();
  HRESULT read = fs->ReadFile(path_, &bytes, limit);
  // No file yet is the normal first run: nothing is traced and saving stays allowed.
  if (read == KOV_E_FILE_NOT_FOUND) return;
  if (read == KOV_E_FILE_TOO_LARGE) {
    const std::string why = "holds more than the limit of " + std::to_string(limit) + " bytes";
    SetDamagedFileAside(why.c_str());
    return;
  }
  if (FAILED(read)) {
    // The content may still be good, for instance when only a permission is in the way, so the
    // file is left in place and protected from the next save.
    saveRefused_ = true;
    KOVRTCTrace::Trace(kTraceLevel, kError,
                       "KOVSysPreferenceRepository: %s could not be read; starting empty and "
                       "refusing to save over it",
                       path_.c_str());
    return;
  }
  if (KOVPreferenceFileFormat::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                     &entries_)) {
    return;
  }
  SetDamagedFileAside("is damaged");
}

const char* KOVSysPreferenceRepository::StorageDirectoryRefusal(const std::string& dir) {
  KOVPreferenceFileInfo info;
  const HRESULT inspected = Fs()->Inspect(dir, true, &info);
  // Missing: a save creates it, for its owner only. Not a directory: loading and saving
  // fail on their own, with their own traces.
  if (inspected == KOV_E_FILE_NOT_FOUND) return nullptr;
  // Type is tested before owner and mode, so something that is not a directory is not reported as
  // belonging to another user.
  if (SUCCEEDED(inspected) && info.type != KOVPreferenceFileInfo::Type::kDirectory) return nullptr;
  const char* reason = nullptr;
  if (FAILED(inspected)) {
    reason = "it cannot be examined";
  } else if (!info.ownedByUser) {
    reason = "it belongs to another user";
  } else if (info.writableByOthers && !info.sticky) {
    reason = "other users may write to it";
  }
  return reason && !SharedDirectoryAllowed() ? reason : nullptr;
}

// Called by Load and again by each save that gets that far. Once refused, the object stays refused
// even if the directory's mode is corrected or sharing is allowed later.
bool KOVSysPreferenceRepository::DirectoryIsSafe() {
  if (directoryRefused_) return false;
  const char* reason = StorageDirectoryRefusal(directory_);
  if (!reason) return true;
  // Refused for good: the early return above keeps this the only trace of it.
  directoryRefused_ = true;
  KOVRTCTrace::Trace(
      kTraceLevel, kError,
      "KOVSysPreferenceRepository: not using the storage directory %s for %s: %s; "
      "nothing is read from it or saved into it (KOVRTC_PREFERENCES_ALLOW_SHARED_DIR=1 "
      "allows it)",
      directory_.c_str(), fileName_.c_str(), reason);
  return false;
}

void KOVSysPreferenceRepository::SetDamagedFileAside(const char* why) {
  std::string aside;
  if (!file_.SetAside(&aside)) {
    KOVRTCTrace::Trace(kTraceLevel, kError,
                       "KOVSysPreferenceRepository: %s %s; moved aside to %s, starting empty",
                       path_.c_str(), why, aside.c_str());
    return;
  }
  // Set only on this path: after a successful move nothing is left at path_ that a save could
  // destroy.
  saveRefused_ = true;
  KOVRTCTrace::Trace(kTraceLevel, kError,
                     "KOVSysPreferenceRepository: %s %s and could not be moved aside; starting "
                     "empty and refusing to save over it",
                     path_.c_str(), why);
}

// A key holding bytes fails just as an absent one does; nothing is converted between the kinds.
HRESULT KOVSysPreferenceRepository::ReadPreference(const char* key, int* values, int count) {
  HRESULT check = CheckArguments(key, values, count);
  if (FAILED(check)) return check;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end() || found->second.kind != KOVPreferenceValue::Kind::kInts) {
    return E_FAIL;
  }
  return CopyOut(found->second.ints, reinterpret_cast<int32_t*>(values), count);
}

HRESULT KOVSysPreferenceRepository::ReadPreference(const char* key, unsigned char* bytes,
                                                   int count) {
  HRESULT check = CheckArguments(key, bytes, count);
  if (FAILED(check)) return check;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end() || found->second.kind != KOVPreferenceValue::Kind::kBytes) {
    return E_FAIL;
  }
  return CopyOut(found->second.bytes, bytes, count);
}

HRESULT KOVSysPreferenceRepository::VisitPreference(const char* key,
                                                    const BytesVisitor& visit) const {
  if (!key || !visit) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end() || found->second.kind != KOVPreferenceValue::Kind::kBytes) {
    return E_FAIL;
  }
  const std::vector<uint8_t>& bytes = found->second.bytes;
  // The lock is held through the call, which keeps the bytes from being replaced under the
  // visitor. For an empty value the count is 0 and the pointer may be null, so the visitor must go
  // by the count.
  return visit(bytes.data(), static_cast<int>(bytes.size()));
}

HRESULT KOVSysPreferenceRepository::WritePreference(const char* key, const int* values, int count) {
  HRESULT check = CheckArguments(key, values, count);
  if (FAILED(check)) return check;
  // Built before the lock is taken, so other threads do not wait for the copy, and a failed
  // allocation leaves the old value in place. A count of 0 stores an empty array: the key then
  // exists, with size 0.
  KOVPreferenceValue value;
  value.kind = KOVPreferenceValue::Kind::kInts;
  if (count > 0) value.ints.assign(values, values + count);
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[key] = std::move(value);
  // The content now differs from any damaged copy already kept, so KeepDamagedCopy must make a new
  // one when next asked.
  damagedCopyKept_ = false;
  return S_OK;
}

HRESULT KOVSysPreferenceRepository::WritePreference(const char* key, const unsigned char* bytes,
                                                    int count) {
  HRESULT check = CheckArguments(key, bytes, count);
  if (FAILED(check)) return check;
  {
    // A value rewritten at a size it already had room for (the buddy list at every save)
    // takes the new bytes in place: no allocation, nothing that can fail.
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(key);
    if (found != entries_.end() && found->second.kind == KOVPreferenceValue::Kind::kBytes &&
        found->second.bytes.capacity() >= static_cast<size_t>(count)) {
      found->second.bytes.assign(bytes, bytes + count);
      damagedCopyKept_ = false;
      return S_OK;
    }
  }
  KOVPreferenceValue value;
  value.kind = KOVPreferenceValue::Kind::kBytes;
  if (count > 0) value.bytes.assign(bytes, bytes + count);
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[key] = std::move(value);
  damagedCopyKept_ = false;
  return S_OK;
}

HRESULT KOVSysPreferenceRepository::RewritePreference(const char* key, const BytesWriter& write) {
  if (!key || !write) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  // Drops the bytes but keeps their capacity, which is what spares the writer an allocation. This
  // also discards whatever a failed earlier rewrite left behind.
  rewriteRoom_.clear();
  try {
    // The writer runs before the map is touched, so when it fails an existing value is unchanged
    // and an absent key is not created.
    if (!write(rewriteRoom_)) return E_FAIL;
    KOVPreferenceValue& value = entries_[key];
    // Covers both a key that held integers and an entry just created by the line above.
    if (value.kind != KOVPreferenceValue::Kind::kBytes) {
      value.ints = {};
      value.kind = KOVPreferenceValue::Kind::kBytes;
    }
    // The old bytes become the room of the next rewrite.
    value.bytes.swap(rewriteRoom_);
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  damagedCopyKept_ = false;
  return S_OK;
}

// Counts elements, not bytes: three integers give 3. An empty value gives 0, which tells it apart
// from the -1 of an absent key.
int KOVSysPreferenceRepository::GetPreferenceSize(const char* key) const {
  if (!key) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return -1;
  const KOVPreferenceValue& value = found->second;
  return static_cast<int>(value.kind == KOVPreferenceValue::Kind::kInts ? value.ints.size()
                                                                        : value.bytes.size());
}

HRESULT KOVSysPreferenceRepository::SaveRepository(const char* file) {
  if (file) {
    KOVRTCTrace::Trace(kTraceLevel, kError,
                       "KOVSysPreferenceRepository: saving %s to another file (%s) is not "
                       "supported",
                       path_.c_str(), file);
    return E_NOTIMPL;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (directoryRefused_) return E_FAIL;  // traced once, when the repository was opened
  if (saveRefused_) {
    KOVRTCTrace::Trace(kTraceLevel, kError,
                       "KOVSysPreferenceRepository: not saving %s: the file there could not be "
                       "read or moved aside",
                       path_.c_str());
    return E_FAIL;
  }
  return Save();
}

// The caller holds mutex_, so entries_ cannot change while it is being written out.
HRESULT KOVSysPreferenceRepository::Save() {
  KOVPreferenceFileSystem* fs = Fs();
  auto fail = [&](const char* step) {
    KOVRTCTrace::Trace(kTraceLevel, kError, "KOVSysPreferenceRepository: saving %s failed at %s",
                       path_.c_str(), step);
    return E_FAIL;
  };
  if (FAILED(fs->MakeDirectory(directory_))) return fail("creating the directory");
  // It may have been made (or replaced) by someone else since the repository was opened.
  if (!DirectoryIsSafe()) return E_FAIL;
  const char* failedStep = WriteThroughTemporary(path_, true);
  return failedStep ? fail(failedStep) : S_OK;
}

const char* KOVSysPreferenceRepository::WriteThroughTemporary(const std::string& target,
                                                              bool replace) {
  // Serializes straight from entries_ into the temporary. Save passes `replace` true to take over
  // the file; KeepDamagedCopy passes false so that an earlier copy is never overwritten.
  return file_.Write(
      [&](const KOVPreferenceStoredFile::Writer& write) {
        return KOVPreferenceFileFormat::SerializeTo(entries_, write);
      },
      replace, target);
}

// The copy is made from entries_ in memory, not from the file on disk, so it also holds values
// written since the last save. The caller should ask for it before overwriting the value it cannot
// use.
HRESULT KOVSysPreferenceRepository::KeepDamagedCopy(const char* what) {
  const std::string described = what && *what ? what : "a value";
  std::lock_guard<std::mutex> lock(mutex_);
  // WritePreference and RewritePreference clear this flag, so several unusable values found in a
  // row share one copy.
  if (damagedCopyKept_) return S_OK;  // nothing changed since the copy was made
  if (directoryRefused_) return E_FAIL;
  KOVPreferenceFileSystem* fs = Fs();
  // Set in advance, so that a failing MakeDirectory is reported by this name; otherwise the
  // placing step overwrites it, with null on success.
  const char* failedStep = "creating the directory";
  std::string aside;
  if (SUCCEEDED(fs->MakeDirectory(directory_))) {
    failedStep = file_.PlaceAtFreeDamagedName(
        [&](const std::string& name) {
          const char* step = WriteThroughTemporary(name, false);
          // In place, if perhaps not durable yet: as good as a damaged file set aside.
          return step == KOVPreferenceStoredFile::kSyncingDirectory ? nullptr : step;
        },
        &aside);
  }
  if (failedStep) {
    // Without a copy, the file on disk may be the only place the unreadable value survives, so
    // saves are blocked from here on.
    saveRefused_ = true;
    KOVRTCTrace::Trace(kTraceLevel, kError,
                       "KOVSysPreferenceRepository: %s holds %s that cannot be read, and no copy "
                       "could be kept (failed at %s); refusing to save over it",
                       path_.c_str(), described.c_str(), failedStep);
    return E_FAIL;
  }
  damagedCopyKept_ = true;
  KOVRTCTrace::Trace(kTraceLevel, kError,
                     "KOVSysPreferenceRepository: %s holds %s that cannot be read; a copy of the "
                     "file is kept in %s",
                     path_.c_str(), described.c_str(), aside.c_str());
  return S_OK;
}

void KOVSysPreferenceRepository::SetStorageDirectory(const std::string& dir) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Recorded even if creating it fails below, since each save tries to create its directory again.
  // An empty string is kept as such, so the default is worked out from the environment at each
  // later creation.
  registry.directory = dir;
  std::string created = dir.empty() ? DefaultStorageDirectory() : dir;
  if (FAILED(Fs()->MakeDirectory(created))) {
    KOVRTCTrace::Trace(kTraceLevel, kError,
                       "KOVSysPreferenceRepository: cannot create the storage directory %s",
                       created.c_str());
  }
}

// Every save that checks its directory asks this again, so going back to false can also refuse a
// repository that was opened while sharing was allowed.
void KOVSysPreferenceRepository::AllowSharedStorageDirectory(bool allow) {
  sharedDirectoryAllowed = allow;
}

// Only Load consults the limit, so open repositories are unaffected. After a limit of 1000,
// passing 0 returns 1000 and puts back 268435456.
uint64_t KOVSysPreferenceRepository::SetMaximumFileSize(uint64_t bytes) {
  return maximumFileSize.exchange(bytes ? bytes : kDefaultMaximumFileSize);
}

// Only the objects go, along with any unsaved values; the chosen directory, the size limit, the
// sharing flag and the file-system layer stay as set.
void KOVSysPreferenceRepository::ResetForTesting() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.repositories.clear();
}

KOVPreferenceFileSystem* KOVSysPreferenceRepository::SetFileSystem(KOVPreferenceFileSystem* fs) {
  return KOVPreferenceStoredFile::InstallFileSystem(fs);
}
