/*
 * Reads whole files under a size limit and writes them so that the target name never shows a
 * half-written one. Both writers first fill and flush a temporary file beside the target, then
 * give it the final name, by rename to replace or by link to create only if absent, and last flush
 * the directory. Failures of the system calls that decide the result are traced with their error
 * text.
 */
#include "Identity/KOVP2PNetworkFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "KOVRTCTrace.h"

namespace kovp2pfiles {
namespace {

// Takes the error as a value because callers close or unlink first, which may overwrite errno.
HRESULT Failed(const char* operation, const std::string& path, int error) {
  KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: %s %s failed: %s", operation, path.c_str(),
                     std::strerror(error));
  return E_FAIL;
}

// "a/b" gives "a", "/b" gives "/" and "b" gives ".".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a new directory entry survive a crash. It is best effort: the file is already in place, so
// failure is not reported.
void FlushDirectory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A temporary name beside `path` that no other writer of this or another process uses.
std::string TemporaryName(const std::string& path) {
  // The process id separates processes and the atomic counter separates threads. Staying in the
  // target's directory keeps both names on one filesystem, which rename and link need.
  static std::atomic<unsigned> counter{0};
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Writes `content` into a new exclusive 0600 file at `temp` and flushes it.
HRESULT WriteTemporary(const std::string& temp, const std::string& content) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Failed("create", temp, errno);
  const char* next = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t written = ::write(fd, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that returns zero sets no errno, so a full disk is reported in its place.
      int error = written < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(temp.c_str());
      return Failed("write", temp, error);
    }
    next += written;
    left -= static_cast<size_t>(written);
  }
  // The data must reach the disk before the file gets its final name, or a crash could leave that
  // name on incomplete content.
  if (::fsync(fd) != 0) {
    int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Failed("fsync", temp, error);
  }
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return Failed("close", temp, error);
  }
  return S_OK;
}

}  // namespace

std::string Join(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

HRESULT EnsureDirectory(const std::string& directory) {
  if (directory.empty()) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: no storage directory given");
    return E_FAIL;
  }
  struct stat st;
  if (::stat(directory.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return S_OK;
    return Failed("use as directory", directory, ENOTDIR);
  }
  std::string parent = DirectoryOf(directory);
  // Creates missing ancestors first: for "x/y/z" that is "x", then "x/y". The recursion ends at an
  // existing directory, "." or "/".
  if (parent != directory && parent != "." && parent != "/" && FAILED(EnsureDirectory(parent))) {
    return E_FAIL;
  }
  // EEXIST is accepted because another process may have created it since the stat, or because of a
  // trailing slash: "a/b/" has the parent "a/b", which was just made.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return Failed("mkdir", directory, errno);
  }
  return S_OK;
}

ReadOutcome ReadFile(const std::string& path, size_t maxBytes, bool mustBePrivate,
                     std::string& out) {
  // Non-blocking, so that a FIFO or device put where the file belongs cannot hold the open
  // up; it is refused as no regular file below. Reads of a regular file never block anyway.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Only an absent file counts as Missing; a symbolic link as the last component fails through
    // O_NOFOLLOW and is reported as Failed.
    if (errno == ENOENT) return ReadOutcome::Missing;
    Failed("open", path, errno);
    return ReadOutcome::Failed;
  }
  struct stat st;
  // Checks the open descriptor, not the path, so the answers describe the very file that is read
  // below.
  if (::fstat(fd, &st) != 0) {
    Failed("stat", path, errno);
    ::close(fd);
    return ReadOutcome::Failed;
  }
  if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > maxBytes) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: %s is not a regular file of at most %zu bytes",
                       path.c_str(), maxBytes);
    ::close(fd);
    return ReadOutcome::Failed;
  }
  // The mask covers the group and other bits: 0640 leaves 040 and is refused, 0600 leaves 0.
  if (mustBePrivate && (st.st_mode & 077) != 0) {
    KOVRTCTrace::Trace(1, 3,
                       "KOVP2PNetwork: %s may be read or written by others (mode %03o); "
                       "refused: make it 0600",
                       path.c_str(), static_cast<unsigned>(st.st_mode & 0777));
    ::close(fd);
    return ReadOutcome::Failed;
  }
  std::string content;
  char buffer[16384];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      Failed("read", path, errno);
      ::close(fd);
      return ReadOutcome::Failed;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
    // The file may grow after the fstat, so the limit is applied again; memory stays within
    // maxBytes plus one buffer.
    if (content.size() > maxBytes) {
      KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: %s grew past %zu bytes while read", path.c_str(),
                         maxBytes);
      ::close(fd);
      return ReadOutcome::Failed;
    }
  }
  ::close(fd);
  // The caller's string changes only on success.
  out.swap(content);
  return ReadOutcome::Read;
}

HRESULT ReplaceFile(const std::string& path, const std::string& content) {
  std::string temp = TemporaryName(path);
  if (FAILED(WriteTemporary(temp, content))) return E_FAIL;
  // rename swaps the name in one step: readers find the old file or the new one, and a failure
  // leaves the old one.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return Failed("rename", temp, error);
  }
  FlushDirectory(DirectoryOf(path));
  return S_OK;
}

CreateOutcome CreateFileExclusively(const std::string& path, const std::string& content) {
  std::string temp = TemporaryName(path);
  if (FAILED(WriteTemporary(temp, content))) return CreateOutcome::Failed;
  // Unlike rename, link fails with EEXIST when the name is taken, so of several racing creators
  // just one succeeds. The temporary name is then dropped either way; after success the content
  // lives on under path.
  int linked = ::link(temp.c_str(), path.c_str());
  int error = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    if (error == EEXIST) return CreateOutcome::Exists;
    Failed("link", path, error);
    return CreateOutcome::Failed;
  }
  FlushDirectory(DirectoryOf(path));
  return CreateOutcome::Created;
}

}  // namespace kovp2pfiles
