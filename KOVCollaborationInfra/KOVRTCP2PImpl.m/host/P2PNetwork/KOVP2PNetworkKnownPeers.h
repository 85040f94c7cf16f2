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
// Threading: every method locks; callable from any thread.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "KOVP2PNetwork_export.h"
#include "KOVResult.h"

class KOVP2PNETWORK_EXPORT KOVP2PKnownPeers {
 public:
  enum class Verdict {
    Known,      // the name is pinned to this fingerprint
    Pinned,     // first contact: the name is now pinned to this fingerprint (file written)
    Mismatch,   // the name is pinned to another fingerprint: refuse
    NotListed,  // strict: the name is not in the file: refuse
    Failed,     // first contact, but the file could not be written: refuse (traced)
  };

  // Reads `path`. A missing file is an empty list (written on the first pin). S_OK, or
  // E_FAIL with an error trace naming the file and line when it cannot be read or is not in
  // the format above: nothing is kept and the file is left as it is.
  HRESULT Load(const std::string& path);

  // Decides whether `name` (UTF-8) may be used by `fingerprint`; pins it on first contact
  // unless `strict`.
  Verdict Check(const std::string& name, const std::string& fingerprint, bool strict);

  // The fingerprint pinned for `name`, or empty.
  std::string PinnedFingerprint(const std::string& name) const;
  // How many names are pinned.
  size_t Size() const;

  // The percent-encoded form of a name used in the file, and back. Decode is false for a
  // text that is not such a form.
  static std::string EncodeName(const std::string& name);
  static bool DecodeName(const std::string& encoded, std::string& name);

 private:
  struct Line {
    std::string text;  // the line as it stands in the file
    bool isEntry = false;
    std::string fingerprint;
    std::string name;
  };
  std::string Render() const;

  mutable std::mutex mutex_;
  std::string path_;
  std::vector<Line> lines_;
};
