#include "KOVPreferenceStoredFile.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <random>
#include <vector>

#include "KOVRTCTrace.h"
#include "KOVText.h"

const char KOVPreferenceStoredFile::kSyncingDirectory[] = "syncing the directory";

namespace {
const char kTemporaryInfix[] = ".tmp.";

// 16 hex digits nobody can guess: the system's entropy, else the library's random device.
std::string RandomHex() {
  unsigned char bytes[8];
  if (getentropy(bytes, sizeof bytes) != 0) {
    std::random_device device;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
  }
  return KOVHex(bytes, sizeof bytes);
}

// The process number in a temporary's name "<file>.tmp.<pid>.<hex>", or 0 when `entry` is no
// temporary of `file`. Temporaries of earlier versions ended in a decimal counter: those
// count as well.
pid_t TemporaryWriter(const std::string& entry, const std::string& file) {
  const std::string prefix = file + kTemporaryInfix;
  if (entry.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t at = prefix.size();
  unsigned long long pid = 0;
  const size_t digits = at;
  while (at < entry.size() && entry[at] >= '0' && entry[at] <= '9' && pid < 0x7FFFFFFF) {
    pid = pid * 10 + static_cast<unsigned>(entry[at++] - '0');
  }
  if (at == digits || at >= entry.size() || entry[at] != '.' || pid == 0 || pid > 0x7FFFFFFF) {
    return 0;
  }
  if (++at == entry.size()) return 0;
  for (; at < entry.size(); ++at) {
    const char c = entry[at];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
  }
  return static_cast<pid_t>(pid);
}

bool ProcessIsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

std::atomic<KOVPreferenceFileSystem*>& Installed() {
  static std::atomic<KOVPreferenceFileSystem*> installed{nullptr};
  return installed;
}
}  // namespace

KOVPreferenceFileSystem* KOVPreferenceStoredFile::InstallFileSystem(KOVPreferenceFileSystem* fs) {
  KOVPreferenceFileSystem* previous = Installed().exchange(fs);
  return previous ? previous : KOVPreferenceFileSystem::Default();
}

KOVPreferenceFileSystem* KOVPreferenceStoredFile::FileSystem() {
  KOVPreferenceFileSystem* fs = Installed().load();
  return fs ? fs : KOVPreferenceFileSystem::Default();
}

KOVPreferenceStoredFile::KOVPreferenceStoredFile(std::string directory, std::string fileName)
    : directory_(std::move(directory)),
      fileName_(std::move(fileName)),
      path_(directory_ + "/" + fileName_) {}

KOVPreferenceStoredFile::KOVPreferenceStoredFile(const std::string& path)
    : KOVPreferenceStoredFile(
          path.rfind('/') == std::string::npos ? "." : path.substr(0, path.rfind('/')),
          path.substr(path.rfind('/') + 1)) {}

const char* KOVPreferenceStoredFile::Write(const std::function<bool(const Writer&)>& produce,
                                           bool replace, const std::string& target) const {
  KOVPreferenceFileSystem* fs = FileSystem();
  const std::string& to = target.empty() ? path_ : target;
  std::string temporary;
  int handle = -1;
  HRESULT created = KOV_E_FILE_EXISTS;
  // A name taken already is never reused: a planted file or link is left alone.
  for (int attempt = 0; attempt < 8 && created == KOV_E_FILE_EXISTS; ++attempt) {
    temporary = path_ + kTemporaryInfix + std::to_string(getpid()) + "." + RandomHex();
    created = fs->CreateNew(temporary, &handle);
  }
  // Nothing was created: there is nothing to remove.
  if (FAILED(created)) return "creating the temporary";
  const char* step = nullptr;
  if (!produce([&](const void* data, size_t size) {
        return SUCCEEDED(fs->Write(handle, data, size));
      })) {
    step = "writing";
  } else if (FAILED(fs->Flush(handle))) {
    step = "syncing the temporary";
  }
  if (FAILED(fs->Close(handle)) && !step) step = "closing the temporary";
  if (!step && FAILED(replace ? fs->Rename(temporary, to) : fs->RenameNoReplace(temporary, to))) {
    step = "renaming";
  }
  if (step) {
    fs->Remove(temporary);  // best effort; the target is untouched
    return step;
  }
  // The new file is in place; only its directory entry may not be durable yet.
  if (FAILED(fs->FlushDirectory(directory_))) return kSyncingDirectory;
  return nullptr;
}

const char* KOVPreferenceStoredFile::Write(const std::string& content, bool replace) const {
  return Write([&](const Writer& write) { return write(content.data(), content.size()); }, replace);
}

void KOVPreferenceStoredFile::RemoveStaleTemporaries(int64_t minimumAgeSeconds) const {
  KOVPreferenceFileSystem* fs = FileSystem();
  std::vector<std::string> names;
  if (FAILED(fs->ListDirectory(directory_, &names))) return;  // none yet, or traced
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const std::string& name : names) {
    const pid_t writer = TemporaryWriter(name, fileName_);
    if (writer == 0 || writer == getpid() || !ProcessIsGone(writer)) continue;
    const std::string path = directory_ + "/" + name;
    KOVPreferenceFileInfo info;
    if (FAILED(fs->Inspect(path, false, &info))) continue;
    if (now - info.modifiedSeconds < minimumAgeSeconds) continue;
    fs->Remove(path);  // best effort: a failure is traced and the file stays
  }
}

const char* KOVPreferenceStoredFile::PlaceAtFreeDamagedName(const DamagedCopyStep& place,
                                                            std::string* aside) const {
  KOVPreferenceFileSystem* fs = FileSystem();
  const char* failedStep = "finding a free name";
  for (unsigned n = 1; n < 100000; ++n) {
    *aside = path_ + ".damaged-" + std::to_string(n);
    if (fs->Exists(*aside)) continue;
    failedStep = place(*aside);
    // Another process may have taken this number meanwhile: then the next one is tried.
    if (!failedStep || !fs->Exists(*aside)) return failedStep;
  }
  return failedStep;
}

const char* KOVPreferenceStoredFile::SetAside(std::string* aside) const {
  KOVPreferenceFileSystem* fs = FileSystem();
  const char* failedStep = PlaceAtFreeDamagedName(
      [&](const std::string& name) {
        return FAILED(fs->RenameNoReplace(path_, name)) ? "renaming" : nullptr;
      },
      aside);
  if (!failedStep) fs->FlushDirectory(directory_);
  return failedStep;
}

HRESULT KOVPreferenceStoredFile::Read(uint64_t maxSize, bool privateOnly,
                                      std::string* contents) const {
  KOVPreferenceFileSystem* fs = FileSystem();
  if (privateOnly) {
    // The directory is its owner's: nobody else can swap the file between the two calls.
    KOVPreferenceFileInfo info;
    const HRESULT inspected = fs->Inspect(path_, false, &info);
    if (FAILED(inspected)) return inspected;
    if (info.type != KOVPreferenceFileInfo::Type::kRegular) {
      KOVRTCTrace::Trace(1, 3, "KOVPreferenceStoredFile: %s is not a regular file; refused",
                         path_.c_str());
      return E_FAIL;
    }
    if ((info.permissions & 077) != 0) {
      KOVRTCTrace::Trace(1, 3,
                         "KOVPreferenceStoredFile: %s may be read or written by others (mode "
                         "%03o); refused: make it 0600",
                         path_.c_str(), static_cast<unsigned>(info.permissions));
      return E_FAIL;
    }
  }
  return fs->ReadFile(path_, contents, maxSize);
}
