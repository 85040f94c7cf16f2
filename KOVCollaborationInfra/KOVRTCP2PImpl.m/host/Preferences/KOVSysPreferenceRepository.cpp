#include "KOVSysPreferenceRepository.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "KOVPreferenceFileName.h"
#include "KOVRTCTrace.h"

static_assert(sizeof(int) == sizeof(int32_t), "integer preferences are stored as 32 bits");

namespace {
constexpr int kTraceLevel = 1;
constexpr int kError = 3;

// Process-wide and never destroyed, so repositories stay usable from other libraries'
// static destructors at exit.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<KOVSysPreferenceRepository>> repositories;
  std::string directory;  // empty: the default
};
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::atomic<KOVPreferenceFileSystem*> installedFileSystem{nullptr};
std::atomic<unsigned long long> temporaryCounter{0};

KOVPreferenceFileSystem* Fs() {
  KOVPreferenceFileSystem* fs = installedFileSystem.load();
  return fs ? fs : KOVPreferenceFileSystem::Default();
}

std::string DefaultDirectory() {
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

template <typename T>
HRESULT CheckArguments(const char* key, const T* data, int count) {
  if (!key || count < 0 || (!data && count > 0)) return E_INVALIDARG;
  return S_OK;
}

template <typename T>
HRESULT CopyOut(const std::vector<T>& stored, T* out, int count) {
  size_t n = std::min(stored.size(), static_cast<size_t>(count));
  std::copy(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(n), out);
  return static_cast<HRESULT>(n);
}
}  // namespace

KOVSysPreferenceRepository::KOVSysPreferenceRepository(std::string directory, std::string fileName)
    : directory_(std::move(directory)), path_(directory_ + "/" + fileName) {}

KOVSysPreferenceRepository::~KOVSysPreferenceRepository() = default;

KOVSysPreferenceRepository* KOVSysPreferenceRepository::GetPreferenceRepository(const char* name) {
  std::string key = name ? name : "";
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto& slot = registry.repositories[key];
  if (!slot) {
    std::string directory = registry.directory.empty() ? DefaultDirectory() : registry.directory;
    slot.reset(new KOVSysPreferenceRepository(directory, KOVPreferenceFileName(key)));
    slot->Load();
  }
  return slot.get();
}

void KOVSysPreferenceRepository::Load() {
  KOVPreferenceFileSystem* fs = Fs();
  std::string bytes;
  HRESULT read = fs->ReadFile(path_, &bytes);
  if (read == KOV_E_FILE_NOT_FOUND) return;
  if (FAILED(read)) {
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
  if (!SetDamagedFileAside()) {
    saveRefused_ = true;
    KOVRTCTrace::Trace(kTraceLevel, kError,
                       "KOVSysPreferenceRepository: %s is damaged and could not be moved aside; "
                       "starting empty and refusing to save over it",
                       path_.c_str());
  }
}

bool KOVSysPreferenceRepository::SetDamagedFileAside() {
  KOVPreferenceFileSystem* fs = Fs();
  for (unsigned n = 1; n < 100000; ++n) {
    std::string aside = path_ + ".damaged-" + std::to_string(n);
    if (fs->Exists(aside)) continue;
    if (FAILED(fs->RenameNoReplace(path_, aside))) {
      if (fs->Exists(aside)) continue;  // another process took this number meanwhile
      return false;
    }
    fs->FlushDirectory(directory_);  // best effort: the copy is whole under either name
    KOVRTCTrace::Trace(kTraceLevel, kError,
                       "KOVSysPreferenceRepository: %s is damaged; moved aside to %s, starting "
                       "empty",
                       path_.c_str(), aside.c_str());
    return true;
  }
  return false;
}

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

HRESULT KOVSysPreferenceRepository::WritePreference(const char* key, const int* values, int count) {
  HRESULT check = CheckArguments(key, values, count);
  if (FAILED(check)) return check;
  KOVPreferenceValue value;
  value.kind = KOVPreferenceValue::Kind::kInts;
  if (count > 0) value.ints.assign(values, values + count);
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[key] = std::move(value);
  return S_OK;
}

HRESULT KOVSysPreferenceRepository::WritePreference(const char* key, const unsigned char* bytes,
                                                    int count) {
  HRESULT check = CheckArguments(key, bytes, count);
  if (FAILED(check)) return check;
  KOVPreferenceValue value;
  value.kind = KOVPreferenceValue::Kind::kBytes;
  if (count > 0) value.bytes.assign(bytes, bytes + count);
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[key] = std::move(value);
  return S_OK;
}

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
                       "KOVSysPreferenceRepository: saving to another file (%s) is not supported",
                       file);
    return E_NOTIMPL;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (saveRefused_) {
    KOVRTCTrace::Trace(kTraceLevel, kError,
                       "KOVSysPreferenceRepository: not saving %s: the file there could not be "
                       "read or moved aside",
                       path_.c_str());
    return E_FAIL;
  }
  return Save();
}

HRESULT KOVSysPreferenceRepository::Save() {
  KOVPreferenceFileSystem* fs = Fs();
  const std::string bytes = KOVPreferenceFileFormat::Serialize(entries_);
  const std::string temporary =
      path_ + ".tmp." + std::to_string(getpid()) + "." + std::to_string(++temporaryCounter);
  auto fail = [&](const char* step, bool removeTemporary) {
    if (removeTemporary) fs->Remove(temporary);  // best effort; the old file is untouched
    KOVRTCTrace::Trace(kTraceLevel, kError, "KOVSysPreferenceRepository: saving %s failed at %s",
                       path_.c_str(), step);
    return E_FAIL;
  };

  if (FAILED(fs->MakeDirectory(directory_))) return fail("creating the directory", false);
  int handle = -1;
  if (FAILED(fs->OpenForWrite(temporary, &handle))) return fail("creating the temporary", true);
  if (FAILED(fs->Write(handle, bytes.data(), bytes.size()))) {
    fs->Close(handle);
    return fail("writing", true);
  }
  if (FAILED(fs->Flush(handle))) {
    fs->Close(handle);
    return fail("syncing the temporary", true);
  }
  if (FAILED(fs->Close(handle))) return fail("closing the temporary", true);
  if (FAILED(fs->Rename(temporary, path_))) return fail("renaming", true);
  // The new file is in place; only its directory entry may not be durable yet.
  if (FAILED(fs->FlushDirectory(directory_))) return fail("syncing the directory", false);
  return S_OK;
}

void KOVSysPreferenceRepository::SetStorageDirectory(const std::string& dir) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.directory = dir;
  std::string created = dir.empty() ? DefaultDirectory() : dir;
  if (FAILED(Fs()->MakeDirectory(created))) {
    KOVRTCTrace::Trace(kTraceLevel, kError,
                       "KOVSysPreferenceRepository: cannot create the storage directory %s",
                       created.c_str());
  }
}

void KOVSysPreferenceRepository::ResetForTesting() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.repositories.clear();
}

KOVPreferenceFileSystem* KOVSysPreferenceRepository::SetFileSystem(KOVPreferenceFileSystem* fs) {
  KOVPreferenceFileSystem* previous = installedFileSystem.exchange(fs);
  return previous ? previous : KOVPreferenceFileSystem::Default();
}
