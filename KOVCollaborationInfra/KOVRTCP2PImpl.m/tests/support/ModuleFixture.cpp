/*
 * Gives each test its own temporary storage directory and resets the process-wide stores and local
 * peer on both sides of it. The helpers create clients through the exported functions and read
 * stored preferences back directly, without going through a client.
 */
#include "ModuleFixture.h"

#include <cstdlib>
#include <filesystem>

#include "KOVIP2PPeer.h"
#include "KOVRTCGroupImpl.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PExports.h"
#include "KOVRTCStreamer.h"
#include "KOVSysPreferenceRepository.h"

void ModuleTest::SetUp() {
  // mkdtemp replaces the X characters in place, so this must be a writable array; afterwards it
  // holds the real directory name.
  char pattern[] = "/tmp/kovrtc-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  storageDir = pattern;
  KOVSysPreferenceRepository::SetStorageDirectory(storageDir);
  KOVSysPreferenceRepository::ResetForTesting();
  KOVRTCP2PDirectory::ResetForTesting();
  KOVIP2PPeerFactory::SetLocalPeer(nullptr);
}

void ModuleTest::TearDown() {
  // The peer and the in-memory stores are dropped before the directory they relate to is deleted.
  KOVIP2PPeerFactory::SetLocalPeer(nullptr);
  KOVRTCP2PDirectory::ResetForTesting();
  KOVSysPreferenceRepository::ResetForTesting();
  std::error_code ignored;
  // With an error code remove_all does not throw on a file system error, so a failed cleanup does
  // not fail the test.
  std::filesystem::remove_all(storageDir, ignored);
}

KOVRTCClientP2PImpl* ModuleTest::NewClient(int sessionId) {
  return static_cast<KOVRTCClientP2PImpl*>(fctKOVSysTSCreateKOVRTCClientP2PImpl(&sessionId));
}

KOVIRTCClientEx* ModuleTest::NewAdapter(KOVRTCClientP2PImpl* client) {
  return KOVSysTSCreateKOVIRTCClientExKOVRTCClientP2PImpl(client);
}

std::vector<GroupSnapshot> ModuleTest::StoredGroupsOnDisk(const std::string& userName) {
  KOVSysPreferenceRepository::ResetForTesting();
  auto* repository =
      KOVSysPreferenceRepository::GetPreferenceRepository(("KOVP2PBuddyList_" + userName).c_str());
  std::vector<GroupSnapshot> result;
  int size = 0;
  // The byte count is stored under its own key. When it is missing or not positive the result is
  // empty and the group bytes are not read.
  if (repository->ReadPreference("P2PListOfGroupSize", &size, 1) < 0 || size <= 0) return result;
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  EXPECT_EQ(repository->ReadPreference("P2PListOfGroup", bytes.data(), size), size);
  KOVThrStreamer streamer;
  EXPECT_GE(streamer.BeginUnstream(bytes.data(), size), 0);
  KOVListPtrKOVIRTCGroup groups;
  EXPECT_GE(KOVRTCStreamer::UnstreamListOfGroups(groups, streamer), 0);
  streamer.EndUnstream();
  for (int i = 1; i <= groups.Size(); ++i) {
    result.push_back(SnapshotOf(groups[i]));
    // The snapshot is taken first, because this gives up the reference that came with the
    // unstreamed group.
    groups[i]->Release();
  }
  return result;
}

std::pair<int, std::vector<unsigned char>> ModuleTest::StoredDescription(
    const std::string& userName, const std::string& statusName) {
  auto* repository =
      KOVSysPreferenceRepository::GetPreferenceRepository(("KOVP2PBuddyList_" + userName).c_str());
  int size = -1;
  if (repository->ReadPreference((statusName + "Size").c_str(), &size, 1) < 0) return {-1, {}};
  // The recorded size and the real byte count are read separately, so a test can notice when they
  // differ.
  int stored = repository->GetPreferenceSize(statusName.c_str());
  std::vector<unsigned char> bytes(stored > 0 ? static_cast<size_t>(stored) : 0);
  if (stored > 0) repository->ReadPreference(statusName.c_str(), bytes.data(), stored);
  return {size, bytes};
}

int ModuleTest::StoredFileCount() const {
  int n = 0;
  // Looks at the top level only and counts every entry there, subdirectories included.
  for (const auto& entry : std::filesystem::directory_iterator(storageDir)) {
    (void)entry;
    ++n;
  }
  return n;
}

KOVListValKOVUnicodeString Names(std::initializer_list<const char*> names) {
  KOVListValKOVUnicodeString list;
  for (const char* n : names) list.Append(KOVUnicodeString(n));
  return list;
}
