/*
 * Settles on one directory out of a named path, an environment value or a fallback, and at
 * destruction removes it again if it was a temporary one. Prepare sets path_ only after its checks
 * have passed, so a failure leaves the object as it was constructed. An empty path_ stands for the
 * library's default, which Resolved turns into a real path and Describe puts into words.
 */
#include "StorageDirectory.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "KOVSysPreferenceRepository.h"

namespace {
// The directory that holds `path`'s last component ("." for a bare name).
std::string ParentOf(const std::string& path) {
  // Trailing slashes go first, so "a/b/" gives "a" and not "a/b"; stopping at one character keeps
  // "/" itself.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : trimmed.substr(0, slash);
}

// `error` is 0 on success, else the reason; Prepare goes on to create a directory only when that
// reason is ENOENT.
bool IsDirectory(const std::string& path, int& error) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    error = errno;
    return false;
  }
  error = S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  return error == 0;
}
}  // namespace

KOVHostStorageDirectory::~KOVHostStorageDirectory() {
  if (!temporary_) return;
  // With an error code, remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool KOVHostStorageDirectory::Prepare(const std::string& given, const char* environment,
                                      Fallback fallback, std::string& error) {
  std::string named = given;
  const char* origin = "--prefs";
  if (named.empty() && environment && *environment) {
    named = environment;
    origin = "KOVRTC_PREFERENCES_DIR";
  }

  if (named.empty()) {
    if (fallback == Fallback::Library) return true;
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // mkdtemp replaces the six X in place, so after the call `pattern` is the real name.
    std::string pattern = (base / "kovrtc-host-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      error = "cannot create a temporary preference directory from " + pattern + ": " +
              std::strerror(errno);
      return false;
    }
    path_ = pattern;
    temporary_ = true;
    return true;
  }

  const std::string what = std::string("the preference directory ") + named + " (" + origin + ")";
  int problem = 0;
  if (IsDirectory(named, problem)) {
    path_ = named;
    return true;
  }
  if (problem != ENOENT) {
    error = what + " cannot be used: " + std::strerror(problem);
    return false;
  }
  const std::string parent = ParentOf(named);
  // `problem` is written again here, so the message below gives the parent's reason.
  if (!IsDirectory(parent, problem)) {
    error = what + " does not exist, and neither does its parent " + parent + " as a directory (" +
            std::strerror(problem) + "); only the last part of a path is created";
    return false;
  }
  if (::mkdir(named.c_str(), 0700) != 0) {
    error = what + " cannot be created: " + std::strerror(errno);
    return false;
  }
  path_ = named;
  created_ = true;
  return true;
}

std::string KOVHostStorageDirectory::Resolved() const {
  // Where the preference library keeps the buddy lists when it is given no directory.
  return path_.empty() ? KOVSysPreferenceRepository::DefaultStorageDirectory() : path_;
}

std::string KOVHostStorageDirectory::Describe() const {
  if (path_.empty()) {
    return "the preference library's default directory ($XDG_CONFIG_HOME/kovrtc, else "
           "~/.config/kovrtc)";
  }
  if (temporary_) return path_ + " (temporary)";
  if (created_) return path_ + " (created)";
  return path_;
}
