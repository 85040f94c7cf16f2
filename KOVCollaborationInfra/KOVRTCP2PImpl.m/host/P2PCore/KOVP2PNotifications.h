// The notifications the P2P core publishes. Subscribers use each class's ClassName(); fields
// are read directly. A notification owns its texts and bytes.
#pragma once
#include <memory>
#include <vector>

#include "KOVNotification.h"
#include "KOVP2PCore_export.h"
#include "KOVUnicodeString.h"

class KOVP2PCORE_EXPORT KOVP2PNotif : public KOVNotification {
 public:
  // The peer's name, or null when the notification names none.
  const KOVUnicodeString* getPeerName() const { return hasName_ ? &peerName_ : nullptr; }
  void setPeerName(const KOVUnicodeString& name) {
    peerName_ = name;
    hasName_ = true;
  }
  void clearPeerName() { hasName_ = false; }

 private:
  KOVUnicodeString peerName_;
  bool hasName_ = false;
};

#define KOV_P2P_NOTIFICATION_CLASS(Name)           \
  static const char* ClassName() { return #Name; } \
  const char* GetNotificationClassName() const override { return ClassName(); }

class KOVP2PCORE_EXPORT KOVP2PPeerBirthNotif : public KOVP2PNotif {
 public:
  KOV_P2P_NOTIFICATION_CLASS(KOVP2PPeerBirthNotif)
};

class KOVP2PCORE_EXPORT KOVP2PPeerDeathNotif : public KOVP2PNotif {
 public:
  KOV_P2P_NOTIFICATION_CLASS(KOVP2PPeerDeathNotif)
};

class KOVP2PCORE_EXPORT KOVP2PClosePeerNotif : public KOVP2PNotif {
 public:
  KOV_P2P_NOTIFICATION_CLASS(KOVP2PClosePeerNotif)
};

class KOVP2PCORE_EXPORT KOVP2PChangeStatusNotif : public KOVP2PNotif {
 public:
  KOV_P2P_NOTIFICATION_CLASS(KOVP2PChangeStatusNotif)
  int status = 0;
  KOVUnicodeString description;
  // Copies the description into `out`. Returns 0.
  int getDescription(KOVUnicodeString& out) const {
    out = description;
    return 0;
  }
};

class KOVP2PCORE_EXPORT KOVP2PMessageReceivedNotif : public KOVP2PNotif {
 public:
  KOV_P2P_NOTIFICATION_CLASS(KOVP2PMessageReceivedNotif)
  const unsigned char* content = nullptr;  // points into the notification's own storage
  int count = 0;
  char kind = 0;
  KOVUnicodeString* type = nullptr;  // null when the message carries no type
  // Stores a copy of the payload and type and points the fields at them.
  void setPayload(char kindChar, const KOVUnicodeString* typeString, const unsigned char* bytes,
                  int byteCount) {
    kind = kindChar;
    storage_.assign(bytes, bytes + (bytes && byteCount > 0 ? byteCount : 0));
    content = storage_.empty() ? nullptr : storage_.data();
    count = byteCount;
    if (typeString) {
      typeStorage_ = std::make_unique<KOVUnicodeString>(*typeString);
      type = typeStorage_.get();
    } else {
      typeStorage_.reset();
      type = nullptr;
    }
  }

 private:
  std::vector<unsigned char> storage_;
  std::unique_ptr<KOVUnicodeString> typeStorage_;
};

class KOVP2PCORE_EXPORT KOVP2PSessionNotif : public KOVP2PNotif {
 public:
  KOV_P2P_NOTIFICATION_CLASS(KOVP2PSessionNotif)
  int eventCode = 0;
  char sessionType = '0';
};
