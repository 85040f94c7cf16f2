#include "Identity/KOVP2PNetworkKnownPeers.h"

#include <algorithm>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "KOVPreferenceStoredFile.h"
#include "KOVRTCTrace.h"
#include "KOVSysPreferenceRepository.h"
#include "KOVText.h"

namespace {
const char kHeader[] = "kovrtc-known-peers 1";
constexpr size_t kMaxFileBytes = 16u * 1024 * 1024;

bool IsKept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '~' || c == '-';
}

// Replaces the file at `path` with `content`; false, traced, when that fails or there is no
// file to replace (its Load failed).
bool Save(const std::string& path, const std::string& content) {
  if (path.empty()) {
    KOVRTCTrace::Trace(1, 3,
                       "KOVP2PNetwork: a new pin is kept in memory only: the known-peers file "
                       "could not be read, so it is not written over");
    return false;
  }
  const char* failed = KOVPreferenceStoredFile(path).Write(content, true);
  if (failed) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: known-peers file %s: saving failed at %s",
                       path.c_str(), failed);
  }
  return !failed;
}

bool IsFingerprint(const std::string& text) {
  return text.size() == 64 && KOVIsHex(text, KOVHexCase::Lower);
}
}  // namespace

std::string KOVP2PKnownPeers::FileNameFor(const std::string& userName) {
  return "known-peers-" + KOVP2PIdentity::NameDigest(userName) + ".txt";
}

std::string KOVP2PKnownPeers::EncodeName(const std::string& name) {
  return KOVPercentEncode(name, IsKept);
}

bool KOVP2PKnownPeers::DecodeName(const std::string& encoded, std::string& name) {
  return KOVPercentDecode(encoded, IsKept, name);
}

KOVP2PKnownPeers::~KOVP2PKnownPeers() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitWrittenLocked(lock);
    ending_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void KOVP2PKnownPeers::WaitWrittenLocked(std::unique_lock<std::mutex>& lock) {
  if (!writer_.joinable()) return;
  written_.wait(lock, [this] { return writtenVersion_ == version_; });
}

HRESULT KOVP2PKnownPeers::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitWrittenLocked(lock);
  return lastWriteFailed_ ? E_FAIL : S_OK;
}

void KOVP2PKnownPeers::WriteLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return ending_ || writtenVersion_ != version_; });
    if (writtenVersion_ == version_) return;  // ending, nothing left to write
    const uint64_t version = version_;
    const std::string path = path_;
    const std::string content = Render();
    lock.unlock();
    const bool failed = !Save(path, content);
    lock.lock();
    writtenVersion_ = version;
    lastWriteFailed_ = failed;
    written_.notify_all();
  }
}

HRESULT KOVP2PKnownPeers::Load(const std::string& path) {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitWrittenLocked(lock);
  lines_.clear();
  // Set once the file is read (or found missing): a file that could not be read is never
  // written over.
  path_.clear();
  std::string content;
  const KOVPreferenceStoredFile file(path);
  // As for the buddy lists: what a save cut short by a crash left is removed once its
  // writer is gone.
  file.RemoveStaleTemporaries(KOVSysPreferenceRepository::kStaleTemporarySeconds);
  const HRESULT read = file.Read(kMaxFileBytes, true, &content);
  if (read == KOV_E_FILE_NOT_FOUND) {
    path_ = path;
    return S_OK;
  }
  if (read == KOV_E_FILE_TOO_LARGE) {
    KOVRTCTrace::Trace(1, 3,
                       "KOVP2PNetwork: known-peers file %s is larger than %zu bytes; not used",
                       path.c_str(), kMaxFileBytes);
    return E_FAIL;
  }
  if (FAILED(read)) return E_FAIL;  // the file layer traced why

  std::vector<Line> lines;
  size_t start = 0;
  int number = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    Line line;
    line.text = content.substr(start, end - start);
    start = end + 1;
    ++number;
    const char* problem = nullptr;
    if (number == 1) {
      if (line.text != kHeader) problem = "does not start with \"kovrtc-known-peers 1\"";
    } else if (!line.text.empty() && line.text[0] != '#') {
      size_t space = line.text.find(' ');
      line.isEntry = true;
      line.fingerprint = line.text.substr(0, space);
      if (space == std::string::npos || !IsFingerprint(line.fingerprint)) {
        problem = "has no fingerprint of 64 lower-case hex digits";
      } else if (!DecodeName(line.text.substr(space + 1), line.name)) {
        problem = "has a name that is not percent-encoded";
      } else {
        for (const Line& earlier : lines) {
          if (earlier.isEntry && earlier.name == line.name) problem = "repeats a name";
        }
      }
    }
    if (problem) {
      KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: known-peers file %s line %d %s; not used",
                         path.c_str(), number, problem);
      return E_FAIL;
    }
    lines.push_back(std::move(line));
  }
  lines_.swap(lines);
  path_ = path;
  return S_OK;
}

std::string KOVP2PKnownPeers::Render() const {
  std::string out;
  if (lines_.empty()) out = std::string(kHeader) + "\n";
  for (const Line& line : lines_) out += line.text + "\n";
  return out;
}

KOVP2PKnownPeers::Verdict KOVP2PKnownPeers::Check(const std::string& name,
                                                  const std::string& fingerprint, bool strict) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Verdict verdict = KOVP2PJudgePin(PinnedLocked(name), fingerprint, strict);
  if (verdict == Verdict::Pinned) PinLocked(name, fingerprint);
  return verdict;
}

bool KOVP2PKnownPeers::Trust(const std::string& name, const std::string& fingerprint) {
  if (!IsFingerprint(fingerprint)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (PinnedLocked(name) != fingerprint) PinLocked(name, fingerprint);
  return true;
}

void KOVP2PKnownPeers::PinLocked(const std::string& name, const std::string& fingerprint) {
  if (lines_.empty()) lines_.push_back({kHeader, false, "", ""});
  Line entry;
  entry.text = fingerprint + " " + EncodeName(name);
  entry.isEntry = true;
  entry.fingerprint = fingerprint;
  entry.name = name;
  auto held = std::find_if(lines_.begin(), lines_.end(),
                           [&](const Line& line) { return line.isEntry && line.name == name; });
  if (held == lines_.end()) {
    lines_.push_back(entry);
  } else {
    *held = entry;  // in its place, the comments around it kept
  }
  ++version_;
  if (!writer_.joinable()) {
    try {
      writer_ = std::thread([this] { WriteLoop(); });
    } catch (const std::exception&) {
      // No thread to spare: write here and now.
      lastWriteFailed_ = !Save(path_, Render());
      writtenVersion_ = version_;
      return;
    }
  }
  changed_.notify_one();
}

std::string KOVP2PKnownPeers::PinnedFingerprint(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return PinnedLocked(name);
}

std::string KOVP2PKnownPeers::PinnedLocked(const std::string& name) const {
  for (const Line& line : lines_) {
    if (line.isEntry && line.name == name) return line.fingerprint;
  }
  return std::string();
}

size_t KOVP2PKnownPeers::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const Line& line : lines_) count += line.isEntry ? 1 : 0;
  return count;
}
