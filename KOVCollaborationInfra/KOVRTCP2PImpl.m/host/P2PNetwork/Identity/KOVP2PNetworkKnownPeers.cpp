/*
 * Keeps the list of names and the fingerprints pinned to them in memory and has a background
 * thread write it to disk. Check and Trust change the list through PinLocked, which gives each pin
 * the next version number; WriteLoop saves a snapshot and WrittenLocked settles the pins and waits
 * up to that version. A pin is on disk once its name has left unwritten_ while its line is still
 * in lines_. Load first lets pending writes finish, then replaces the list. Methods ending in
 * Locked expect mutex_ to be held, and the lock is released for the writer thread's disk work and
 * for callbacks.
 */
#include "Identity/KOVP2PNetworkKnownPeers.h"

#include <algorithm>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "KOVPreferenceStoredFile.h"
#include "KOVRTCTrace.h"
#include "KOVSysPreferenceRepository.h"

namespace {
using Clock = std::chrono::steady_clock;

// Replaces the file at `path` with `content`; false, traced, when that fails or there is no
// file to replace (its Load failed).
bool Save(const std::string& path, const std::string& content) {
  // An empty path is how Load marks a file that must stay as it is. Returning false makes
  // WrittenLocked forget the pin, as after a failed write.
  if (path.empty()) {
    KOVRTCTrace::Trace(1, 3,
                       "KOVP2PNetwork: a new pin is not written: the known-peers file could "
                       "not be read or set aside, so it is not written over");
    return false;
  }
  // Write returns null on success, otherwise the name of the step that failed.
  const char* failed = KOVPreferenceStoredFile(path).Write(content, true);
  if (failed) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: known-peers file %s: saving failed at %s",
                       path.c_str(), failed);
  }
  return !failed;
}

// " (line N)" for a problem of one line, "" for one of the whole file.
std::string WhereOf(const KOVP2PKnownPeersText& text) {
  return text.problemLine > 0 ? " (line " + std::to_string(text.problemLine) + ")" : "";
}

// True when a damaged copy of `file` lies in its directory.
bool DamagedCopyLiesBeside(const KOVPreferenceStoredFile& file) {
  std::vector<std::string> names;
  if (FAILED(KOVPreferenceStoredFile::FileSystem()->ListDirectory(file.Directory(), &names))) {
    return false;
  }
  // The file's own name plus the suffix: for "/s/peers" in "/s", substr(2 + 1) gives "peers", so
  // "peers.damaged-1" matches.
  const std::string prefix = file.Path().substr(file.Directory().size() + 1) + ".damaged-";
  for (const std::string& name : names) {
    if (name.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}
}  // namespace

size_t KOVP2PKnownPeers::EntriesLocked() const {
  size_t count = 0;
  for (const KOVP2PKnownPeersLine& line : lines_) count += line.isEntry ? 1 : 0;
  return count;
}

KOVP2PKnownPeers::KOVP2PKnownPeers(Limits limits) : limits_(limits) {}

KOVP2PKnownPeers::~KOVP2PKnownPeers() {
  {
    // Waits first, so that callbacks have run before ending_ is set. The lock's scope must close
    // before the join, because the writer needs mutex_ to wake up and return.
    std::unique_lock<std::mutex> lock(mutex_);
    WaitWrittenLocked(lock);
    ending_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

// Without a writer thread nothing can be pending, since PinLocked then writes before it returns.
// Otherwise this waits for the last write and for its callbacks too. A callback must therefore not
// call Flush or Load: it would wait for itself.
void KOVP2PKnownPeers::WaitWrittenLocked(std::unique_lock<std::mutex>& lock) {
  if (!writer_.joinable()) return;
  written_.wait(lock, [this] { return writtenVersion_ == version_ && !callingBack_; });
}

HRESULT KOVP2PKnownPeers::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitWrittenLocked(lock);
  return lastWriteFailed_ ? E_FAIL : S_OK;
}

std::vector<KOVP2PKnownPeers::Wait> KOVP2PKnownPeers::WrittenLocked(uint64_t version, bool failed) {
  for (auto pin = unwritten_.begin(); pin != unwritten_.end();) {
    // A name pinned again during the write has a higher number and stays. If version 5 is being
    // written and "ann" is pinned again as 6, the end of write 5 leaves her entry and line
    // untouched, even if that write failed.
    if (pin->second > version) {
      ++pin;
      continue;
    }
    // Not in the file, when its write failed: it never counted.
    if (failed) {
      lines_.erase(std::remove_if(lines_.begin(), lines_.end(),
                                  [&](const KOVP2PKnownPeersLine& line) {
                                    return line.isEntry && line.name == pin->first;
                                  }),
                   lines_.end());
    }
    pin = unwritten_.erase(pin);
  }
  writtenVersion_ = version;
  lastWriteFailed_ = failed;
  std::vector<Wait> ended, waiting;
  // A wait ends with the first write that covers its version, so one write may end several. The
  // others keep their order.
  for (Wait& wait : waits_) (wait.version <= version ? ended : waiting).push_back(std::move(wait));
  waits_.swap(waiting);
  // Set while the lock is still held, so Flush cannot see the version as written and return before
  // the callbacks have run.
  callingBack_ = !ended.empty();
  written_.notify_all();
  return ended;
}

void KOVP2PKnownPeers::WriteLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    // The condition is tested before sleeping, so a pin made while the writer was busy is not
    // missed although its notification woke nobody.
    changed_.wait(lock, [this] { return ending_ || writtenVersion_ != version_; });
    if (writtenVersion_ == version_) return;  // ending, nothing left to write
    // Version, path and lines are copied under one lock and so belong together. Pins made during
    // the save raise version_ and share the next write: if 4, 5 and 6 arrive while 3 is being
    // saved, a single write of version 6 covers them.
    const uint64_t version = version_;
    const std::string path = path_;
    const std::string content = KOVP2PWriteKnownPeers(lines_);
    lock.unlock();
    const bool failed = !Save(path, content);
    lock.lock();
    std::vector<Wait> ended = WrittenLocked(version, failed);
    if (ended.empty()) continue;
    lock.unlock();
    // Called without the lock, because a callback may use this object again and std::mutex cannot
    // be locked twice by one thread.
    for (Wait& wait : ended) wait.done(!failed);
    lock.lock();
    callingBack_ = false;
    written_.notify_all();
  }
}

