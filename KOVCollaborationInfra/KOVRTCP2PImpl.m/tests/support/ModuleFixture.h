// The common fixture of module tests: a fresh preference directory, an empty directory store,
// no local peer installed, and helpers to create clients and read what is stored.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventRecorder.h"
#include "KOVIRTCClientEx.h"
#include "KOVRTCClientP2PImpl.h"
#include "TraceRecorder.h"

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A client made by the exported creation function; the test releases it.
  static KOVRTCClientP2PImpl* NewClient(int sessionId);
  // The client wrapped in the exported adapter (which holds its own reference on it).
  static KOVIRTCClientEx* NewAdapter(KOVRTCClientP2PImpl* client);

  // The groups stored for `userName`, read back from the file on disk as a new process would
  // (forgets unsaved repository writes of this process).
  std::vector<GroupSnapshot> StoredGroupsOnDisk(const std::string& userName);
  // The description bytes stored in this process's repository object (saved or not) under
  // status name `statusName`: the size value and the bytes; size -1 when absent.
  std::pair<int, std::vector<unsigned char>> StoredDescription(const std::string& userName,
                                                               const std::string& statusName);
  // Number of files in the storage directory.
  int StoredFileCount() const;

  std::string storageDir;
  EventRecorder events;
  TraceRecorder traces;
};

KOVListValKOVUnicodeString Names(std::initializer_list<const char*> names);
