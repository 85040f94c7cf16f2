// The host's user object. Created with one reference, the creator's.
#pragma once
#include <atomic>
#include <cstdint>

#include "KOVIRTCUser.h"

class KOVRTCINTERFACES_EXPORT KOVRTCUserImpl : public KOVIRTCUser {
 public:
  // Identifier, user identifier, name (also the first display name), status, description.
  KOVRTCUserImpl(const KOVSysTSUnicodeString& id, const KOVSysTSUnicodeString& userId,
                 const KOVSysTSUnicodeString& name, KovRTCUserStatus status,
                 const KOVSysTSUnicodeString& description);
  // Answers IID_KOVIRTCUser and IID_IUnknown with an added reference.
  HRESULT QueryInterface(const IID& iid, void** out) override;
  unsigned long AddRef() override;
  unsigned long Release() override;
  KOVUnicodeString GetId() const override { return id_; }
  KOVUnicodeString GetUserId() const override { return Text(kUserId, userId_); }
  KOVUnicodeString GetName() const override { return Text(kName, name_); }
  KOVUnicodeString GetDisplayName() const override { return Text(kDisplayName, displayName_); }
  HRESULT SetDisplayName(const KOVUnicodeString& name) override;
  KovRTCUserStatus GetStatus() const override { return status_; }
  HRESULT SetStatus(KovRTCUserStatus status) override;
  KOVUnicodeString GetStatusDescription() const override { return description_; }
  HRESULT SetStatusDescription(const KOVUnicodeString& description) override;
  // Live user objects in the process; tests use it to find leaked references.
  static int LiveCount();

  // For callers that rely on how this class keeps its texts: `user` itself when it is of
  // exactly this class, else null (a subclass may answer otherwise).
  static const KOVRTCUserImpl* Of(const KOVIRTCUser* user);
  // The identifier itself, borrowed: GetId() hands out a copy.
  const KOVUnicodeString& Id() const { return id_; }
  // True when `user`'s identifier equals `id`; read in place for a user of this class, so
  // that a walk over thousands of members copies no identifier.
  static bool HasId(const KOVIRTCUser* user, const KOVUnicodeString& id);

 protected:
  ~KOVRTCUserImpl() override;

 private:
  // The group-list streamer reads and restores users of this class in place (see there).
  friend struct KOVRTCStreamerAccess;
  // Buddy lists hold thousands of these, most of them made from one name: a text equal to
  // the identifier is not held a second time (no copy, so no change of the block's count when
  // a loaded list makes thousands of users); its bit in sameAsId_ says so and its field
  // stays empty.
  enum Texts : uint8_t { kUserId = 1, kName = 2, kDisplayName = 4 };
  const KOVUnicodeString& Text(Texts which, const KOVUnicodeString& own) const {
    return (sameAsId_ & which) ? id_ : own;
  }
  // Sets the text `which` to `text`: a bit for the identifier, else a copy in `own`.
  void SetText(Texts which, KOVUnicodeString& own, const KOVUnicodeString& text);
  // A user of the streamer's: not counted as live yet (CountLive counts many at once).
  struct Uncounted {};
  explicit KOVRTCUserImpl(Uncounted);
  static void CountLive(int made);

  std::atomic<unsigned int> refs_{1};
  KovRTCUserStatus status_;
  uint8_t sameAsId_ = 0;  // Texts
  KOVUnicodeString id_, userId_, name_, displayName_;
  KOVUnicodeString description_;
};
