// The fixture of the buddy-list and query tests: one client (session kSession) over a fresh
// buddy list of the local user "me" that holds only the default group "~", helpers to arrange
// groups and users and to read what is held in memory and saved on disk, and a check at the
// end of every test that each user and group object made during it was given back.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "KOVRTCP2PDirectory.h"
#include "ModuleFixture.h"

class BuddyListTest : public ModuleTest {
 protected:
  static constexpr int kSession = 41;

  void SetUp() override;
  void TearDown() override;

  // Gives the client a fake local peer named `name` (null: a peer without a name) as a host
  // does: installed as the local peer for a Login, its calls forgotten afterwards. The client
  // owns that reference and releases it when destroyed; the pointer stays valid until then.
  FakePeer* GivePeer(const char* name = "me");

  // Adds a private group through the client (identifier defaults to the name) and returns the
  // last stored group (borrowed from the store).
  KOVIRTCGroup* AddGroup(const char* name, const char* id = nullptr);
  // The first stored group with identifier `id`, borrowed; null when none.
  KOVIRTCGroup* StoredGroup(const char* id) const;
  // Puts users made from `names` straight into `group`: no event, no save.
  static void PutMembers(KOVIRTCGroup* group, std::initializer_list<const char*> names);
  // Member identifiers of `group`, in order.
  static std::vector<std::string> MemberIds(const KOVIRTCGroup* group);
  // The first member of `group` with identifier `id`, borrowed from the group; null if none.
  static KOVIRTCUser* Member(const KOVIRTCGroup* group, const char* id);

  // A user or group object of the test's own (as a caller would hold one), made by the
  // directory's factories; the fixture releases it at the end of the test.
  KOVIRTCUser* NewUser(const char* name);
  KOVIRTCGroup* NewGroup(const char* name);

  // Ends the arrangement of a test: forgets the events and traces so far, deletes the saved
  // files and the repository objects, so that FileWritten() tells whether a save happened
  // since, and fileAtEvent whether it came before or after each later event.
  void Arranged();
  bool FileWritten() const { return StoredFileCount() > 0; }

  // Every group in order as "id:name[userId/displayName ...]", in memory and as saved on disk.
  std::string MemoryState() const;
  std::string DiskState();

  KOVRTCClientP2PImpl* client = nullptr;
  KOVRTCP2PDirectory* store = nullptr;
  // For each event dispatched since SetUp: whether a saved file existed at that moment.
  std::vector<bool> fileAtEvent;

 private:
  int usersAtStart_ = 0;
  int groupsAtStart_ = 0;
  int subscription_ = 0;
  std::vector<IUnknown*> owned_;
};

// The shape Describe() gives to a list of group snapshots.
std::string Describe(const std::vector<GroupSnapshot>& groups);
