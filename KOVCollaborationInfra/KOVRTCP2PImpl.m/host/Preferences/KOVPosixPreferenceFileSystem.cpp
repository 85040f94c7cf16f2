/*
 * Carries out the preference store's file operations with plain POSIX calls. CreateNew hands out a
 * descriptor and remembers its path under a mutex, so that Write, Flush and Close can name the
 * file when they fail; Close forgets it again. A file can thus be written under a new name,
 * flushed, closed and renamed into place, with FlushDirectory making the new name last. Outcomes a
 * caller may expect, such as a missing, existing or too large file, come back as codes of their
 * own without a trace, while other failures are traced and become E_FAIL.
 */
#include "KOVPosixPreferenceFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "KOVRTCTrace.h"

namespace {
// Being the one place that traces and gives E_FAIL, it lets callers return its result directly.
// Callers that must clean up first save errno, since a later call may overwrite it.
HRESULT Failed(const char* operation, const std::string& path, const char* reason) {
  KOVRTCTrace::Trace(1, 3, "KOVPreferenceFileSystem: %s %s failed: %s", operation, path.c_str(),
                     reason);
  return E_FAIL;
}
HRESULT Failed(const char* operation, const std::string& path, int error) {
  return Failed(operation, path, std::strerror(error));
}

// What a path holds instead of a regular file, for the refusal's reason.
const char* NotRegularReason(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a FIFO";
  if (S_ISSOCK(mode)) return "it is a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  if (S_ISLNK(mode)) return "it is a symbolic link";
  return "it is not a regular file";
}
}  // namespace

KOVPreferenceFileSystem* KOVPreferenceFileSystem::Default() {
  static KOVPosixPreferenceFileSystem posix;
  return &posix;
}

HRESULT KOVPosixPreferenceFileSystem::CreateNew(const std::string& path, int* handle) {
  // O_EXCL makes the check and the creation one step, so of two callers racing for a name only one
  // succeeds. It also refuses a symbolic link at that name, even a dangling one.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) return KOV_E_FILE_EXISTS;
  if (fd < 0) return Failed("create", path, errno);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_[fd] = path;
  }
  *handle = fd;
  return S_OK;
}

std::string KOVPosixPreferenceFileSystem::PathOf(int handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = paths_.find(handle);
  // An unknown handle, say 7, still gives a usable text for the trace: "descriptor 7".
  return found == paths_.end() ? "descriptor " + std::to_string(handle) : found->second;
}

ssize_t KOVPosixPreferenceFileSystem::WriteSome(int fd, const void* data, size_t size) {
  // A single call, which may take only part of the data; Write loops over the rest.
  return ::write(fd, data, size);
}

HRESULT KOVPosixPreferenceFileSystem::Write(int handle, const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = WriteSome(handle, next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Failed("write to", PathOf(handle), errno);
    // No progress without an error would loop for ever; a full disk often looks like this.
    if (written == 0 || static_cast<size_t>(written) > size) {
      return Failed("write to", PathOf(handle), ENOSPC);
    }
    // If 4 of 10 bytes were taken, the next round starts at the fifth with 6 left.
    next += written;
    size -= static_cast<size_t>(written);
  }
  return S_OK;
}

HRESULT KOVPosixPreferenceFileSystem::Flush(int handle) {
  if (::fsync(handle) != 0) return Failed("fsync of", PathOf(handle), errno);
  return S_OK;
}

HRESULT KOVPosixPreferenceFileSystem::Close(int handle) {
  // Taken before the entry goes, so a failing close can still name its file.
  const std::string path = PathOf(handle);
  {
    // The entry must go before the descriptor is closed. Once closed, its number can be given to a
    // file another thread is creating, and a later erase would remove that file's entry.
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.erase(handle);
  }
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  if (::close(handle) != 0) return Failed("close of", path, errno);
  return S_OK;
}

HRESULT KOVPosixPreferenceFileSystem::Rename(const std::string& from, const std::string& to) {
  // Replaces an existing target in one step, so a reader finds the old file or the new one. Both
  // paths must lie on the same file system.
  if (::rename(from.c_str(), to.c_str()) != 0) return Failed("rename", from + " to " + to, errno);
  return S_OK;
}

HRESULT KOVPosixPreferenceFileSystem::RenameNoReplace(const std::string& from,
                                                      const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return S_OK;
  }
  // Only these two errors mean that the flag or the call is not supported. Others, an existing
  // target among them, are final.
  if (errno != EINVAL && errno != ENOSYS) return Failed("rename", from + " to " + to, errno);
  // File systems without RENAME_NOREPLACE: a hard link also refuses an existing target.
  if (::link(from.c_str(), to.c_str()) != 0) return Failed("link", from + " to " + to, errno);
  // Until this succeeds the file has both names. If it fails, the new name is taken back so that
  // the source is left as it was, and the error is saved first because that second unlink may
  // change errno.
  if (::unlink(from.c_str()) != 0) {
    int error = errno;
    ::unlink(to.c_str());
    return Failed("unlink", from, error);
  }
  return S_OK;
}

HRESULT KOVPosixPreferenceFileSystem::FlushDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed("open directory", dir, errno);
  // Syncing a file does not by itself make its directory entry last; after a create or rename the
  // directory needs its own sync.
  int result = ::fsync(fd);
  int error = errno;
  ::close(fd);
  // Some file systems cannot sync a directory and say EINVAL; there is nothing more to do.
  if (result != 0 && error != EINVAL) return Failed("fsync directory", dir, error);
  return S_OK;
}