HRESULT KOVP2PKnownPeers::Load(const std::string& path) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Pending pins belong to the earlier path and list, so they must be settled before either is
  // cleared. The lock is then held to the end, so other threads never see a half-loaded list.
  WaitWrittenLocked(lock);
  lines_.clear();
  unwritten_.clear();
  recentPins_.clear();
  // Set once the file is read (or found missing, or set aside): a file that could not be
  // read is never written over.
  path_.clear();
  const KOVPreferenceStoredFile file(path);
  // As for the buddy lists: what a save cut short by a crash left is removed once its
  // writer is gone.
  file.RemoveStaleTemporaries(KOVSysPreferenceRepository::kStaleTemporarySeconds);
  pinsMayBeLost_ = DamagedCopyLiesBeside(file);
  if (pinsMayBeLost_) {
    KOVRTCTrace::Trace(1, 2,
                       "KOVP2PNetwork: a damaged copy of the known-peers file %s lies beside "
                       "it: no new name is pinned while it is there",
                       path.c_str());
  }
  std::string content;
  const HRESULT read = file.Read(kMaxFileBytes, true, &content);
  if (read == KOV_E_FILE_NOT_FOUND) {
    path_ = path;
    return S_OK;
  }
  if (read == KOV_E_FILE_TOO_LARGE) {
    // The content was not read, so there are no entries to save from it, and the list starts
    // empty.
    const KOVP2PKnownPeersText none;
    SetAsideLocked(path, none, "is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    return S_OK;
  }
  // path_ is still empty here: a pin made later fails in Save and is forgotten, and the unreadable
  // file stays as it is.
  if (FAILED(read)) return E_FAIL;  // the file layer traced why

  KOVP2PKnownPeersText text = KOVP2PReadKnownPeers(content);
  if (text.problem) {
    SetAsideLocked(path, text, text.problem + WhereOf(text));
    return S_OK;
  }
  lines_ = std::move(text.lines);
  path_ = path;
  return S_OK;
}

void KOVP2PKnownPeers::SetAsideLocked(const std::string& path, const KOVP2PKnownPeersText& salvaged,
                                      const std::string& why) {
  lines_ = salvaged.lines;
  pinsMayBeLost_ = true;
  const size_t kept = EntriesLocked();
  std::string aside;
  // A non-null result means the move failed. path_ then stays empty, which is what keeps the
  // damaged file from being overwritten.
  if (KOVPreferenceStoredFile(path).SetAside(&aside)) {
    KOVRTCTrace::Trace(1, 3,
                       "KOVP2PNetwork: known-peers file %s is damaged: it %s, and could not be "
                       "moved aside; using the names it held whole (%zu), not writing over it, "
                       "and pinning no new name",
                       path.c_str(), why.c_str(), kept);
    return;
  }
  KOVRTCTrace::Trace(1, 3,
                     "KOVP2PNetwork: known-peers file %s is damaged: it %s; moved aside to %s, "
                     "keeping the names it held whole (%zu); no new name is pinned while that "
                     "copy is there (remove it to pin new names again)",
                     path.c_str(), why.c_str(), aside.c_str(), kept);
  path_ = path;
  // What was read whole is in a whole file again at once, for the next start.
  if (kept > 0) Save(path_, KOVP2PWriteKnownPeers(lines_));
}

