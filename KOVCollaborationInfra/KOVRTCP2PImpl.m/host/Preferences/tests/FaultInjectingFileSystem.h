// A file-system layer that delegates to the real one, numbers every operation from 1 and
// fails the chosen one: once ("transient") or it and every later one ("persistent"), or every
// operation of one name.
// An injected write failure first writes half the data, as a full disk would; an injected
// close failure still releases the handle, as close(2) does.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KOVPreferenceFileSystem.h"

namespace kovprefs_test {

class FaultInjectingFileSystem : public KOVPreferenceFileSystem {
 public:
  enum class Mode { kNone, kTransient, kPersistent };
  struct Operation {
    std::string name;  // "open", "write", "flush", ...
    std::string path;  // the path, or the handle's path for handle operations
    bool failed;
  };

  // Starts counting again from 1, failing operation `index` as `mode` says.
  void Arm(Mode mode, int index = 0) {
    mode_ = mode;
    failAt_ = index;
    failNamed_.clear();
    log_.clear();
  }
  // Starts counting again from 1, failing every operation called `name` ("read", ...).
  void ArmNamed(const std::string& name) {
    Arm(Mode::kNone);
    failNamed_ = name;
  }
  int Count() const { return static_cast<int>(log_.size()); }
  int Injected() const {
    int n = 0;
    for (const Operation& op : log_) n += op.failed;
    return n;
  }
  const std::vector<Operation>& Log() const { return log_; }

  HRESULT CreateNew(const std::string& path, int* handle) override {
    if (Inject("create", path)) return E_FAIL;
    HRESULT hr = real_->CreateNew(path, handle);
    if (SUCCEEDED(hr)) openPaths_[*handle] = path;
    return hr;
  }
  HRESULT Write(int handle, const void* data, size_t size) override {
    if (Inject("write", PathOf(handle))) {
      real_->Write(handle, data, size / 2);
      return E_FAIL;
    }
    return real_->Write(handle, data, size);
  }
  HRESULT Flush(int handle) override {
    if (Inject("flush", PathOf(handle))) return E_FAIL;
    return real_->Flush(handle);
  }
  HRESULT Close(int handle) override {
    bool fail = Inject("close", PathOf(handle));
    HRESULT hr = real_->Close(handle);
    return fail ? E_FAIL : hr;
  }
  HRESULT Rename(const std::string& from, const std::string& to) override {
    if (Inject("rename", from + " -> " + to)) return E_FAIL;
    return real_->Rename(from, to);
  }
  HRESULT RenameNoReplace(const std::string& from, const std::string& to) override {
    if (Inject("rename-no-replace", from + " -> " + to)) return E_FAIL;
    return real_->RenameNoReplace(from, to);
  }
  HRESULT FlushDirectory(const std::string& dir) override {
    if (Inject("flush-directory", dir)) return E_FAIL;
    return real_->FlushDirectory(dir);
  }
  HRESULT ReadFile(const std::string& path, std::string* contents, uint64_t maxSize) override {
    if (Inject("read", path)) return E_FAIL;
    return real_->ReadFile(path, contents, maxSize);
  }
  HRESULT Remove(const std::string& path) override {
    if (Inject("remove", path)) return E_FAIL;
    return real_->Remove(path);
  }
  HRESULT MakeDirectory(const std::string& dir) override {
    if (Inject("make-directory", dir)) return E_FAIL;
    return real_->MakeDirectory(dir);
  }
  bool Exists(const std::string& path) override {
    // A failing check cannot say yes; callers must not rely on it to avoid overwriting.
    if (Inject("exists", path)) return false;
    return real_->Exists(path);
  }
  HRESULT Inspect(const std::string& path, bool followLink, KOVPreferenceFileInfo* info) override {
    if (Inject("inspect", path)) return E_FAIL;
    return real_->Inspect(path, followLink, info);
  }
  HRESULT ListDirectory(const std::string& dir, std::vector<std::string>* names) override {
    if (Inject("list", dir)) return E_FAIL;
    return real_->ListDirectory(dir, names);
  }

 private:
  bool Inject(const char* name, const std::string& path) {
    int index = Count() + 1;
    bool fail = (mode_ == Mode::kTransient && index == failAt_) ||
                (mode_ == Mode::kPersistent && index >= failAt_) || failNamed_ == name;
    log_.push_back({name, path, fail});
    return fail;
  }
  std::string PathOf(int handle) const {
    auto found = openPaths_.find(handle);
    return found == openPaths_.end() ? "?" : found->second;
  }

  KOVPreferenceFileSystem* real_ = KOVPreferenceFileSystem::Default();
  Mode mode_ = Mode::kNone;
  int failAt_ = 0;
  std::string failNamed_;
  std::vector<Operation> log_;
  std::map<int, std::string> openPaths_;
};

// Calls `run(mode, at)` for operation `at` = 1..operations failing once, then for each
// failing from then on, each inside a SCOPED_TRACE that names the case.
template <typename Run>
void ForEachInjectedFault(int operations, Run run) {
  using Mode = FaultInjectingFileSystem::Mode;
  for (Mode mode : {Mode::kTransient, Mode::kPersistent}) {
    for (int at = 1; at <= operations; ++at) {
      SCOPED_TRACE(std::string(mode == Mode::kTransient ? "once" : "from then on") +
                   " at operation " + std::to_string(at));
      run(mode, at);
    }
  }
}

}  // namespace kovprefs_test