HRESULT KOVPosixPreferenceFileSystem::ReadFile(const std::string& path, std::string* contents,
                                               uint64_t maxSize) {
  // Without blocking: opening a FIFO for reading would wait for a writer for ever. Without
  // following a link: the repository's file is never someone else's file under its name.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return KOV_E_FILE_NOT_FOUND;
  if (fd < 0) {
    // A link (ELOOP) or a socket (ENXIO) cannot be opened this way: say what is there.
    const int error = errno;
    // lstat looks at the link itself rather than its target. If a regular file is there, the open
    // failed for another reason, such as permissions, and that error is reported instead.
    struct stat there;
    if (::lstat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
      return Failed("read (not a regular file)", path, NotRegularReason(there.st_mode));
    }
    return Failed("open", path, error);
  }
  struct stat info;
  // Asked of the open descriptor, not the path, so the file checked is the one read even if the
  // name is replaced meanwhile. A FIFO or a directory opens without error and is refused here.
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return Failed("fstat", path, error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Failed("read (not a regular file)", path, NotRegularReason(info.st_mode));
  }
  // Refused before anything is read, leaving contents untouched; it also bounds the reserve below
  // by maxSize.
  if (static_cast<uint64_t>(info.st_size) > maxSize) {
    ::close(fd);
    return KOV_E_FILE_TOO_LARGE;
  }
  contents->clear();
  contents->reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      ::close(fd);
      return Failed("read", path, error);
    }
    if (got == 0) break;
    contents->append(buffer, static_cast<size_t>(got));
    // A file that grows while it is read is held to the same limit.
    if (contents->size() > maxSize) {
      ::close(fd);
      contents->clear();
      return KOV_E_FILE_TOO_LARGE;
    }
  }
  ::close(fd);
  return S_OK;
}

HRESULT KOVPosixPreferenceFileSystem::Remove(const std::string& path) {
  // A file that is already gone counts as removed, so the call can be repeated.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Failed("unlink", path, errno);
  return S_OK;
}

HRESULT KOVPosixPreferenceFileSystem::MakeDirectory(const std::string& dir) {
  // Each prefix in turn, so missing parents are created too.
  for (size_t end = 1; end <= dir.size(); ++end) {
    if (end < dir.size() && dir[end] != '/') continue;
    // For "/a/b" the prefixes are "/a" and then "/a/b"; starting at 1 keeps the leading slash from
    // giving an empty one.
    std::string prefix = dir.substr(0, end);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return Failed("mkdir", prefix, errno);
    }
  }
  struct stat info;
  // EEXIST above may also mean that a file has the name, so the final path is checked here. stat
  // follows links, so a link to a directory is accepted. An empty dir skips the loop and fails
  // here.
  if (::stat(dir.c_str(), &info) != 0) return Failed("mkdir", dir, errno);
  if (!S_ISDIR(info.st_mode)) return Failed("mkdir", dir, ENOTDIR);
  return S_OK;
}

bool KOVPosixPreferenceFileSystem::Exists(const std::string& path) {
  struct stat info;
  // A dangling link counts as existing, because lstat does not follow it. Any error, not only a
  // missing file, gives false.
  return ::lstat(path.c_str(), &info) == 0;
}

HRESULT KOVPosixPreferenceFileSystem::Inspect(const std::string& path, bool followLink,
                                              KOVPreferenceFileInfo* info) {
  struct stat st;
  const int result = followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  // When links are followed, a dangling one ends up here as not found.
  if (result != 0 && errno == ENOENT) return KOV_E_FILE_NOT_FOUND;
  if (result != 0) return Failed("stat", path, errno);
  using Type = KOVPreferenceFileInfo::Type;
  // A symbolic link can be reported only when followLink is false, since stat describes the
  // target.
  info->type = S_ISREG(st.st_mode)   ? Type::kRegular
               : S_ISDIR(st.st_mode) ? Type::kDirectory
               : S_ISLNK(st.st_mode) ? Type::kSymbolicLink
                                     : Type::kOther;
  info->ownedByUser = st.st_uid == ::geteuid();
  // The group counts as others: mode 0664 gives true, 0644 false.
  info->writableByOthers = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  info->sticky = (st.st_mode & S_ISVTX) != 0;
  // The mask drops the sticky bit, which has its own field: 01777 becomes 0777 with sticky true.
  info->permissions = static_cast<uint32_t>(st.st_mode & 0777);
  info->size = static_cast<uint64_t>(st.st_size);
  info->modifiedSeconds = static_cast<int64_t>(st.st_mtime);
  return S_OK;
}

HRESULT KOVPosixPreferenceFileSystem::ListDirectory(const std::string& dir,
                                                    std::vector<std::string>* names) {
  DIR* stream = ::opendir(dir.c_str());
  if (!stream && (errno == ENOENT || errno == ENOTDIR)) return KOV_E_FILE_NOT_FOUND;
  if (!stream) return Failed("list directory", dir, errno);
  names->clear();
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // must be zero beforehand and be read before closedir can change it.
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) return Failed("list directory", dir, error);
  return S_OK;
}
