/*
 * Settles which directory holds a run's preferences, and deletes it at the end if it was a
 * temporary one. Prepare takes the first name it finds, the given one and then the environment's;
 * without a name the fallback picks a default directory or a fresh temporary one. It records the
 * outcome in path_ and how_, and how_ later decides what Describe adds and whether the destructor
 * removes anything.
 */
#include "StorageDirectory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "KOVSysPreferenceRepository.h"

namespace {
// The directory that holds `path`'s last component ("." for a bare name).
std::string ParentOf(const std::string& path) {
  // Trailing slashes go first, so that "/a/b/" gives "/a" and not "/a/b". A lone "/" is kept and
  // is its own parent.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : trimmed.substr(0, slash);
}

bool IsDirectory(const std::string& path, int& error) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    error = errno;
    return false;
  }
  // ENOTDIR marks something that exists but is no directory; callers create a directory only on
  // ENOENT, when nothing is there.
  error = S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  return error == 0;
}

// `directory` under the environment's base `variable` when that is absolute, else under the
// home directory's `fallback` ("~/.local/state").
std::string UnderBase(const char* variable, const char* fallback) {
  const char* base = std::getenv(variable);
  // A relative base is passed over, since it would name a different place from each working
  // directory.
  if (base && base[0] == '/') return std::string(base) + "/kovrtc";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    // With HOME unset or empty, the user database names the home directory, and "/" stands in when
    // it has no entry.
    const passwd* entry = ::getpwuid(::getuid());
    home = entry ? entry->pw_dir : "/";
  }
  return std::string(home) + "/" + fallback + "/kovrtc";
}

// Any entry counts, a subdirectory too. A directory that cannot be read yields the end iterator
// and so counts as empty.
bool HoldsFiles(const std::string& directory) {
  std::error_code ec;
  return std::filesystem::is_directory(directory, ec) &&
         std::filesystem::directory_iterator(directory, ec) !=
             std::filesystem::directory_iterator();
}

// Creates `path` and its missing parents, each for its owner only. False with errno set.
bool MakeWithParents(const std::string& path) {
  int problem = 0;
  if (IsDirectory(path, problem)) return true;
  if (problem != ENOENT) {
    errno = problem;
    return false;
  }
  const std::string parent = ParentOf(path);
  // Goes up until a directory exists, then creates on the way back: with only /home/u present,
  // .local is made first, then state, then kovrtc. The comparison ends the recursion at "/" and
  // ".", which are their own parents.
  if (parent != path && !MakeWithParents(parent)) return false;
  // EEXIST passes because another process may have made the directory since the check above.
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}
}  // namespace

KOVHostStorageDirectory::~KOVHostStorageDirectory() {
  if (how_ != How::kTemporary) return;
  // The overload with an error code reports a failure there instead of throwing, which a
  // destructor must not do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string KOVHostStorageDirectory::StateDefault() {
  return UnderBase("XDG_STATE_HOME", ".local/state");
}

std::string KOVHostStorageDirectory::EarlierDefault() {
  return UnderBase("XDG_CONFIG_HOME", ".config");
}

bool KOVHostStorageDirectory::Prepare(const std::string& given, const char* environment,
                                      Fallback fallback, std::string& error) {
  std::string named = given;
  const char* origin = "--prefs";
  if (named.empty() && environment && *environment) {
    named = environment;
    origin = "KOVRTC_PREFERENCES_DIR";
  }
  // True means refused, with the reason put in error; callers return its negation as their own
  // result.
  const auto refused = [&error](const std::string& what) {
    const char* why = KOVSysPreferenceRepository::StorageDirectoryRefusal(what);
    if (!why) return false;
    error = "the preference directory " + what + " is not used: " + why +
            ", so others could replace what is kept there; make it yours alone (chmod 700), "
            "or allow it with KOVRTC_PREFERENCES_ALLOW_SHARED_DIR=1";
    return true;
  };

  if (named.empty() && fallback == Fallback::State) {
    const std::string earlier = EarlierDefault();
    // The earlier default comes first, but only while it holds something; an empty one is passed
    // over for the state directory.
    if (HoldsFiles(earlier)) {
      path_ = earlier;
      how_ = How::kEarlierDefault;
      return !refused(path_);
    }
    const std::string state = StateDefault();
    int problem = 0;
    const bool existed = IsDirectory(state, problem);
    if (!existed && !MakeWithParents(state)) {
      error = "the preference directory " + state + " cannot be created: " + std::strerror(errno);
      return false;
    }
    path_ = state;
    // A state directory that was already there counts as given, so Describe shows its bare path.
    how_ = existed ? How::kGiven : How::kCreated;
    return !refused(path_);
  }
  if (named.empty()) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "kovrtc-host-XXXXXX").string();
    // mkdtemp replaces the X's in pattern itself, so pattern is the real path afterwards, and
    // creates the directory with mode 0700.
    if (!mkdtemp(pattern.data())) {
      error = "cannot create a temporary preference directory from " + pattern + ": " +
              std::strerror(errno);
      return false;
    }
    path_ = pattern;
    how_ = How::kTemporary;
    return true;
  }

  const std::string what = std::string("the preference directory ") + named + " (" + origin + ")";
  int problem = 0;
  if (IsDirectory(named, problem)) {
    path_ = named;
    return !refused(path_);
  }
  if (problem != ENOENT) {
    error = what + " cannot be used: " + std::strerror(problem);
    return false;
  }
  const std::string parent = ParentOf(named);
  // From here problem tells about the parent. For /data/prefs/x without /data/prefs the run stops
  // here, and neither level is created.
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
  how_ = How::kCreated;
  return true;
}

std::string KOVHostStorageDirectory::Describe() const {
  switch (how_) {
    case How::kTemporary:
      return path_ + " (temporary)";
    case How::kCreated:
      return path_ + " (created)";
    case How::kEarlierDefault:
      return path_ + " (the earlier default, which holds files; new ones start in " +
             StateDefault() + ")";
    case How::kGiven:
      break;
  }
  return path_;
}
