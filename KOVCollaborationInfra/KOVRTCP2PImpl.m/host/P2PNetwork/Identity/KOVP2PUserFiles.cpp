/*
 * Derives a user's file names from the user name alone, and moves a file still under its earlier
 * name to the present one. The names combine a readable form with a digest of the untouched name,
 * so they come out the same at each start. The move yields the path to use, whichever name the
 * file ended up under.
 */
#include "Identity/KOVP2PUserFiles.h"

#include "KOVPreferenceStoredFile.h"
#include "KOVRTCTrace.h"
#include "KOVText.h"
#include "Protocol/KOVP2PPeerName.h"
#include "Transport/KOVP2PNetworkCertificate.h"

namespace {

// Bounds the file names: the longest is 12 + 48 + 1 + 16 + 4 = 81 bytes, for known peers.
constexpr size_t kNameBytes = 48;

bool IsKeptAscii(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::string ReadableForm(const std::string& name) {
  std::string out;
  char32_t c = 0;
  for (size_t at = 0, length = 0; at < name.size(); at += length) {
    const bool whole = KOVUtf8DecodeOne(name.data() + at, name.size() - at, &c, &length);
    if (!whole) {
      // Overrides the decoder's length so the loop moves on by one byte: "a\xFFb" gives "a_b".
      length = 1;  // each byte that is not UTF-8 on its own
      out += '_';
    } else if (c < 0x80) {
      out += IsKeptAscii(static_cast<char>(c)) ? static_cast<char>(c) : '_';
    } else if (KOVP2PIsRefusedInName(c) || KOVP2PIsBlank(c)) {
      out += '_';
    } else {
      out.append(name, at, length);
    }
  }
  // Cut after replacement, so the limit applies to the bytes that reach the file name.
  return KOVCutUtf8(out, kNameBytes);
}

}  // namespace

KOVP2PUserFiles KOVP2PUserFilesOf(const std::string& userName) {
  const std::string digest =
      KOVP2PSha256Hex(reinterpret_cast<const unsigned char*>(userName.data()), userName.size());
  // "a b" and "a_b" share the readable form "a_b"; the digest of the raw name keeps them apart.
  const std::string readable = ReadableForm(userName) + "-" + digest.substr(0, 16);
  const std::string earlier = digest.substr(0, 32);
  return {"identity-" + readable + ".pem", "known-peers-" + readable + ".txt",
          "identity-" + earlier + ".pem", "known-peers-" + earlier + ".txt"};
}

std::string KOVP2PMoveToCurrentName(const std::string& directory, const std::string& earlierName,
                                    const std::string& fileName, int64_t temporaryAgeSeconds) {
  KOVPreferenceStoredFile(directory, earlierName).RemoveStaleTemporaries(temporaryAgeSeconds);
  KOVPreferenceFileSystem* fs = KOVPreferenceStoredFile::FileSystem();
  const std::string path = directory + "/" + fileName;
  const std::string earlier = directory + "/" + earlierName;
  // Also the way out for a new user: neither file exists, and the new path is where one is to be
  // created.
  if (!fs->Exists(earlier)) return path;
  if (fs->Exists(path)) {
    KOVRTCTrace::Trace(1, 2,
                       "KOVP2PNetwork: using %s; %s, its name in earlier versions, is left as "
                       "it is",
                       path.c_str(), earlier.c_str());
    return path;
  }
  // Another process starting at once may have moved it a moment ago.
  if (FAILED(fs->RenameNoReplace(earlier, path))) return fs->Exists(earlier) ? earlier : path;
  fs->FlushDirectory(directory);  // best effort: the file is whole under either name
  KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: renamed %s to %s", earlier.c_str(), path.c_str());
  return path;
}
