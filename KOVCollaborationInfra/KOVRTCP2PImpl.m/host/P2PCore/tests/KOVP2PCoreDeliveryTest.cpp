// Delivery: only DeliverPending publishes, in queue order, on the caller's thread, releasing
// every notification; and what happens when subscribers queue or pump during delivery.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KOVFatalError.h"
#include "P2PCoreTestSupport.h"

using namespace kovp2p_test;
using ::testing::ElementsAre;

namespace {

// A notification that counts how many of its kind are alive.
class CountedNotif : public KOVP2PNotif {
 public:
  KOV_P2P_NOTIFICATION_CLASS(CountedNotif)
  CountedNotif() { ++alive; }
  ~CountedNotif() override { --alive; }
  // Shared by all instances and tests in the process, so each test that reads it first sets it to
  // 0.
  static inline int alive = 0;
};

// Records CountedNotif deliveries and may keep a reference on the last one.
class CountedSubscriber : public KOVBaseUnknown {
 public:
  // Keeps `notifier` as a plain pointer without a reference, so the notifier must outlive the
  // subscriber. The tests ensure this by declaring the core first, which makes the subscriber go
  // first.
  explicit CountedSubscriber(KOVBaseUnknown* notifier) : notifier_(notifier) {
    handle_ = AddCallback(this, notifier, CountedNotif::ClassName(),
                          KOVCallbackCast(&CountedSubscriber::OnCounted), nullptr);
  }
  ~CountedSubscriber() override {
    // Unsubscribing needs the handle that AddCallback returned. The reference taken in OnCounted
    // is given back here as well.
    RemoveCallback(notifier_, handle_);
    if (kept) kept->Release();
  }
  void OnCounted(const char*, void*, KOVNotification* notification, void*, int) {
    ++calls;
    // Only the first notification is kept, because a non-null `kept` blocks later ones. The AddRef
    // is needed since the core drops its own reference once publishing is over.
    if (keep && !kept) {
      notification->AddRef();
      kept = notification;
    }
  }
  int calls = 0;
  bool keep = false;
  KOVNotification* kept = nullptr;

