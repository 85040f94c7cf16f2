// The default file-system layer of the preference repository, over POSIX calls. Failures are
// traced (severity 3) with the path and the system's reason, then reported as E_FAIL.
#pragma once
#include <sys/types.h>

#include <map>
#include <mutex>

#include "KOVPreferenceFileSystem.h"

class KOVPREFERENCES_EXPORT KOVPosixPreferenceFileSystem : public KOVPreferenceFileSystem {
 public:
  HRESULT CreateNew(const std::string& path, int* handle) override;
  HRESULT Write(int handle, const void* data, size_t size) override;
  HRESULT Flush(int handle) override;
  HRESULT Close(int handle) override;
  HRESULT Rename(const std::string& from, const std::string& to) override;
  HRESULT RenameNoReplace(const std::string& from, const std::string& to) override;
  HRESULT FlushDirectory(const std::string& dir) override;
  HRESULT ReadFile(const std::string& path, std::string* contents, uint64_t maxSize) override;
  HRESULT Remove(const std::string& path) override;
  HRESULT MakeDirectory(const std::string& dir) override;
  bool Exists(const std::string& path) override;
  HRESULT Inspect(const std::string& path, bool followLink, KOVPreferenceFileInfo* info) override;
  HRESULT ListDirectory(const std::string& dir, std::vector<std::string>* names) override;

 protected:
  // One write(2) call: the bytes written, or -1 with errno set. Write loops over it; tests
  // override it to produce short writes.
  virtual ssize_t WriteSome(int fd, const void* data, size_t size);

 private:
  // The path each open handle was created at, so that a failing write names its file.
  std::string PathOf(int handle);
  std::mutex mutex_;
  std::map<int, std::string> paths_;
};
