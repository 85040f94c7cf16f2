/*
 * Keeps subscriptions in a vector in the order they were added and delivers notifications to them
 * on the calling thread. AddSubscription hands out a handle, Publish calls the entries whose class
 * name matches, and RemoveSubscription ends one by its handle. They share one recursive mutex that
 * stays held during callbacks, so a callback may call back into the notifier while other threads
 * wait.
 */
#include "KOVNotification.h"

#include <cstring>

int KOVNotifier::AddSubscription(KOVBaseUnknown* subscriber, const char* className,
                                 KOVCallbackMethod callback, void* data) {
  if (!subscriber || !className || !callback) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int handle = nextHandle_++;
  subscriptions_.push_back({handle, subscriber, className, callback, data});
  return handle;
}

HRESULT KOVNotifier::RemoveSubscription(int handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it) {
    if (it->handle == handle) {
      subscriptions_.erase(it);
      return S_OK;
    }
  }
  return E_FAIL;
}

// Takes no lock itself: Publish calls it with mutex_ held.
bool KOVNotifier::IsLive(int handle) const {
  for (const Subscription& s : subscriptions_) {
    if (s.handle == handle) return true;
  }
  return false;
}

int KOVNotifier::Publish(KOVNotification* notification) {
  if (!notification) return 0;
  const char* className = notification->GetNotificationClassName();
  if (!className) return 0;
  // Released after the lock: a subscriber may drop every other reference on this notifier.
  AddRef();
  // Declared before the lock guard, so it is destroyed after it: mutex_ is unlocked before Release
  // can delete the object that contains it.
  struct ReleaseAtEnd {
    KOVNotifier* self;
    ~ReleaseAtEnd() { self->Release(); }
  } releaseAtEnd{this};
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A callback may subscribe or unsubscribe: walk a snapshot, skipping what was removed.
  std::vector<Subscription> snapshot = subscriptions_;
  int called = 0;
  for (const Subscription& s : snapshot) {
    // If the snapshot holds handles 1, 2 and 3 and the callback of 1 removes 3, IsLive skips 3. A
    // subscription added by a callback is not in the snapshot and waits for the next Publish.
    if (s.className != className || !IsLive(s.handle)) continue;
    (s.subscriber->*s.callback)(className, this, notification, s.data, s.handle);
    ++called;
  }
  return called;
}

int KOVNotifier::SubscriptionCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return static_cast<int>(subscriptions_.size());
}

int AddCallback(KOVBaseUnknown* subscriber, KOVBaseUnknown* notifier, const char* className,
                KOVCallbackMethod callback, void* data) {
  // The cast also gives null for a null pointer, so a missing notifier and an object of another
  // class get the same refusal.
  auto* n = dynamic_cast<KOVNotifier*>(notifier);
  if (!n) return E_INVALIDARG;
  return n->AddSubscription(subscriber, className, callback, data);
}

HRESULT RemoveCallback(KOVBaseUnknown* notifier, int handle) {
  auto* n = dynamic_cast<KOVNotifier*>(notifier);
  if (!n) return E_INVALIDARG;
  return n->RemoveSubscription(handle);
}
