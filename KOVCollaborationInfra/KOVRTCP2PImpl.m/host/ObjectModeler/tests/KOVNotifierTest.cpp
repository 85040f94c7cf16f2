// Notification subscriptions: who is called, in which order, with what, and what happens
// when subscriptions end before or during a publication.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KOVNotification.h"

namespace {

// NoteA and NoteB differ only in the name they return, which is what Publish compares with the
// subscriptions.
class NoteA : public KOVNotification {
 public:
  const char* GetNotificationClassName() const override { return "TestNoteA"; }
};
class NoteB : public KOVNotification {
 public:
  const char* GetNotificationClassName() const override { return "TestNoteB"; }
};

// One received callback with the arguments it was given, so a test can check order and content
// once the publication is over.
struct Call {
  std::string who;
  std::string event;
  void* publisher;
  KOVNotification* notification;
  void* data;
  int handle;
};

// Listeners of a test write to one shared log, which makes the order of calls across different
// objects visible.
class Listener : public KOVBaseUnknown {
 public:
  Listener(const char* name, std::vector<Call>* log) : name_(name), log_(log) {}
  void OnNote(const char* event, void* publisher, KOVNotification* notification, void* data,
              int handle) {
    // Logged before the hook runs, so the call is on record whatever the hook then does to the
    // subscription or the notifier.
    log_->push_back({name_, event, publisher, notification, data, handle});
    if (then) then(handle);
  }
  std::function<void(int handle)> then;  // runs inside the callback

