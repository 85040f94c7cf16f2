// Which identity may use which name: the known-peers file of the storage directory.
//
// Format (UTF-8 text, one entry a line, mode 0600, replaced atomically on every change):
//   kovrtc-known-peers 1
//   <64 lower-case hex digits of a SHA-256 fingerprint> <name, percent-encoded>
// The name keeps the bytes [A-Za-z0-9._~-] and writes every other byte as %XX (upper-case
// hex), so any name, with spaces, control characters or none at all, fits on one line and
// reads back exactly. Lines that are empty or start with '#' are comments and are kept as
// they are when the file is rewritten. Each name appears at most once.
//
// A new pin holds at once; the file is rewritten by a writer thread of this object, so that
// the network thread that pins never waits for the disk (a slow flush would silence every
// connection meanwhile). Flush waits for the writer.
//
// Threading: every method locks; callable from any thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KOVP2PNetwork_export.h"
#include "KOVResult.h"
#include "Protocol/KOVP2PHandshake.h"

class KOVP2PNETWORK_EXPORT KOVP2PKnownPeers {
 public:
  // Known, Pinned (first contact: pinned now, the file written soon), Mismatch, NotListed
  // (strict): the rule of KOVP2PJudgePin.
  using Verdict = KOVP2PPinVerdict;

  KOVP2PKnownPeers() = default;
  // Writes what is not written yet, then ends the writer thread.
  ~KOVP2PKnownPeers();
  KOVP2PKnownPeers(const KOVP2PKnownPeers&) = delete;
  KOVP2PKnownPeers& operator=(const KOVP2PKnownPeers&) = delete;

  // Reads `path` (after writing what an earlier Load's file still waits for). A missing file
  // is an empty list (written on the first pin). S_OK, or
  // E_FAIL with an error trace naming the file and line when it cannot be read or is not in
  // the format above: nothing is kept and the file is left as it is, also by later pins,
  // which then hold in memory only (Flush answers E_FAIL).
  HRESULT Load(const std::string& path);

  // Decides whether `name` (UTF-8) may be used by `fingerprint`; pins it on first contact
  // unless `strict`, and has the file rewritten (temporary file, flush, rename, directory
  // flush). A failed write is traced at severity 3; the pin still holds in memory.
  Verdict Check(const std::string& name, const std::string& fingerprint, bool strict);
  // Pins `name` (UTF-8) to `fingerprint` (64 lower-case hex digits) whatever was pinned for
  // it before: the person's own decision (kovrtc-host's trust). The file is rewritten as for
  // a first contact. False, nothing changed, for a fingerprint of another form.
  bool Trust(const std::string& name, const std::string& fingerprint);
  // Waits until every pin made so far is in the file. S_OK, or E_FAIL when the last write
  // failed.
  HRESULT Flush();

  // The fingerprint pinned for `name`, or empty.
  std::string PinnedFingerprint(const std::string& name) const;
  // How many names are pinned.
  size_t Size() const;

  // The percent-encoded form of a name used in the file, and back. Decode is false for a
  // text that is not such a form.
  static std::string EncodeName(const std::string& name);
  static bool DecodeName(const std::string& encoded, std::string& name);
  // The file's name in the storage directory of `userName` (UTF-8), beside that user's
  // identity file: "known-peers-" + KOVP2PIdentity::NameDigest(userName) + ".txt".
  static std::string FileNameFor(const std::string& userName);

 private:
  struct Line {
    std::string text;  // the line as it stands in the file
    bool isEntry = false;
    std::string fingerprint;
    std::string name;
  };
  std::string Render() const;                               // caller holds mutex_
  // Sets the pin and has the file written. Caller holds mutex_.
  void PinLocked(const std::string& name, const std::string& fingerprint);
  std::string PinnedLocked(const std::string& name) const;  // caller holds mutex_
  void WaitWrittenLocked(std::unique_lock<std::mutex>& lock);
  void WriteLoop();

  mutable std::mutex mutex_;
  std::string path_;
  std::vector<Line> lines_;
  std::condition_variable changed_;  // a pin waits to be written, or the writer must end
  std::condition_variable written_;
  uint64_t version_ = 0;  // counts pins
  uint64_t writtenVersion_ = 0;
  bool lastWriteFailed_ = false;
  bool ending_ = false;
  std::thread writer_;  // started by the first pin
};
