/*
 * Builds the storage the benchmarks start from: throwaway directories, numbered names and a
 * "friends" group of any size. That group either goes through the directory singleton into the
 * stored buddy list, or is serialized straight to bytes in the preference file format. The
 * singletons are process-wide, so state is dropped around each use, and a storage directory must
 * be set before a list is stored.
 */
#include "BenchStorage.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "KOVIP2PPeer.h"
#include "KOVPreferenceFileFormat.h"
#include "KOVPreferenceFileName.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PPersistence.h"
#include "KOVRTCStreamer.h"
#include "KOVSysPreferenceRepository.h"

const char kLocalName[] = "me";
const char kFriendsGroup[] = "friends";

namespace {
// Pads to five digits, so 7 with prefix "buddy" gives "buddy00007"; snprintf cuts anything beyond
// 31 characters.
std::string Numbered(const char* prefix, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%05d", prefix, i);
  return name;
}

std::string RepositoryName() { return std::string("KOVP2PBuddyList_") + kLocalName; }

void ForgetEverything() {
  KOVIP2PPeerFactory::SetLocalPeer(nullptr);
  KOVRTCP2PDirectory::ResetForTesting();
  KOVSysPreferenceRepository::ResetForTesting();
}

// The caller receives the group with the reference MakeGroup handed out; a count of 0 gives an
// empty group.
KOVIRTCGroup* FriendsWithBuddies(int count) {
  KOVIRTCGroup* friends = nullptr;
  KOVRTCP2PDirectory::MakeGroup(Unicode(kFriendsGroup), friends);
  if (!friends) throw std::runtime_error("no group object");
  for (int i = 0; i < count; ++i) {
    KOVIRTCUser* user = nullptr;
    KOVRTCP2PDirectory::MakeUser(Unicode(BuddyName(i)), user);
    if (!user) throw std::runtime_error("no user object");
    friends->AddUser(user);
    user->Release();
  }
  return friends;
}
}  // namespace

std::string BuddyName(int i) { return Numbered("buddy", i); }
std::string PeerName(int i) { return Numbered("peer", i); }
KOVUnicodeString Unicode(const std::string& utf8) { return KOVUnicodeString(utf8.c_str()); }

TemporaryDirectory::TemporaryDirectory() {
  char pattern[] = "/tmp/kovrtc-bench-XXXXXX";
  // mkdtemp replaces the X's in place, so the pattern must be a writable array.
  if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a temporary directory");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

TemporaryStorage::TemporaryStorage() {
  KOVSysPreferenceRepository::SetStorageDirectory(directory_.Path());
  ForgetEverything();
}

TemporaryStorage::~TemporaryStorage() { ForgetEverything(); }

std::string TemporaryStorage::BuddyListFile() const {
  return directory_.Path() + "/" + KOVPreferenceFileName(RepositoryName());
}

void ScratchFile::Write(const std::string& bytes) const {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream failed, so this test catches it too.
  if (!out) throw std::runtime_error("cannot write " + path_);
}

void StoreBuddyList(int count) {
  KOVRTCP2PDirectory* store = KOVRTCP2PDirectory::GetDirectory();
  store->myName = Unicode(kLocalName);
  LoadBuddyList(store);  // the default group "~" comes first, as after a first login
  store->buddyGroups.Append(FriendsWithBuddies(count));
  SaveBuddyList(store);
  // Drops the in-memory copies, so the next user of the singletons starts without them.
  KOVRTCP2PDirectory::ResetForTesting();
  KOVSysPreferenceRepository::ResetForTesting();
}

std::string BuddyListFileBytes(int count) {
  KOVListPtrKOVIRTCGroup groups;
  KOVIRTCGroup* defaultGroup = nullptr;
  KOVRTCP2PDirectory::MakeGroup(Unicode("~"), defaultGroup);
  groups.Append(defaultGroup);
  groups.Append(FriendsWithBuddies(count));
  KOVThrStreamer streamer;
  streamer.BeginStream();
  KOVRTCStreamer::StreamListOfGroups(groups, streamer);
  int size = 0;
  unsigned char* list = streamer.EndStream(&size);
  // The list is indexed from 1 to Size() inclusive.
  for (int i = 1; i <= groups.Size(); ++i) groups[i]->Release();

  KOVPreferenceEntries entries;
  entries["P2PListOfGroupSize"].ints = {size};
  KOVPreferenceValue& bytes = entries["P2PListOfGroup"];
  bytes.kind = KOVPreferenceValue::Kind::kBytes;
  // Copies the streamed bytes, so the buffer can be freed before serializing.
  bytes.bytes.assign(list, list + size);
  std::free(list);
  return KOVPreferenceFileFormat::Serialize(entries);
}