 private:
  KOVBaseUnknown* notifier_;
  int handle_;
};

TEST_F(P2PCoreTest, NothingIsPublishedBeforeDeliverPendingAndEverythingInQueueOrder) {
  // Adding bob before Initialize publishes no birth at this point. Initialize queues alice's birth
  // first and then bob's, which the expected order below relies on.
  ASSERT_EQ(S_OK, core.AddRemotePeer("bob"));
  ASSERT_EQ(S_OK, peer()->Initialize());
  ASSERT_EQ(S_OK, core.SendFromRemote("bob", '0', "", nullptr, 0));
  ASSERT_EQ(S_OK, peer()->ChangeStatus(1, ""));
  ASSERT_EQ(S_OK, core.OpenSessionFromRemote("bob", 1, '0'));
  ASSERT_EQ(S_OK, core.SetRemoteStatus("bob", 2, ""));
  ASSERT_EQ(S_OK, core.AddRemotePeer("carol"));
  ASSERT_EQ(S_OK, core.RemoveRemotePeer("bob"));
  ASSERT_EQ(S_OK, peer()->Stop());
  // Initialize accounts for two entries (alice and bob), and the seven calls after it for one
  // each: 2 + 7 = 9.
  EXPECT_EQ(9, core.Pending());
  EXPECT_TRUE(recorder.seen.empty());

  EXPECT_EQ(9, core.DeliverPending());
  EXPECT_EQ(0, core.Pending());
  EXPECT_THAT(recorder.ClassesAndNames(),
              ElementsAre(kBirth + ":alice", kBirth + ":bob", kMessage + ":bob", kStatus + ":alice",
                          kSession + ":bob", kStatus + ":bob", kBirth + ":carol", kDeath + ":bob",
                          kClose + ":alice"));
  EXPECT_EQ(0, core.DeliverPending());
}

TEST_F(P2PCoreTest, NotificationsQueuedByASubscriberAreDeliveredByTheSameCallAfterTheOthers) {
  ASSERT_EQ(S_OK, core.AddRemotePeer("bob"));
  // The status change is queued while alice's birth is being published and bob's birth is already
  // waiting. It therefore lands behind bob, and the running call returns 2 + 1 = 3.
  recorder.onEach = [&](const Seen& seen, KOVNotification*) {
    if (seen.className == kBirth && seen.name == "alice") {
      EXPECT_EQ(S_OK, peer()->ChangeStatus(1, "online"));
    }
  };
  ASSERT_EQ(S_OK, peer()->Initialize());

  EXPECT_EQ(3, core.DeliverPending());
  EXPECT_THAT(recorder.ClassesAndNames(),
              ElementsAre(kBirth + ":alice", kBirth + ":bob", kStatus + ":alice"));
}

TEST_F(P2PCoreTest, ASubscriberThatAlwaysRequeuesCannotHoldDeliveryForever) {
  // Each status notification queues another one with the status raised by one, so the queue never
  // runs dry by itself.
  recorder.onEach = [&](const Seen& seen, KOVNotification*) {
    if (seen.className == kStatus) peer()->ChangeStatus(seen.status + 1, "");
  };
  ASSERT_EQ(S_OK, peer()->ChangeStatus(0, ""));

  // Statuses 0 to kMaxQueuedDuringDelivery are delivered, which is the limit plus one. Publishing
  // the last of them queues one more, and that one stays pending.
  EXPECT_EQ(1 + KOVP2PCore::kMaxQueuedDuringDelivery, core.DeliverPending());
  EXPECT_EQ(1, core.Pending()) << "the last one queued waits for the next call";
  EXPECT_EQ(KOVP2PCore::kMaxQueuedDuringDelivery, recorder.seen.back().status);

  // Without the hook, delivering the leftover queues nothing new, so the queue can reach zero.
  recorder.onEach = nullptr;
  EXPECT_EQ(1, core.DeliverPending());
  EXPECT_EQ(0, core.Pending());
}

TEST_F(P2PCoreTest, DeliverPendingCalledFromASubscriberDeliversNothing) {
  ASSERT_EQ(S_OK, core.AddRemotePeer("bob"));
  ASSERT_EQ(S_OK, core.AddRemotePeer("carol"));
  int nested = -1;
  recorder.onEach = [&](const Seen&, KOVNotification*) {
    // The start value -1 means the nested call has not been made. Its result of 0 ends the
    // condition, so only the first callback tries it, and the outer call still delivers all three.
    if (nested < 0) nested = core.DeliverPending();
  };
  ASSERT_EQ(S_OK, peer()->Initialize());

  EXPECT_EQ(3, core.DeliverPending());
  EXPECT_EQ(0, nested);
  EXPECT_THAT(recorder.ClassesAndNames(),
              ElementsAre(kBirth + ":alice", kBirth + ":bob", kBirth + ":carol"));
}

TEST(P2PCoreReleaseTest, EveryNotificationIsReleasedDeliveredOrNot) {
  CountedNotif::alive = 0;
  {
    KOVP2PCore core("alice");
    CountedSubscriber subscriber(core.Notifier());
    // Queue takes over the reference that `new` created. The test never releases these objects,
    // yet the count falls to 0 after delivery.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(S_OK, core.Queue(new CountedNotif));
    EXPECT_EQ(3, CountedNotif::alive);
    EXPECT_EQ(3, core.DeliverPending());
    EXPECT_EQ(3, subscriber.calls);
    EXPECT_EQ(0, CountedNotif::alive) << "released after publishing";

    // These four are left in the queue on purpose. At the end of the block the subscriber is
    // destroyed first and then the core, so nobody receives them.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(S_OK, core.Queue(new CountedNotif));
  }
  EXPECT_EQ(0, CountedNotif::alive) << "the core's destructor releases what was never delivered";
}

TEST(P2PCoreReleaseTest, ASubscriberMayKeepANotificationWithItsOwnReference) {
  CountedNotif::alive = 0;
  KOVP2PCore core("alice");
  {
    CountedSubscriber subscriber(core.Notifier());
    subscriber.keep = true;
    ASSERT_EQ(S_OK, core.Queue(new CountedNotif));
    ASSERT_EQ(1, core.DeliverPending());
    ASSERT_NE(nullptr, subscriber.kept);
    // The core has released its reference by now, so the single one left is the subscriber's.
    EXPECT_EQ(1u, subscriber.kept->RefCount());
    EXPECT_EQ(1, CountedNotif::alive);
  }
  // The subscriber's destructor gave up the last reference when the block ended, while the core
  // was still alive.
  EXPECT_EQ(0, CountedNotif::alive);
}

// A notifier handed to the core: it sees every publication and keeps its own reference.
class CountingNotifier : public KOVNotifier {
 public:
  // Counts first and then forwards to the base class, which is what reaches the subscribers.
  // Without the forward the recorder below would see nothing.
  int Publish(KOVNotification* notification) override {
    ++published;
    return KOVNotifier::Publish(notification);
  }
  int published = 0;
};

TEST(P2PCoreNotifierTest, CoreUsesTheNotifierItIsGivenAndReleasesOnlyItsOwnReference) {
  // The test owns the reference from `new`. The core adds its own, giving 2 inside the block and 1
  // after it, and the final Release drops the test's.
  auto* notifier = new CountingNotifier;
  {
    KOVP2PCore core("alice", notifier);
    EXPECT_EQ(2u, notifier->RefCount());
    EXPECT_EQ(static_cast<KOVBaseUnknown*>(notifier), core.LocalPeer()->GetNotifier());
    NotificationRecorder recorder(notifier);
    ASSERT_EQ(S_OK, core.LocalPeer()->Initialize());
    ASSERT_EQ(S_OK, core.LocalPeer()->Stop());
    // Initialize and Stop only queue a birth and a close, so the notifier is not touched until
    // DeliverPending publishes both.
    EXPECT_EQ(0, notifier->published);
    EXPECT_EQ(2, core.DeliverPending());
    EXPECT_EQ(2, notifier->published);
    EXPECT_EQ(2u, recorder.seen.size());
  }
  EXPECT_EQ(1u, notifier->RefCount());
  notifier->Release();
}

// What the fatal-error report received, for the test below.
std::vector<std::string> gFatalErrors;
// Keeps the message text and ignores the other arguments. It returns normally, so the call that
// reported the error can go on and hand back its result.
void RecordFatalError(const char* text, const char*, int) { gFatalErrors.push_back(text); }

// The module relies on its callbacks never running beside the host's calls: delivering on
// another thread than the core's own is a fault that debug builds report.
TEST_F(P2PCoreTest, DeliveryOnAnotherThreadIsReportedAndDeliversNothing) {
#ifdef NDEBUG
  GTEST_SKIP() << "only debug builds check the delivering thread";
#else
  ASSERT_EQ(S_OK, core.AddRemotePeer("bob"));
  ASSERT_EQ(S_OK, peer()->Initialize());
  const int queued = core.Pending();
  ASSERT_GT(queued, 0);
  gFatalErrors.clear();
  // The recording handler is in place only while the other thread runs. The previous one is put
  // back before any check, so a failing ASSERT cannot leave it installed.
  KOVFatalErrorHandler previous = KOVSetFatalErrorHandler(RecordFatalError);
  int delivered = -1;
  std::thread other([&] { delivered = core.DeliverPending(); });
  // Joining before `delivered` and `gFatalErrors` are read makes the other thread's writes visible
  // here without a lock.
  other.join();
  KOVSetFatalErrorHandler(previous);

  EXPECT_EQ(0, delivered);
  ASSERT_EQ(1u, gFatalErrors.size());
  EXPECT_EQ("KOVP2PCore::DeliverPending called outside the host's thread", gFatalErrors[0]);
  EXPECT_TRUE(recorder.seen.empty());
  // The refused call took nothing off the queue, so the same number is still there for the right
  // thread.
  EXPECT_EQ(queued, core.Pending());
  // The host's thread still delivers everything.
  EXPECT_EQ(queued, core.DeliverPending());
  EXPECT_EQ(static_cast<size_t>(queued), recorder.seen.size());
#endif
}

TEST_F(P2PCoreTest, MessagesQueuedFromAnotherThreadArriveWholeAndInOrder) {
  constexpr int kMessages = 2000;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int i = 0; i < kMessages; ++i) {
      // The index travels as two bytes, high byte first: 1999 is 0x07CF, sent as 7 and 207. A
      // lost, torn or swapped message then shows up as a wrong number.
      const unsigned char bytes[] = {static_cast<unsigned char>(i >> 8),
                                     static_cast<unsigned char>(i & 0xFF)};
      core.SendFromRemote("bob", '1', "seq", bytes, 2);
    }
    // Set only after the last message is queued, so a reader that sees it true knows nothing more
    // will come.
    done = true;
  });
  // Delivering while the other thread queues, for as long as it takes it, within a bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < deadline) core.DeliverPending();
  if (!done) {
    // A sender stuck in the core: say so now rather than at the suite's timeout. It cannot
    // be joined; the test's process ends with this test.
    sender.detach();
    FAIL() << "the other thread was still queueing after 30 s";
  }
  sender.join();
  // The loop can end with messages queued after its last delivery, so this call collects the rest.
  core.DeliverPending();

  // bob was never added and alice never initialized, so no births mix in and the messages are the
  // only entries.
  ASSERT_EQ(static_cast<size_t>(kMessages), recorder.seen.size());
  for (int i = 0; i < kMessages; ++i) {
    const Seen& seen = recorder.seen[static_cast<size_t>(i)];
    ASSERT_EQ(2u, seen.bytes.size()) << i;
    // The shift binds tighter than the `|`, so this rebuilds the index: 7 << 8 | 207 is 1999.
    ASSERT_EQ(i, seen.bytes[0] << 8 | seen.bytes[1]) << i;
  }
}

}  // namespace
