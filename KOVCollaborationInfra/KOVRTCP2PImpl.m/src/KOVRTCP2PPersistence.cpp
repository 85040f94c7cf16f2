#include "KOVRTCP2PPersistence.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "KOVRTCP2PBuddyGroups.h"
#include "KOVRTCP2PRepositoryName.h"
#include "KOVRTCStreamer.h"
#include "KOVRTCTrace.h"
#include "KOVSysPreferenceRepository.h"

namespace {
const char kGroupListSizeKey[] = "P2PListOfGroupSize";
const char kGroupListKey[] = "P2PListOfGroup";
const char kDefaultGroup[] = "~";

KOVSysPreferenceRepository* OpenRepository(const KOVRTCP2PDirectory* store) {
  return KOVSysPreferenceRepository::GetPreferenceRepository(
      KOVRTCP2PRepositoryName(store->myName).c_str());
}

// True when the byte value under `key` holds at least the `size` bytes its stored size claims.
// A size that is negative or larger than what is stored counts as nothing stored.
bool StoredSizeFits(KOVSysPreferenceRepository* repository, const char* key, int size) {
  const int stored = repository->GetPreferenceSize(key);
  if (size >= 0 && size <= stored) return true;
  KOVRTCTrace::Trace(1, 3, "Stored size %d of %s does not fit the %d bytes stored", size, key,
                     stored);
  return false;
}

// Reads the byte value under `key` whose stored size claims `size` bytes into `out`, made for
// it with one byte more, zero (every other byte is read); false when the size does not fit
// (see above) or no buffer can be had.
bool ReadStoredBytes(KOVSysPreferenceRepository* repository, const char* key, int size,
                     std::unique_ptr<unsigned char[]>& out) {
  if (!StoredSizeFits(repository, key, size)) return false;
  out.reset(new (std::nothrow) unsigned char[static_cast<size_t>(size) + 1]);
  if (!out) return false;
  out[static_cast<size_t>(size)] = 0;
  return repository->ReadPreference(key, out.get(), size) >= 0;
}

// Unstreams the first `size` bytes stored under "P2PListOfGroup" into `loaded`, reading them
// where the repository keeps them. False when they do not fit the size or do not unstream.
bool UnstreamStoredList(KOVSysPreferenceRepository* repository, int size,
                        KOVListPtrKOVIRTCGroup& loaded) {
  if (!StoredSizeFits(repository, kGroupListKey, size)) return false;
  bool unstreamed = false;
  repository->VisitPreference(kGroupListKey, [&](const unsigned char* bytes, int count) {
    KOVThrStreamer streamer;
    if (size <= count && streamer.BeginUnstreamInPlace(bytes, size) >= 0) {
      unstreamed = KOVRTCStreamer::UnstreamListOfGroups(loaded, streamer) >= 0;
      streamer.EndUnstream();
    }
    return S_OK;
  });
  return unstreamed;
}

// Marks the members of the groups at positions 1..upTo absent.
void MarkMembersAbsent(const KOVListPtrKOVIRTCGroup& groups, int upTo) {
  for (int i = 1; i <= upTo; ++i) {
    if (!groups[i]) continue;
    KOVRTCP2PMemberList members(groups[i], kKOVRTCP2PBorrow);
    for (int m = 1; m <= members.Members().Size(); ++m) {
      if (members.Members()[m]) members.Members()[m]->SetStatus(KovRTCUserStatus_Absent);
    }
  }
}
}  // namespace

