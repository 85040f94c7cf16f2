// Event messages and their dispatch to the RTC layer's subscribers.
#pragma once
#include <atomic>
#include <functional>
#include <new>

#include "KOVCollections.h"
#include "KOVRTCMessages_export.h"
#include "KOVRTCParam.h"
#include "KOVUnicodeString.h"

// Reference-counted message base. Created with one reference, the creator's.
class KOVRTCMESSAGES_EXPORT KOVThrMessage {
 public:
  KOVThrMessage() = default;
  KOVThrMessage(const KOVThrMessage&) = delete;
  KOVThrMessage& operator=(const KOVThrMessage&) = delete;
  unsigned long AddRef() { return ++refs_; }
  unsigned long Release();

 protected:
  virtual ~KOVThrMessage() = default;

 private:
  std::atomic<unsigned long> refs_{1};
};

class KOVRTCMESSAGES_EXPORT KOVRTCEventMessage : public KOVThrMessage {
 public:
  // Takes over `params` (a C-heap array, freed with free()) and every parameter in it.
  KOVRTCEventMessage(const KOVString& name, int sessionId, KOVRTCParam** params,
                     unsigned int count);
  const char* GetName() const { return name_.CastToCharPtr(); }
  int GetSessionId() const { return sessionId_; }
  unsigned int GetParamCount() const { return count_; }
  // The parameter at 1-based `position`, or null outside 1..count.
  const KOVRTCParam* GetParam(unsigned int position) const;

  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void* operator new(size_t size);
  static void operator delete(void* p) noexcept;

 protected:
  ~KOVRTCEventMessage() override;

 private:
  KOVString name_;
  int sessionId_;
  KOVRTCParam** params_;
  unsigned int count_;
};

class KOVRTCMESSAGES_EXPORT KOVRTCEventMsgDispatcher {
 public:
  using Subscriber = std::function<void(KOVRTCEventMessage*)>;
  // Hands `message` to every subscriber, in subscription order, synchronously. A subscriber
  // that keeps the message adds its own reference. A subscriber may add and remove
  // subscribers: those added are called from the next dispatch on, those removed are not
  // called again, not even later in the same dispatch. S_OK, or E_INVALIDARG for null.
  static HRESULT Dispatch(KOVRTCEventMessage* message);
  // Returns a handle (> 0) for RemoveSubscriber.
  static int AddSubscriber(Subscriber subscriber);
  // Ends the subscription `handle`; an unknown or ended handle is ignored.
  static void RemoveSubscriber(int handle);
};
