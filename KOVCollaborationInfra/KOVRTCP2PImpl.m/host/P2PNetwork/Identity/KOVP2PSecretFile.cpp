/*
 * Opens the file once and makes its checks and the read on that one descriptor, so that what was
 * checked is what is read, then cuts the content to its first line.
 */
#include "Identity/KOVP2PSecretFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool KOVP2PReadSecretFile(const std::string& path, std::string& secret, std::string& why) {
  constexpr std::size_t kMax = 1024;
  // O_NOFOLLOW makes a symbolic link as the last path component fail to open.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    why = "cannot open the secret file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  std::string content;
  bool ok = fstat(fd, &info) == 0;
  if (!ok || !S_ISREG(info.st_mode)) {
    why = "the secret file " + path + " is not a regular file";
    // Mode 0640 leaves 040 under this mask and is refused; 0600 and 0400 leave 0.
    ok = false;
  } else if ((info.st_mode & 077) != 0) {
    why = "the secret file " + path + " may be read by others: make it mode 0600";
    ok = false;
  } else if (static_cast<std::size_t>(info.st_size) > kMax) {
    why = "the secret file " + path + " is longer than 1 KiB";
    ok = false;
  } else {
    // The spare byte reveals a file that grew after fstat: 1025 bytes read means too long.
    char buffer[kMax + 1];
    ssize_t n = read(fd, buffer, sizeof buffer);
    ok = n >= 0 && static_cast<std::size_t>(n) <= kMax;
    if (ok) content.assign(buffer, static_cast<std::size_t>(n));
    if (!ok) why = "cannot read the secret file " + path;
  }
  close(fd);
  if (!ok) return false;
  // Without a newline, find gives npos and the whole content stays.
  content = content.substr(0, content.find('\n'));
  if (!content.empty() && content.back() == '\r') content.pop_back();
  if (content.empty()) {
    why = "the secret file " + path + " holds no secret";
    return false;
  }
  secret = std::move(content);
  return true;
}