KOVP2PPinRoom KOVP2PKnownPeers::RoomLocked() const {
  // Pins are added in time order, so expired ones are at the front and the loop can stop at the
  // first younger one. A pin made at second 0 still counts at second 59 and is dropped at second
  // 60.
  const auto minuteAgo = Clock::now() - std::chrono::minutes(1);
  while (!recentPins_.empty() && recentPins_.front() <= minuteAgo) recentPins_.pop_front();
  KOVP2PPinRoom room;
  room.pins = EntriesLocked();
  room.maxPins = limits_.maxPins;
  room.recentPins = recentPins_.size();
  room.maxRecentPins = limits_.maxNewPinsPerMinute;
  room.pinsMayBeLost = pinsMayBeLost_;
  return room;
}

KOVP2PPinRoom KOVP2PKnownPeers::Room() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return RoomLocked();
}

KOVP2PKnownPeers::Verdict KOVP2PKnownPeers::Check(const std::string& name,
                                                  const std::string& fingerprint, bool strict) {
  {
    // Judging and pinning happen under one lock, so two strangers cannot both take the last place:
    // with 9,999 of 10,000 names pinned, the second one is judged with 10,000.
    std::lock_guard<std::mutex> lock(mutex_);
    const KOVP2PKnownPeersLine* pinned = FindLocked(name);
    const Verdict verdict = KOVP2PJudgePin(pinned ? pinned->fingerprint : std::string(),
                                           fingerprint, strict, RoomLocked());
    if (verdict != Verdict::Pinned) return verdict;
    recentPins_.push_back(Clock::now());
    // False means the write was already done here, so there is no writer to wake. The verdict
    // stays Pinned even if that write failed; WhenWritten then answers Never.
    if (!PinLocked(name, fingerprint)) return verdict;
  }
  changed_.notify_one();
  return Verdict::Pinned;
}

bool KOVP2PKnownPeers::Trust(const std::string& name, const std::string& fingerprint) {
  std::string canonical;
  // Parsing alone would also accept capitals and dashes. Comparing with the canonical form refuses
  // them, so pins can later be compared as plain text.
  if (!KOVP2PParseFingerprint(fingerprint, canonical) || canonical != fingerprint) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const KOVP2PKnownPeersLine* pinned = FindLocked(name);
    if (pinned && pinned->fingerprint == fingerprint) return true;
    // Trust does not add to recentPins_, so the person's own decisions use up none of the places
    // for new names in a minute. True says the pin was taken, not that it is on disk.
    if (!PinLocked(name, fingerprint)) return true;
  }
  changed_.notify_one();
  return true;
}

bool KOVP2PKnownPeers::PinLocked(const std::string& name, const std::string& fingerprint) {
  auto held = std::find_if(lines_.begin(), lines_.end(), [&](const KOVP2PKnownPeersLine& line) {
    return line.isEntry && line.name == name;
  });
  if (held == lines_.end()) {
    lines_.push_back(KOVP2PKnownPeersEntry(name, fingerprint));
  } else {
    *held = KOVP2PKnownPeersEntry(name, fingerprint);  // in its place, among its comments
  }
  // Pinning a name again overwrites its older number, so a write already under way cannot pass the
  // new fingerprint off as saved.
  unwritten_[name] = ++version_;
  if (writer_.joinable()) return true;
  try {
    writer_ = std::thread([this] { WriteLoop(); });
    return true;
  } catch (const std::exception&) {
    // No thread to spare: write here and now. Nobody waits yet: the writer is what
    // WhenWritten's callbacks wait for.
    WrittenLocked(version_, !Save(path_, KOVP2PWriteKnownPeers(lines_)));
    return false;
  }
}

KOVP2PKnownPeers::Written KOVP2PKnownPeers::WhenWritten(const std::string& name,
                                                        std::function<void(bool)> done) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested first, because a pin forgotten after a failed write is missing from unwritten_ too and
  // would otherwise be reported as Already.
  if (!FindLocked(name)) return Written::Never;
  const auto unwritten = unwritten_.find(name);
  if (unwritten == unwritten_.end()) return Written::Already;
  waits_.push_back({unwritten->second, std::move(done)});
  return Written::Later;
}

std::string KOVP2PKnownPeers::PinnedFingerprint(const std::string& name) const {
  // Returns a copy, since the line found may move or vanish once the lock is released.
  std::lock_guard<std::mutex> lock(mutex_);
  const KOVP2PKnownPeersLine* line = FindLocked(name);
  return line ? line->fingerprint : std::string();
}

// Scans from the start and compares names byte for byte, skipping comment lines. The pointer is
// good only until lines_ changes, and only under the lock.
const KOVP2PKnownPeersLine* KOVP2PKnownPeers::FindLocked(const std::string& name) const {
  for (const KOVP2PKnownPeersLine& line : lines_) {
    if (line.isEntry && line.name == name) return &line;
  }
  return nullptr;
}

// Includes pins that are still waiting to be written.
size_t KOVP2PKnownPeers::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return EntriesLocked();
}
