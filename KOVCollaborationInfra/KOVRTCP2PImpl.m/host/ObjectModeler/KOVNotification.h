// Notifications and their subscription. A publisher (KOVNotifier) calls the subscribers of a
// notification's class synchronously, in subscription order, on the publishing thread.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "KOVBaseUnknown.h"
#include "KOVObjectModeler_export.h"

class KOVOBJECTMODELER_EXPORT KOVNotification : public KOVBaseUnknown {
 public:
  // The class name that subscribers used (each subclass's static ClassName()).
  virtual const char* GetNotificationClassName() const = 0;
};

// A subscriber's member function: (event name, publisher, notification, subscriber data,
// subscription handle). Subscribers pass their own member through KOVCallbackCast.
typedef void (KOVBaseUnknown::*KOVCallbackMethod)(const char*, void*, KOVNotification*, void*, int);
template <typename T>
KOVCallbackMethod KOVCallbackCast(void (T::*method)(const char*, void*, KOVNotification*, void*,
                                                    int)) {
  return static_cast<KOVCallbackMethod>(method);
}

class KOVOBJECTMODELER_EXPORT KOVNotifier : public KOVBaseUnknown {
 public:
  // Records a subscription and returns its handle (> 0), or E_INVALIDARG for a null
  // subscriber, class name or callback. The notifier holds no reference on the subscriber:
  // the subscriber removes its subscriptions before it goes away.
  virtual int AddSubscription(KOVBaseUnknown* subscriber, const char* className,
                              KOVCallbackMethod callback, void* data);
  // Removes one subscription; S_OK, or E_FAIL when the handle is unknown.
  virtual HRESULT RemoveSubscription(int handle);
  // Calls every subscriber of the notification's class, in subscription order. A
  // subscription removed during the call is not called afterwards. The notifier holds a
  // reference on itself meanwhile, so a subscriber may release the last other one. Returns
  // how many ran.
  virtual int Publish(KOVNotification* notification);
  int SubscriptionCount() const;

 private:
  struct Subscription {
    int handle;
    KOVBaseUnknown* subscriber;
    std::string className;
    KOVCallbackMethod callback;
    void* data;
  };
  bool IsLive(int handle) const;
  mutable std::recursive_mutex mutex_;
  std::vector<Subscription> subscriptions_;
  int nextHandle_ = 1;
};

// Subscribes `subscriber` to notifications of `className` from `notifier` (a KOVNotifier).
// Returns the subscription handle (> 0), or a negative result when `notifier` is not one.
KOVOBJECTMODELER_EXPORT int AddCallback(KOVBaseUnknown* subscriber, KOVBaseUnknown* notifier,
                                        const char* className, KOVCallbackMethod callback,
                                        void* data);
// Ends the subscription `handle` of `notifier`. S_OK, or E_FAIL.
KOVOBJECTMODELER_EXPORT HRESULT RemoveCallback(KOVBaseUnknown* notifier, int handle);
