/*
 * Converts known-peers text to a list of lines and back, wholly in memory. Reading walks the text
 * line by line and stops at the first damage, returning what it gathered until then together with
 * the reason. Writing puts out format 2 whatever format was read, and its end line carries the
 * entry count that a later read checks. Names are encoded and decoded with the same set of kept
 * bytes, so both directions must keep using it.
 */
#include "Identity/KOVP2PKnownPeersFile.h"

#include <unordered_set>

#include "KOVText.h"

namespace {

const char kHeaderOne[] = "kovrtc-known-peers 1";
const char kHeaderTwo[] = "kovrtc-known-peers 2";
const char kEndWord[] = "end ";

bool IsKept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '~' || c == '-';
}

bool IsFingerprint(const std::string& text) {
  return text.size() == 64 && KOVIsHex(text, KOVHexCase::Lower);
}

// The count of an end line "end <decimal>", or false.
bool ReadEnd(const std::string& text, size_t& count) {
  // The caller has already matched the prefix "end ", so this subtraction cannot wrap. For "end
  // 12" it gives 6 - 4 = 2 digits, and count goes 1, then 12. The limit of nine digits keeps count
  // from overflowing even a 32-bit size_t.
  const size_t digits = text.size() - (sizeof kEndWord - 1);
  if (digits == 0 || digits > 9) return false;
  count = 0;
  for (size_t at = sizeof kEndWord - 1; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    count = count * 10 + static_cast<size_t>(text[at] - '0');
  }
  return true;
}

}  // namespace

std::string KOVP2PEncodeKnownName(const std::string& name) {
  return KOVPercentEncode(name, IsKept);
}

bool KOVP2PDecodeKnownName(const std::string& encoded, std::string& name) {
  return KOVPercentDecode(encoded, IsKept, name);
}

KOVP2PKnownPeersLine KOVP2PKnownPeersEntry(const std::string& name,
                                           const std::string& fingerprint) {
  return {fingerprint + " " + KOVP2PEncodeKnownName(name), true, fingerprint, name};
}

KOVP2PKnownPeersText KOVP2PReadKnownPeers(const std::string& content) {
  KOVP2PKnownPeersText out;
  // Returns a copy of what has been read so far, so the lines before the damage reach the caller.
  const auto damaged = [&out](const char* why, int line) {
    out.problem = why;
    out.problemLine = line;
    return out;
  };
  if (content.empty()) return damaged("is empty", 0);
  std::unordered_set<std::string> names;
  size_t start = 0;
  int number = 0;
  bool ended = false;
  while (start < content.size()) {
    const size_t end = content.find('\n', start);
    // number counts finished lines only, hence the + 1 for the unfinished one.
    if (end == std::string::npos) return damaged("is cut inside its last line", number + 1);
    KOVP2PKnownPeersLine line;
    line.text = content.substr(start, end - start);
    start = end + 1;
    ++number;
    if (number == 1) {
      out.version = line.text == kHeaderOne ? 1 : line.text == kHeaderTwo ? 2 : 0;
      if (out.version == 0) return damaged("does not start with a known-peers header", 1);
      continue;
    }
    if (ended) return damaged("goes on after its end line", number);
    // In format 1 such a line is not special: it falls through to the entry check and is refused,
    // since "end" is no fingerprint.
    if (out.version == 2 && line.text.compare(0, sizeof kEndWord - 1, kEndWord) == 0) {
      size_t count = 0;
      if (!ReadEnd(line.text, count)) return damaged("has an end line without a count", number);
      // Repeated names are refused below, so the size of the set equals the number of entries.
      if (count != names.size()) {
        return damaged("holds another number of entries than its end line says", number);
      }
      ended = true;
      continue;
    }
    if (!line.text.empty() && line.text[0] != '#') {
      const size_t space = line.text.find(' ');
      line.isEntry = true;
      line.fingerprint = line.text.substr(0, space);
      // Without a space, substr took the whole line, so 64 hex digits alone would pass as a
      // fingerprint; testing for npos refuses them.
      if (space == std::string::npos || !IsFingerprint(line.fingerprint)) {
        return damaged("has no fingerprint of 64 lower-case hex digits", number);
      }
      if (!KOVP2PDecodeKnownName(line.text.substr(space + 1), line.name)) {
        return damaged("has a name that is not percent-encoded", number);
      }
      if (!names.insert(line.name).second) return damaged("repeats a name", number);
    }
    out.lines.push_back(std::move(line));
  }
  if (out.version == 2 && !ended) return damaged("has no end line: it was cut short", number);
  if (out.version == 1 && names.empty()) return damaged("holds a header and no entry", number);
  return out;
}

// Only text and isEntry are used, so text must already agree with the other fields. One comment
// and two entries end in "end 2".
std::string KOVP2PWriteKnownPeers(const std::vector<KOVP2PKnownPeersLine>& lines) {
  std::string out = std::string(kHeaderTwo) + "\n";
  size_t entries = 0;
  for (const KOVP2PKnownPeersLine& line : lines) {
    out += line.text + "\n";
    entries += line.isEntry ? 1 : 0;
  }
  return out + kEndWord + std::to_string(entries) + "\n";
}
