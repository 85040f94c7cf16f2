// Shared pieces of the preference tests: a fixture with a fresh storage directory and a trace
// recorder, file helpers, and a snapshot of a repository's content.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "KOVPreferenceFileName.h"
#include "KOVRTCTrace.h"
#include "KOVSysPreferenceRepository.h"

namespace kovprefs_test {

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Names of the entries of `dir`, sorted.
inline std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What `repository` holds under each of `keys` (absent keys are left out), read back through
// the public calls only.
inline KOVPreferenceEntries Snapshot(KOVSysPreferenceRepository* repository,
                                     const std::vector<std::string>& keys) {
  KOVPreferenceEntries entries;
  for (const std::string& key : keys) {
    int size = repository->GetPreferenceSize(key.c_str());
    if (size < 0) continue;
    KOVPreferenceValue value;
    std::vector<int> ints(static_cast<size_t>(size) + 1);
    HRESULT got = repository->ReadPreference(key.c_str(), ints.data(), size);
    if (got == size) {
      value.kind = KOVPreferenceValue::Kind::kInts;
      value.ints.assign(ints.begin(), ints.begin() + size);
    } else {
      EXPECT_EQ(E_FAIL, got) << key;
      std::vector<unsigned char> bytes(static_cast<size_t>(size) + 1);
      EXPECT_EQ(size, repository->ReadPreference(key.c_str(), bytes.data(), size)) << key;
      value.kind = KOVPreferenceValue::Kind::kBytes;
      value.bytes.assign(bytes.begin(), bytes.begin() + size);
    }
    entries[key] = value;
  }
  return entries;
}

// Stores every entry into `repository` through the public calls.
inline void Apply(KOVSysPreferenceRepository* repository, const KOVPreferenceEntries& entries) {
  for (const auto& [key, value] : entries) {
    if (value.kind == KOVPreferenceValue::Kind::kInts) {
      ASSERT_EQ(S_OK, repository->WritePreference(key.c_str(), value.ints.data(),
                                                  static_cast<int>(value.ints.size())));
    } else {
      ASSERT_EQ(S_OK, repository->WritePreference(key.c_str(), value.bytes.data(),
                                                  static_cast<int>(value.bytes.size())));
    }
  }
}

inline KOVPreferenceValue Ints(std::vector<int32_t> ints) {
  KOVPreferenceValue v;
  v.kind = KOVPreferenceValue::Kind::kInts;
  v.ints = std::move(ints);
  return v;
}

inline KOVPreferenceValue Bytes(const std::string& bytes) {
  KOVPreferenceValue v;
  v.kind = KOVPreferenceValue::Kind::kBytes;
  v.bytes.assign(bytes.begin(), bytes.end());
  return v;
}

// A fresh storage directory `<root>/prefs` per test (removed afterwards), every repository
// forgotten before and after, the default file system and settings restored, and every trace
// recorded.
class PreferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kovprefs-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(nullptr, mkdtemp(buffer.data()));
    root_ = buffer.data();
    dir_ = root_ + "/prefs";
    previousSink_ = KOVRTCTrace::SetSink([this](int, int severity, const std::string& line) {
      std::lock_guard<std::mutex> lock(tracesMutex_);
      traces_.push_back({severity, line});
    });
    KOVSysPreferenceRepository::ResetForTesting();
    KOVSysPreferenceRepository::SetStorageDirectory(dir_);
  }

  void TearDown() override {
    KOVSysPreferenceRepository::SetFileSystem(nullptr);
    KOVSysPreferenceRepository::AllowSharedStorageDirectory(false);
    KOVSysPreferenceRepository::SetMaximumFileSize(0);
    KOVSysPreferenceRepository::ResetForTesting();
    KOVRTCTrace::SetSink(previousSink_);
    std::filesystem::remove_all(root_);
  }

  static KOVSysPreferenceRepository* Open(const std::string& name) {
    return KOVSysPreferenceRepository::GetPreferenceRepository(name.c_str());
  }
  // Forgets every repository and opens `name` again from its file.
  static KOVSysPreferenceRepository* Reopen(const std::string& name) {
    KOVSysPreferenceRepository::ResetForTesting();
    return Open(name);
  }
  std::string PathOf(const std::string& name) const {
    return dir_ + "/" + KOVPreferenceFileName(name);
  }

  int ErrorTraces() {
    std::lock_guard<std::mutex> lock(tracesMutex_);
    return static_cast<int>(
        std::count_if(traces_.begin(), traces_.end(), [](const auto& t) { return t.first == 3; }));
  }
  // The text of every error trace (severity 3), in order.
  std::vector<std::string> ErrorLines() {
    std::lock_guard<std::mutex> lock(tracesMutex_);
    std::vector<std::string> lines;
    for (const auto& t : traces_) {
      if (t.first == 3) lines.push_back(t.second);
    }
    return lines;
  }
  void ClearTraces() {
    std::lock_guard<std::mutex> lock(tracesMutex_);
    traces_.clear();
  }

  std::string root_;
  std::string dir_;

 private:
  KOVRTCTrace::Sink previousSink_;
  std::mutex tracesMutex_;
  std::vector<std::pair<int, std::string>> traces_;
};

}  // namespace kovprefs_test