int SaveBuddyList(KOVRTCP2PDirectory* store) {
  KOVSysPreferenceRepository* repository = OpenRepository(store);
  // About the size of the list saved before, and room to spare for a few more users (the
  // repository keeps that room for the next save).
  const int before = repository->GetPreferenceSize(kGroupListKey);
  const size_t room =
      before > 0 ? static_cast<size_t>(before) + static_cast<size_t>(before) / 32 : 0;
  // Streamed into the room the repository keeps for the list: no fresh buffer to map and
  // fill page by page for every save, no copy. A list that cannot be streamed whole (a group
  // whose members cannot be read, no memory) replaces nothing: the list stored before stays,
  // with its size.
  HRESULT streamed = E_FAIL;
  int size = 0;
  const HRESULT rewritten =
      repository->RewritePreference(kGroupListKey, [&](std::vector<uint8_t>& bytes) {
        KOVThrStreamer streamer;
        if (streamer.BeginStream(bytes) < 0) return false;
        streamer.Reserve(room);
        streamed = KOVRTCStreamer::StreamListOfGroups(store->buddyGroups, streamer);
        streamer.EndStream(&size);
        // A whole list has its header at least; size 0 is also a form too long to count.
        return streamed >= 0 && size > 0;
      });
  if (SUCCEEDED(rewritten)) {
    repository->WritePreference(kGroupListSizeKey, &size, 1);
  } else {
    KOVRTCTrace::Trace(1, 3,
                       "The buddy list cannot be saved whole (0x%08X): the list saved before stays",
                       static_cast<unsigned>(FAILED(streamed) ? streamed : rewritten));
  }
  repository->SaveRepository(nullptr);
  return 0;
}

int SaveStatusTexts(KOVRTCP2PDirectory* store) {
  KOVSysPreferenceRepository* repository = OpenRepository(store);
  for (int i = 1; i <= store->statusCodes.Size(); ++i) {
    KOVUnicodeString name;
    KOVRTCP2PDirectory::StatusName(store->statusCodes[i], name);
    const KOVUnicodeString& text = store->statusTexts[i];
    if (text.GetLengthInChar() == 0) continue;  // an earlier description under the key stays
    // The whole UTF-8 form and its byte count: a count of characters would cut a
    // multi-byte character in two.
    const char* narrow = text.ConvertToChar();
    int length = static_cast<int>(std::strlen(narrow));
    std::vector<unsigned char> bytes(static_cast<size_t>(length) + 1, 0);
    std::memcpy(bytes.data(), narrow, static_cast<size_t>(length));
    int size = length + 1;
    std::string key = name.ConvertToChar();
    repository->WritePreference((key + "Size").c_str(), &size, 1);
    repository->WritePreference(key.c_str(), bytes.data(), size);
  }
  return 0;
}

HRESULT LoadBuddyList(KOVRTCP2PDirectory* store) {
  KOVSysPreferenceRepository* repository = OpenRepository(store);
  KOVListPtrKOVIRTCGroup& groups = store->buddyGroups;
  int size = 0;
  repository->ReadPreference(kGroupListSizeKey, &size, 1);
  KOVListPtrKOVIRTCGroup loaded;
  const bool readable = size == 0 || UnstreamStoredList(repository, size, loaded);
  // A list this version cannot read (another byte form, or bytes that do not decode) is the
  // user's list all the same: it is kept aside before any save can replace it.
  if (!readable) repository->KeepDamagedCopy("a buddy list");
  // A second load (another client of this process) must not append the list again.
  const int heldBefore = groups.Size();
  for (int i = 1; i <= loaded.Size(); ++i) {
    if (FindGroupPosition(groups, loaded[i]->GetId(), heldBefore)) {
      loaded[i]->Release();
    } else {
      groups.Append(loaded[i]);
    }
  }
  // The groups just loaded hold new users, absent already.
  MarkMembersAbsent(groups, heldBefore);
  if (FindGroupPosition(groups, KOVUnicodeString(kDefaultGroup))) return 0;
  KOVIRTCGroup* defaultGroup = nullptr;
  HRESULT hr = KOVRTCP2PDirectory::MakeGroup(KOVUnicodeString(kDefaultGroup), defaultGroup);
  if (hr < 0) return hr;
  groups.Append(defaultGroup);
  return 0;
}

int LoadStatusTexts(KOVRTCP2PDirectory* store) {
  KOVSysPreferenceRepository* repository = OpenRepository(store);
  for (KovRTCUserStatus code = 0; code <= 6; ++code) {
    KOVUnicodeString name;
    KOVRTCP2PDirectory::StatusName(code, name);
    std::string key = name.ConvertToChar();
    int size = 0;
    repository->ReadPreference((key + "Size").c_str(), &size, 1);
    std::unique_ptr<unsigned char[]> bytes;
    if (size == 0 || !ReadStoredBytes(repository, key.c_str(), size, bytes)) continue;
    // The text ends at its first zero byte, stored or not.
    store->SetStatusText(code, KOVUnicodeString(reinterpret_cast<const char*>(bytes.get())));
  }
  return 0;
}
