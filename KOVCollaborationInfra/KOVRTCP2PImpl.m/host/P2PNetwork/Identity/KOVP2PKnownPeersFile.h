// The text form of the known-peers file, and its reading, with no file in sight: the known
// peers (KOVP2PKnownPeers.h), the tests and the fuzz target drive it directly.
//
// Format 2, written by this version (UTF-8 text, every line ending in a newline):
//   kovrtc-known-peers 2
//   <64 lower-case hex digits of a SHA-256 fingerprint> <name, percent-encoded>
//   ...
//   end <how many entry lines there are, in decimal>
// The name keeps the bytes [A-Za-z0-9._~-] and writes every other byte as %XX (upper-case
// hex), so any name fits on one line and reads back exactly. Lines that are empty or start
// with '#' are comments, kept as they are when the file is rewritten. Each name appears at
// most once. The end line says the file is whole: a file cut anywhere lacks it, or its
// final newline, or has the wrong count.
//
// Format 1, written by earlier versions: the header "kovrtc-known-peers 1" and the lines
// above, without an end line. Still read; whole when it ends with a newline and holds at
// least one entry (it was only ever written with one). Rewritten in format 2 at the next pin.
//
// Anything else is damaged: no header, an empty file, a header alone, a line that is neither
// an entry nor a comment, a name twice, a file cut inside a line or before its end line.
#pragma once
#include <string>
#include <vector>

#include "KOVP2PNetwork_export.h"

// One line of the file other than its header and end line: a comment, or an entry.
struct KOVP2PNETWORK_EXPORT KOVP2PKnownPeersLine {
  std::string text;  // the line as it stands in the file
  bool isEntry = false;
  std::string fingerprint;
  std::string name;
};

struct KOVP2PNETWORK_EXPORT KOVP2PKnownPeersText {
  // The lines in order; for a damaged file, those before the damage (its entries hold: each
  // was written whole).
  std::vector<KOVP2PKnownPeersLine> lines;
  // Null when the file is whole; otherwise what is wrong, in words (ASCII, no file content),
  // and on which line (1 for the first; 0 for the file as a whole).
  const char* problem = nullptr;
  int problemLine = 0;
  int version = 0;  // the format read, 0 when there is no header
};

// Reads the bytes of a known-peers file. Never throws; allocates only for what it reads.
KOVP2PNETWORK_EXPORT KOVP2PKnownPeersText KOVP2PReadKnownPeers(const std::string& content);
// The file (format 2) holding `lines`.
KOVP2PNETWORK_EXPORT std::string KOVP2PWriteKnownPeers(
    const std::vector<KOVP2PKnownPeersLine>& lines);
// An entry line pinning `name` to `fingerprint`.
KOVP2PNETWORK_EXPORT KOVP2PKnownPeersLine KOVP2PKnownPeersEntry(const std::string& name,
                                                                const std::string& fingerprint);

// The percent-encoded form of a name used in the file, and back. Decode is false for a text
// that is not such a form.
KOVP2PNETWORK_EXPORT std::string KOVP2PEncodeKnownName(const std::string& name);
KOVP2PNETWORK_EXPORT bool KOVP2PDecodeKnownName(const std::string& encoded, std::string& name);
