#include "KOVPosixPreferenceFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "KOVRTCTrace.h"

namespace {
HRESULT Failed(const char* operation, const std::string& path, int error) {
  KOVRTCTrace::Trace(1, 3, "KOVPreferenceFileSystem: %s %s failed: %s", operation, path.c_str(),
                     std::strerror(error));
  return E_FAIL;
}
}  // namespace

KOVPreferenceFileSystem* KOVPreferenceFileSystem::Default() {
  static KOVPosixPreferenceFileSystem posix;
  return &posix;
}

HRESULT KOVPosixPreferenceFileSystem::OpenForWrite(const std::string& path, int* handle) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Failed("open", path, errno);
  *handle = fd;
  return S_OK;
}

ssize_t KOVPosixPreferenceFileSystem::WriteSome(int fd, const void* data, size_t size) {
  return ::write(fd, data, size);
}

HRESULT KOVPosixPreferenceFileSystem::Write(int handle, const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = WriteSome(handle, next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Failed("write", "to descriptor", errno);
    // No progress without an error would loop for ever; a full disk often looks like this.
    if (written == 0 || static_cast<size_t>(written) > size) {
      return Failed("write", "to descriptor", ENOSPC);
    }
    next += written;
    size -= static_cast<size_t>(written);
  }
  return S_OK;
}

HRESULT KOVPosixPreferenceFileSystem::Flush(int handle) {
  if (::fsync(handle) != 0) return Failed("fsync", "of descriptor", errno);
  return S_OK;
}

HRESULT KOVPosixPreferenceFileSystem::Close(int handle) {
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  if (::close(handle) != 0) return Failed("close", "of descriptor", errno);
  return S_OK;
}

HRESULT KOVPosixPreferenceFileSystem::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Failed("rename", from, errno);
  return S_OK;
}

HRESULT KOVPosixPreferenceFileSystem::RenameNoReplace(const std::string& from,
                                                      const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return S_OK;
  }
  if (errno != EINVAL && errno != ENOSYS) return Failed("rename", from, errno);
  // File systems without RENAME_NOREPLACE: a hard link also refuses an existing target.
  if (::link(from.c_str(), to.c_str()) != 0) return Failed("link", from, errno);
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
  int result = ::fsync(fd);
  int error = errno;
  ::close(fd);
  // Some file systems cannot sync a directory and say EINVAL; there is nothing more to do.
  if (result != 0 && error != EINVAL) return Failed("fsync directory", dir, error);
  return S_OK;
}

HRESULT KOVPosixPreferenceFileSystem::ReadFile(const std::string& path, std::string* contents) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return KOV_E_FILE_NOT_FOUND;
  if (fd < 0) return Failed("open", path, errno);
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    int error = errno ? errno : EINVAL;
    ::close(fd);
    return Failed("read (not a regular file)", path, error);
  }
  contents->clear();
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
  }
  ::close(fd);
  return S_OK;
}

HRESULT KOVPosixPreferenceFileSystem::Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Failed("unlink", path, errno);
  return S_OK;
}

HRESULT KOVPosixPreferenceFileSystem::MakeDirectory(const std::string& dir) {
  // Each prefix in turn, so missing parents are created too.
  for (size_t end = 1; end <= dir.size(); ++end) {
    if (end < dir.size() && dir[end] != '/') continue;
    std::string prefix = dir.substr(0, end);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return Failed("mkdir", prefix, errno);
    }
  }
  struct stat info;
  if (::stat(dir.c_str(), &info) != 0) return Failed("mkdir", dir, errno);
  if (!S_ISDIR(info.st_mode)) return Failed("mkdir", dir, ENOTDIR);
  return S_OK;
}

bool KOVPosixPreferenceFileSystem::Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}
