// Which identity may use which name: the known-peers file of the storage directory (its
// format in KOVP2PKnownPeersFile.h), mode 0600, replaced atomically on every change.
//
// A pin counts once it is on disk. A new pin holds in memory at once (a second identity
// claiming the name meanwhile is refused), and a writer thread of this object rewrites the
// file (temporary file, flush, rename, directory flush), so that the network thread that
// pins never waits for the disk; whoever the pin lets in waits for that write (WhenWritten).
// A write that fails forgets the pins it held: they never counted. Flush waits for the
// writer.
//
// Bounds. At most Limits::maxPins names, and at most Limits::maxNewPinsPerMinute new ones in
// any minute: a stranger beyond either is refused (KOVP2PPinVerdict), a known name still
// works. A damaged file (KOVP2PReadKnownPeers finds a problem, or it is larger than
// kMaxFileBytes) is set aside as "<file>.damaged-<n>" with an error trace, and its entries
// read whole before the damage are kept and written into a new file. While a damaged copy of
// the file lies beside it, names it held may be lost, so no stranger is pinned (the verdict
// PinsMayBeLost) until the person removes that copy: a cut file must not let an impostor
// take a name it pinned.
//
// Threading: every method locks; callable from any thread. WhenWritten's callbacks run on
// the writer thread (or on the pinning thread when no thread could be started).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Identity/KOVP2PKnownPeersFile.h"
#include "KOVP2PNetwork_export.h"
#include "KOVResult.h"
#include "Protocol/KOVP2PHandshake.h"

class KOVP2PNETWORK_EXPORT KOVP2PKnownPeers {
 public:
  using Verdict = KOVP2PPinVerdict;
  // A file larger than this is damaged. Room for the most entries a core may keep, each
  // with a name of the most bytes a peer may use, percent-encoded, with comments beside.
  static constexpr uint64_t kMaxFileBytes = 32u * 1024 * 1024;
  struct Limits {
    size_t maxPins = 10000;
    size_t maxNewPinsPerMinute = 60;
  };

  explicit KOVP2PKnownPeers(Limits limits);
  KOVP2PKnownPeers() : KOVP2PKnownPeers(Limits()) {}
  // Writes what is not written yet, then ends the writer thread.
  ~KOVP2PKnownPeers();
  KOVP2PKnownPeers(const KOVP2PKnownPeers&) = delete;
  KOVP2PKnownPeers& operator=(const KOVP2PKnownPeers&) = delete;

  // Reads `path` (after writing what an earlier Load's file still waits for). A missing
  // file is an empty list (written at the first pin). A damaged one is set aside (see
  // above): S_OK, with an error trace naming both files; when it cannot be moved aside, its
  // entries are used all the same, it is never written over, and no pin is written (E_FAIL
  // from Flush). E_FAIL, with an error trace, when the file cannot be read (or may be read
  // by others): nothing is kept and the file is left as it is, also by later pins.
  HRESULT Load(const std::string& path);

  // Decides whether `name` (UTF-8) may be used by `fingerprint` (KOVP2PJudgePin with this
  // object's room), and pins it on first contact; the file is then rewritten soon.
  Verdict Check(const std::string& name, const std::string& fingerprint, bool strict);
  // Pins `name` (UTF-8) to `fingerprint` (64 lower-case hex digits) whatever was pinned for
  // it before, and whatever the room: the person's own decision (kovrtc-host's trust). The
  // file is rewritten as for a first contact. False, nothing changed, for a fingerprint of
  // another form.
  bool Trust(const std::string& name, const std::string& fingerprint);
  // The facts Check decides by, for a caller that judges more than the pin: the
  // fingerprint pinned for `name` (empty when none) and the room for a new pin.
  std::string PinnedFingerprint(const std::string& name) const;
  KOVP2PPinRoom Room() const;

  // Whether the pin of `name` is on disk. Already: it is (it was read from the file, or
  // written since). Later: its write is under way; `done` is called once, on the writer
  // thread, with true when written, false when the write failed (the pin is then
  // forgotten). Never: no pin is held for `name` (never made, or forgotten).
  enum class Written { Already, Later, Never };
  Written WhenWritten(const std::string& name, std::function<void(bool written)> done);
  // Waits until every pin made so far is written or forgotten, and whoever waited for them
  // was told. S_OK, or E_FAIL when the last write failed.
  HRESULT Flush();

  // How many names are pinned.
  size_t Size() const;

 private:
  struct Wait {
    uint64_t version;
    std::function<void(bool)> done;
  };
  // Caller holds mutex_.
  const KOVP2PKnownPeersLine* FindLocked(const std::string& name) const;
  // Sets the pin (in place of the name's earlier one) and has it written: true when the
  // writer thread is to be woken, false when it was written here and now.
  bool PinLocked(const std::string& name, const std::string& fingerprint);
  size_t EntriesLocked() const;
  KOVP2PPinRoom RoomLocked() const;
  void WaitWrittenLocked(std::unique_lock<std::mutex>& lock);
  // Records that the write of every pin up to `version` succeeded or failed, and hands the
  // waits it ends to the caller, which calls them once it no longer holds the lock.
  std::vector<Wait> WrittenLocked(uint64_t version, bool failed);
  // Sets the damaged file at `path` aside, keeping `salvaged` (`why` for the trace).
  void SetAsideLocked(const std::string& path, const KOVP2PKnownPeersText& salvaged,
                      const std::string& why);
  void WriteLoop();

  const Limits limits_;
  mutable std::mutex mutex_;
  std::string path_;                           // empty: the file is not to be written
  std::vector<KOVP2PKnownPeersLine> lines_;    // entries and comments, in the file's order
  std::map<std::string, uint64_t> unwritten_;  // name -> the pin not on disk yet (version_)
  bool pinsMayBeLost_ = false;
  mutable std::deque<std::chrono::steady_clock::time_point> recentPins_;
  std::vector<Wait> waits_;
  std::condition_variable changed_;  // a pin waits to be written, or the writer must end
  std::condition_variable written_;
  uint64_t version_ = 0;  // counts pins
  uint64_t writtenVersion_ = 0;
  bool lastWriteFailed_ = false;
  bool callingBack_ = false;  // the writer calls the waits of its last write
  bool ending_ = false;
  std::thread writer_;  // started by the first pin
};
