/*
 * Carries a counted message from its creation to the subscribers of one process-wide list. The
 * message owns its parameter array and frees it when the last reference goes. Dispatch copies the
 * list under the mutex and calls the subscribers with the mutex released, because they may call
 * back into the dispatcher, which locks that same non-recursive mutex.
 */
#include "KOVRTCEventMessage.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "KOVRTCAllocation.h"

unsigned long KOVThrMessage::Release() {
  unsigned long left = --refs_;
  if (left == 0) delete this;
  return left;
}

// A null array forces the count to 0, so neither the destructor nor GetParam indexes it, whatever
// count was passed.
KOVRTCEventMessage::KOVRTCEventMessage(const KOVString& name, int sessionId, KOVRTCParam** params,
                                       unsigned int count)
    : name_(name), sessionId_(sessionId), params_(params), count_(params ? count : 0) {}

KOVRTCEventMessage::~KOVRTCEventMessage() {
  for (unsigned int i = 0; i < count_; ++i) delete params_[i];
  std::free(params_);
}

const KOVRTCParam* KOVRTCEventMessage::GetParam(unsigned int position) const {
  if (position < 1 || position > count_) return nullptr;
  return params_[position - 1];
}

void* KOVRTCEventMessage::operator new(size_t size, const std::nothrow_t&) noexcept {
  return kovrtcmsg::Allocate(size);
}

void* KOVRTCEventMessage::operator new(size_t size) {
  void* p = kovrtcmsg::Allocate(size);
  if (!p) throw std::bad_alloc();
  return p;
}

void KOVRTCEventMessage::operator delete(void* p) noexcept { std::free(p); }

namespace {
struct Subscribers {
  std::mutex mutex;
  std::vector<std::pair<int, KOVRTCEventMsgDispatcher::Subscriber>> list;
  int next = 1;
};
Subscribers& GetSubscribers() {
  // Allocated once and never deleted, so the list stays usable while static destructors run.
  static Subscribers* s = new Subscribers;
  return *s;
}
bool IsSubscribed(Subscribers& s, int handle) {
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const auto& entry : s.list) {
    if (entry.first == handle) return true;
  }
  return false;
}
}  // namespace

HRESULT KOVRTCEventMsgDispatcher::Dispatch(KOVRTCEventMessage* message) {
  if (!message) return E_INVALIDARG;
  Subscribers& s = GetSubscribers();
  std::vector<std::pair<int, Subscriber>> snapshot;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    snapshot = s.list;
  }
  // A subscriber may add or remove subscribers: the walk is over a snapshot, and one removed
  // meanwhile is not called (its captured state may be gone with it).
  for (auto& entry : snapshot) {
    if (IsSubscribed(s, entry.first)) entry.second(message);
  }
  return S_OK;
}

int KOVRTCEventMsgDispatcher::AddSubscriber(Subscriber subscriber) {
  Subscribers& s = GetSubscribers();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Handles count up from 1 instead of being reused, so an ended handle in a dispatch snapshot
  // does not match a newer subscriber.
  int handle = s.next++;
  s.list.emplace_back(handle, std::move(subscriber));
  return handle;
}

void KOVRTCEventMsgDispatcher::RemoveSubscriber(int handle) {
  Subscribers& s = GetSubscribers();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto it = s.list.begin(); it != s.list.end(); ++it) {
    if (it->first == handle) {
      s.list.erase(it);
      return;
    }
  }
}
