// A file-system layer that ends its process (SIGKILL) at its `dieAt`th operation, as a
// process killed there would end: a write first writes half its bytes. Only operations on
// paths containing `only` count (all when it is empty; a handle's operations count with the
// path it was created at). A `slowDeath` first stalls that operation for a while, as a slow
// disk would, so that whatever else the process does meanwhile (agreeing with a peer on a
// pin not on disk yet) has its chance to happen before the kill. Any thread may use it.
#pragma once
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KOVPreferenceFileSystem.h"

namespace kovnet_test {

class DyingFileSystem : public KOVPreferenceFileSystem {
 public:
  explicit DyingFileSystem(int dieAt, std::string only = std::string(),
                           std::chrono::milliseconds slowDeath = std::chrono::milliseconds(0))
      : dieAt_(dieAt), only_(std::move(only)), slowDeath_(slowDeath) {}
  // How many operations counted so far.
  int Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

  HRESULT CreateNew(const std::string& path, int* handle) override {
    Step(path);
    const HRESULT hr = real_->CreateNew(path, handle);
    std::lock_guard<std::mutex> lock(mutex_);
    if (SUCCEEDED(hr)) handles_[*handle] = path;
    return hr;
  }
  HRESULT Write(int handle, const void* data, size_t size) override {
    if (StepDies(PathOf(handle))) {
      real_->Write(handle, data, size / 2);
      Die();
    }
    return real_->Write(handle, data, size);
  }
  HRESULT Flush(int handle) override {
    Step(PathOf(handle));
    return real_->Flush(handle);
  }
  HRESULT Close(int handle) override {
    Step(PathOf(handle));
    return real_->Close(handle);
  }
  HRESULT Rename(const std::string& from, const std::string& to) override {
    Step(from + " " + to);
    return real_->Rename(from, to);
  }
  HRESULT RenameNoReplace(const std::string& from, const std::string& to) override {
    Step(from + " " + to);
    return real_->RenameNoReplace(from, to);
  }
  HRESULT FlushDirectory(const std::string& dir) override {
    Step(only_.empty() ? dir : LastPath());  // the directory of the file last touched
    return real_->FlushDirectory(dir);
  }
  HRESULT ReadFile(const std::string& path, std::string* contents, uint64_t maxSize) override {
    Step(path);
    return real_->ReadFile(path, contents, maxSize);
  }
  HRESULT Remove(const std::string& path) override {
    Step(path);
    return real_->Remove(path);
  }
  HRESULT MakeDirectory(const std::string& dir) override {
    Step(dir);
    return real_->MakeDirectory(dir);
  }
  bool Exists(const std::string& path) override {
    Step(path);
    return real_->Exists(path);
  }
  HRESULT Inspect(const std::string& path, bool followLink, KOVPreferenceFileInfo* info) override {
    Step(path);
    return real_->Inspect(path, followLink, info);
  }
  HRESULT ListDirectory(const std::string& dir, std::vector<std::string>* names) override {
    Step(only_.empty() ? dir : std::string());  // names no file
    return real_->ListDirectory(dir, names);
  }

 private:
  std::string PathOf(int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_[handle];
  }
  std::string LastPath() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastPath_;
  }
  // Counts an operation on `path`; true when it is the one to die at.
  bool StepDies(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!only_.empty() && path.find(only_) == std::string::npos) return false;
    lastPath_ = path;
    return ++count_ == dieAt_;
  }
  void Step(const std::string& path) {
    if (StepDies(path)) Die();
  }
  void Die() {
    if (slowDeath_.count() > 0) std::this_thread::sleep_for(slowDeath_);
    ::raise(SIGKILL);
  }

  KOVPreferenceFileSystem* real_ = KOVPreferenceFileSystem::Default();
  const int dieAt_;
  const std::string only_;
  const std::chrono::milliseconds slowDeath_;
  mutable std::mutex mutex_;
  int count_ = 0;
  std::string lastPath_;
  std::map<int, std::string> handles_;
};

}  // namespace kovnet_test