 private:
  std::string name_;
  std::vector<Call>* log_;
};

// One pointer serves all listeners: it names the member function, and Publish binds it to the
// subscriber stored in each subscription.
const KOVCallbackMethod kOnNote = KOVCallbackCast(&Listener::OnNote);

std::vector<std::string> Who(const std::vector<Call>& log) {
  std::vector<std::string> names;
  for (const Call& c : log) names.push_back(c.who);
  return names;
}

// Each test gets new objects and an empty log. The fixture owns one reference on each object, so a
// test that takes another must give it back.
class NotifierTest : public ::testing::Test {
 protected:
  void TearDown() override {
    const std::vector<KOVBaseUnknown*> objects = {notifier_, x_, y_, z_, a_, b_};
    // A result of 0 shows that the fixture's reference was the last one. It also shows that
    // subscriptions take no reference on their subscribers, since many tests end with some still
    // in place.
    for (KOVBaseUnknown* o : objects) EXPECT_EQ(0u, o->Release()) << "a reference was kept";
  }
  std::vector<Call> log_;
  KOVNotifier* notifier_ = new KOVNotifier;
  Listener* x_ = new Listener("x", &log_);
  Listener* y_ = new Listener("y", &log_);
  Listener* z_ = new Listener("z", &log_);
  NoteA* a_ = new NoteA;
  NoteB* b_ = new NoteB;
};

TEST_F(NotifierTest, PublishCallsSubscribersOfTheClassInSubscriptionOrder) {
  int d1 = 0, d2 = 0;
  const int hx = notifier_->AddSubscription(x_, "TestNoteA", kOnNote, &d1);
  const int hy = notifier_->AddSubscription(y_, "TestNoteB", kOnNote, nullptr);
  const int hz = notifier_->AddSubscription(z_, "TestNoteA", kOnNote, &d2);
  // Same subscriber, class and callback as hx: a repeated subscription is not merged but gets a
  // handle of its own, so x is called twice for one notification.
  const int hx2 = notifier_->AddSubscription(x_, "TestNoteA", kOnNote, nullptr);
  for (int h : {hx, hy, hz, hx2}) EXPECT_GT(h, 0);
  EXPECT_NE(hx, hx2);
  EXPECT_EQ(4, notifier_->SubscriptionCount());

  // Of the four subscriptions y's is for TestNoteB, so three run, in the order they were added: x,
  // z, x.
  EXPECT_EQ(3, notifier_->Publish(a_));
  ASSERT_EQ((std::vector<std::string>{"x", "z", "x"}), Who(log_));
  EXPECT_EQ("TestNoteA", log_[0].event);
  EXPECT_EQ(static_cast<void*>(notifier_), log_[0].publisher);
  EXPECT_EQ(a_, log_[0].notification);
  EXPECT_EQ(&d1, log_[0].data);
  EXPECT_EQ(hx, log_[0].handle);
  EXPECT_EQ(&d2, log_[1].data);
  EXPECT_EQ(hz, log_[1].handle);
  EXPECT_EQ(hx2, log_[2].handle);

  log_.clear();
  EXPECT_EQ(1, notifier_->Publish(b_));
  EXPECT_EQ((std::vector<std::string>{"y"}), Who(log_));
  EXPECT_EQ(0, notifier_->Publish(nullptr));
}

TEST_F(NotifierTest, RefusesIncompleteSubscriptionsAndUnknownHandles) {
  EXPECT_EQ(E_INVALIDARG, notifier_->AddSubscription(nullptr, "TestNoteA", kOnNote, nullptr));
  EXPECT_EQ(E_INVALIDARG, notifier_->AddSubscription(x_, nullptr, kOnNote, nullptr));
  EXPECT_EQ(E_INVALIDARG, notifier_->AddSubscription(x_, "TestNoteA", nullptr, nullptr));
  // A refused call must leave no entry behind.
  EXPECT_EQ(0, notifier_->SubscriptionCount());

  const int hx = notifier_->AddSubscription(x_, "TestNoteA", kOnNote, nullptr);
  const int hy = notifier_->AddSubscription(y_, "TestNoteA", kOnNote, nullptr);
  // Handles count up from 1 and hy is the latest, so hy + 100 has not been given out.
  EXPECT_EQ(E_FAIL, notifier_->RemoveSubscription(hy + 100));
  EXPECT_EQ(S_OK, notifier_->RemoveSubscription(hx));
  EXPECT_EQ(E_FAIL, notifier_->RemoveSubscription(hx)) << "a handle ends once";
  EXPECT_EQ(1, notifier_->Publish(a_));
  EXPECT_EQ((std::vector<std::string>{"y"}), Who(log_));
}

TEST_F(NotifierTest, SubscriptionEndedDuringPublishIsNotCalledAfterwards) {
  int hz = 0;
  const int hx = notifier_->AddSubscription(x_, "TestNoteA", kOnNote, nullptr);
  const int hy = notifier_->AddSubscription(y_, "TestNoteA", kOnNote, nullptr);
  hz = notifier_->AddSubscription(z_, "TestNoteA", kOnNote, nullptr);
  // x runs first and ends z's subscription while z is still in the snapshot being walked; y ends
  // its own from inside its callback. Both removals lock the mutex that Publish already holds on
  // this thread, which works because it is recursive.
  x_->then = [&](int) { EXPECT_EQ(S_OK, notifier_->RemoveSubscription(hz)); };
  y_->then = [&](int own) { EXPECT_EQ(S_OK, notifier_->RemoveSubscription(own)); };

  // y counts because its callback had started before it removed itself; z was removed before its
  // turn and does not count.
  EXPECT_EQ(2, notifier_->Publish(a_));
  EXPECT_EQ((std::vector<std::string>{"x", "y"}), Who(log_));
  EXPECT_EQ(hy, log_[1].handle);

  log_.clear();
  // The hook has to go before the next publication: hz has already ended, so a second removal
  // would return E_FAIL and break the expectation inside the hook.
  x_->then = nullptr;
  EXPECT_EQ(1, notifier_->Publish(a_));
  EXPECT_EQ((std::vector<std::string>{"x"}), Who(log_));
  EXPECT_EQ(hx, log_[0].handle);
}

// A notifier that watches subscriptions arrive and end, as a test of a subscriber would.
class WatchingNotifier : public KOVNotifier {
 public:
  int AddSubscription(KOVBaseUnknown* subscriber, const char* className, KOVCallbackMethod callback,
                      void* data) override {
    added.push_back(className);
    // Forwards to the base after recording, so the subscription really exists and Publish can
    // deliver to it.
    return KOVNotifier::AddSubscription(subscriber, className, callback, data);
  }
  HRESULT RemoveSubscription(int handle) override {
    removed.push_back(handle);
    return KOVNotifier::RemoveSubscription(handle);
  }
  std::vector<std::string> added;
  std::vector<int> removed;
};

TEST_F(NotifierTest, AddCallbackGoesThroughTheNotifierAndRefusesOtherObjects) {
  auto* watching = new WatchingNotifier;
  const int handle = AddCallback(x_, watching, "TestNoteA", kOnNote, nullptr);
  EXPECT_GT(handle, 0);
  // The recorded name shows that AddCallback goes through the virtual method and does not bypass
  // the override.
  EXPECT_EQ((std::vector<std::string>{"TestNoteA"}), watching->added);
  EXPECT_EQ(1, watching->Publish(a_));
  EXPECT_EQ(S_OK, RemoveCallback(watching, handle));
  // Checked before the second RemoveCallback, because the override records the handle even when
  // the base then returns E_FAIL.
  EXPECT_EQ((std::vector<int>{handle}), watching->removed);
  EXPECT_EQ(E_FAIL, RemoveCallback(watching, handle));
  EXPECT_EQ(0, watching->Publish(a_));
  // TearDown does not know this notifier, so the test releases it itself.
  watching->Release();

  // Not a notifier: refused, nothing subscribed anywhere.
  auto* plain = new KOVBaseUnknown;
  EXPECT_EQ(E_INVALIDARG, AddCallback(x_, plain, "TestNoteA", kOnNote, nullptr));
  // y_ shares the base class KOVBaseUnknown but is no KOVNotifier, so the dynamic_cast gives null,
  // as it does for the plain object and for nullptr.
  EXPECT_EQ(E_INVALIDARG, AddCallback(x_, y_, "TestNoteA", kOnNote, nullptr));
  EXPECT_EQ(E_INVALIDARG, AddCallback(x_, nullptr, "TestNoteA", kOnNote, nullptr));
  EXPECT_EQ(E_INVALIDARG, RemoveCallback(plain, 1));
  EXPECT_EQ(E_INVALIDARG, RemoveCallback(nullptr, 1));
  plain->Release();
  EXPECT_EQ(0, notifier_->SubscriptionCount());
}

// The owner of a notifier may let it go from inside a subscriber (a client released by its
// host drops the peer that owns the notifier): the publication in progress still ends
// normally, and the notifier goes when it returns.
TEST_F(NotifierTest, ASubscriberMayReleaseTheLastReferenceOnTheNotifier) {
  auto* owned = new KOVNotifier;
  owned->AddSubscription(x_, "TestNoteA", kOnNote, nullptr);
  owned->AddSubscription(y_, "TestNoteA", kOnNote, nullptr);
  // The creator's reference plus the one Publish takes make 2, so this Release leaves 1 and the
  // notifier survives the callback.
  x_->then = [&](int) { EXPECT_EQ(1u, owned->Release()) << "the publication holds it"; };
  // y is still called after x let go. Publish then drops the last reference as it returns, so
  // owned must not be used after this line.
  EXPECT_EQ(2, owned->Publish(a_));
  EXPECT_EQ((std::vector<std::string>{"x", "y"}), Who(log_));
}

}  // namespace
