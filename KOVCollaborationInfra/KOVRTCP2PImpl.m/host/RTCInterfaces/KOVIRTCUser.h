// A user of the RTC layer, as events and buddy lists carry it.
#pragma once
#include "KOVBaseUnknown.h"
#include "KOVCollections.h"
#include "KOVRTCInterfaces_export.h"
#include "KOVRTCUserStatus.h"
#include "KOVUnicodeString.h"

// {42AA4AC3-7C83-42C6-8329-7E147DDF106F}
constexpr IID IID_KOVIRTCUser = {
    0x42AA4AC3, 0x7C83, 0x42C6, {0x83, 0x29, 0x7E, 0x14, 0x7D, 0xDF, 0x10, 0x6F}};

class KOVRTCINTERFACES_EXPORT KOVIRTCUser : public IUnknown {
 public:
  // The identifier: fixed for the object's life, the key of every lookup.
  virtual KOVUnicodeString GetId() const = 0;
  virtual KOVUnicodeString GetUserId() const = 0;
  virtual KOVUnicodeString GetName() const = 0;
  virtual KOVUnicodeString GetDisplayName() const = 0;
  virtual HRESULT SetDisplayName(const KOVUnicodeString& name) = 0;
  virtual KovRTCUserStatus GetStatus() const = 0;
  virtual HRESULT SetStatus(KovRTCUserStatus status) = 0;
  virtual KOVUnicodeString GetStatusDescription() const = 0;
  virtual HRESULT SetStatusDescription(const KOVUnicodeString& description) = 0;
};
