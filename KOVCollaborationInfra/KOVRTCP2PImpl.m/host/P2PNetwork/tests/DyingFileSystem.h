// A file-system layer that ends its process (SIGKILL) at its `dieAt`th operation, counted
// from its making or from the last Arm, as a process killed there would end: a write first
// writes half its bytes. 0: it never dies, and only counts. A `slowDeath` first stalls that
// operation for a while, as a slow disk would, so that whatever else the process does
// meanwhile (agreeing with a peer on a pin not on disk yet) has its chance to happen before
// the kill. Any thread may use it.
#pragma once
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KOVPreferenceFileSystem.h"

namespace kovnet_test {

class DyingFileSystem : public KOVPreferenceFileSystem {
 public:
  explicit DyingFileSystem(int dieAt,
                           std::chrono::milliseconds slowDeath = std::chrono::milliseconds(0))
      : dieAt_(dieAt), slowDeath_(slowDeath) {}
  // Counts from 0 again, dying at the `dieAt`th operation from now (0: never).
  void Arm(int dieAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ = 0;
    dieAt_ = dieAt;
  }
  // Operations counted since the making or the last Arm.
  int Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

  HRESULT CreateNew(const std::string& path, int* handle) override {
    Step();
    return real_->CreateNew(path, handle);
  }
  HRESULT Write(int handle, const void* data, size_t size) override {
    if (Dies()) {
      real_->Write(handle, data, size / 2);
      Die();
    }
    return real_->Write(handle, data, size);
  }
  HRESULT Flush(int handle) override {
    Step();
    return real_->Flush(handle);
  }
  HRESULT Close(int handle) override {
    Step();
    return real_->Close(handle);
  }
  HRESULT Rename(const std::string& from, const std::string& to) override {
    Step();
    return real_->Rename(from, to);
  }
  HRESULT RenameNoReplace(const std::string& from, const std::string& to) override {
    Step();
    return real_->RenameNoReplace(from, to);
  }
  HRESULT FlushDirectory(const std::string& dir) override {
    Step();
    return real_->FlushDirectory(dir);
  }
  HRESULT ReadFile(const std::string& path, std::string* contents, uint64_t maxSize) override {
    Step();
    return real_->ReadFile(path, contents, maxSize);
  }
  HRESULT Remove(const std::string& path) override {
    Step();
    return real_->Remove(path);
  }
  HRESULT MakeDirectory(const std::string& dir) override {
    Step();
    return real_->MakeDirectory(dir);
  }
  bool Exists(const std::string& path) override {
    Step();
    return real_->Exists(path);
  }
  HRESULT Inspect(const std::string& path, bool followLink, KOVPreferenceFileInfo* info) override {
    Step();
    return real_->Inspect(path, followLink, info);
  }
  HRESULT ListDirectory(const std::string& dir, std::vector<std::string>* names) override {
    Step();
    return real_->ListDirectory(dir, names);
  }

 private:
  // Counts an operation; true when it is the one to die at.
  bool Dies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++count_ == dieAt_;
  }
  void Step() {
    if (Dies()) Die();
  }
  void Die() {
    if (slowDeath_.count() > 0) std::this_thread::sleep_for(slowDeath_);
    ::raise(SIGKILL);
  }

  KOVPreferenceFileSystem* real_ = KOVPreferenceFileSystem::Default();
  mutable std::mutex mutex_;
  int dieAt_;
  const std::chrono::milliseconds slowDeath_;
  int count_ = 0;
};

}  // namespace kovnet_test
