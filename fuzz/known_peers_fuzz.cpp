// The known-peers file's reader on arbitrary bytes, as a damaged disk, a cut copy or a hand
// edit may leave the file. What must hold: a file is whole or says what is wrong (in
// printable ASCII, on a line within the file); every line kept, also of a damaged file, is
// a comment or an entry of a 64-digit lower-case fingerprint and a name that encodes back to
// its text, and no name twice; and what is kept, written again, reads back whole as the same
// lines.
#include <cstdint>
#include <string>

#include "Identity/KOVP2PKnownPeersFile.h"
#include "KOVText.h"

namespace {

bool IsPrintableAscii(const char* text) {
  for (; *text; ++text) {
    if (*text < 0x20 || *text > 0x7E) return false;
  }
  return true;
}

bool Same(const KOVP2PKnownPeersText& a, const KOVP2PKnownPeersText& b) {
  if (a.lines.size() != b.lines.size()) return false;
  for (size_t i = 0; i < a.lines.size(); ++i) {
    const KOVP2PKnownPeersLine& x = a.lines[i];
    const KOVP2PKnownPeersLine& y = b.lines[i];
    if (x.text != y.text || x.isEntry != y.isEntry || x.fingerprint != y.fingerprint ||
        x.name != y.name) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const KOVP2PKnownPeersText text = KOVP2PReadKnownPeers(content);
  if (text.problem) {
    if (!IsPrintableAscii(text.problem) || text.problemLine < 0) __builtin_trap();
  } else if (text.version != 1 && text.version != 2) {
    __builtin_trap();
  }
  for (const KOVP2PKnownPeersLine& line : text.lines) {
    if (line.text.find('\n') != std::string::npos) __builtin_trap();
    if (!line.isEntry) {
      if (!line.text.empty() && line.text[0] != '#') __builtin_trap();
      continue;
    }
    if (line.fingerprint.size() != 64 || !KOVIsHex(line.fingerprint, KOVHexCase::Lower) ||
        KOVP2PKnownPeersEntry(line.name, line.fingerprint).text != line.text) {
      __builtin_trap();
    }
  }
  const KOVP2PKnownPeersText again = KOVP2PReadKnownPeers(KOVP2PWriteKnownPeers(text.lines));
  // Format 2 is whole also without an entry, and a repeated name was never kept.
  if (again.problem || again.version != 2 || !Same(again, text)) __builtin_trap();
  return 0;
}
