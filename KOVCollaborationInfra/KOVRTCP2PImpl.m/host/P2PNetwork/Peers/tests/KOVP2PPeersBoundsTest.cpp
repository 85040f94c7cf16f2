// The bounds of the Peers layer alone: a read buffer that grows only with the bytes that
// came, the count of what waits for the host (per connection and in all), and the limit on
// lines a stranger can make the core trace again and again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KOVNotification.h"
#include "Peers/KOVP2PNetworkQueue.h"
#include "Peers/KOVP2PReadBuffer.h"
#include "Peers/KOVP2PTraceLimiter.h"

namespace {

// The byte at `position` of what a stream brings.
uint8_t Pattern(size_t position) { return static_cast<uint8_t>(position % 251); }

// Reads `bytes` more into `buffer` as a stream would, a room at a time, for a frame of
// `frameBytes`; checks after each read that the buffer holds no more than what came allows.
void Fill(KOVP2PReadBuffer& buffer, size_t bytes, size_t frameBytes) {
  while (bytes > 0) {
    const asio::mutable_buffer room = buffer.Room(frameBytes);
    ASSERT_GT(room.size(), 0u);
    const size_t n = std::min(room.size(), bytes);
    for (size_t i = 0; i < n; ++i) {
      static_cast<uint8_t*>(room.data())[i] = Pattern(buffer.Size() + i);
    }
    buffer.Filled(n);
    bytes -= n;
    EXPECT_LE(buffer.Capacity(), std::max(KOVP2PReadBuffer::kIdleBytes + KOVP2PReadBuffer::kStepBytes,
                                          2 * buffer.Size()))
        << "after " << buffer.Size() << " bytes";
    if (frameBytes > KOVP2PReadBuffer::kIdleBytes) {
      EXPECT_LE(buffer.Capacity(), frameBytes);
    }
  }
}

TEST(KOVP2PReadBuffer, AnAnnouncedFrameCostsOnlyWhatHasCome) {
  const size_t frame = 64u << 20;  // what a header may announce
  KOVP2PReadBuffer buffer;
  Fill(buffer, 6, frame);
  EXPECT_EQ(buffer.Capacity(), KOVP2PReadBuffer::kIdleBytes) << "a header alone grows nothing";
  Fill(buffer, 300000, frame);
  ASSERT_EQ(buffer.Size(), 300006u);
  for (size_t i = 0; i < buffer.Size(); ++i) ASSERT_EQ(buffer.Data()[i], Pattern(i)) << i;
  // A frame's last room ends at its end.
  KOVP2PReadBuffer exact;
  Fill(exact, 200000, 200000);
  EXPECT_EQ(exact.Capacity(), 200000u);
}

TEST(KOVP2PReadBuffer, WhatIsConsumedGoesAndAnEmptyBufferShrinksBack) {
  KOVP2PReadBuffer buffer;
  Fill(buffer, 100000, 200000);
  ASSERT_GT(buffer.Capacity(), KOVP2PReadBuffer::kIdleBytes);
  buffer.Consume(99999);  // a frame decoded, the next one's first byte left
  ASSERT_EQ(buffer.Size(), 1u);
  EXPECT_EQ(buffer.Data()[0], Pattern(99999)) << "the rest moves to the front";
  EXPECT_GT(buffer.Capacity(), KOVP2PReadBuffer::kIdleBytes) << "a frame under way keeps room";
  buffer.Consume(1);
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(buffer.Capacity(), KOVP2PReadBuffer::kIdleBytes);
}

// --- What waits for the host.

// A recorded message frame of `typeBytes` and `payloadBytes`.
KOVP2PFrame Message(size_t typeBytes, size_t payloadBytes) {
  KOVP2PFrame frame;
  frame.kind = KOVP2PFrameKind::Message;
  frame.messageKind = '1';
  frame.type.assign(typeBytes, 't');
  frame.payload.assign(payloadBytes, 7);
  return frame;
}

TEST(KOVP2PNetworkQueue, EveryByteAPeerMakesItHoldIsCountedAndGivenBackOnDelivery) {
  constexpr size_t kShare = KOVP2PNetworkQueue::kNotificationBytes;
  KOVP2PNetworkQueue queue;
  auto bob = std::make_shared<KOVP2PHeldBytes>();
  auto carol = std::make_shared<KOVP2PHeldBytes>();
  struct Case {
    const char* what;
    std::function<void()> queue;
    const KOVP2PHeldBy* heldBy;
    size_t bytes;       // texts count twice (they are kept as UTF-16)
    uint64_t sequence;  // of the receipt that Pop hands back (0: none)
  } cases[] = {
      {"a status description", [&] { queue.Status("bob", 1, std::string(1000, 'd'), bob); }, &bob,
       kShare + 2 * (3 + 1000), 0},
      {"a message type and payload", [&] { queue.Message("bob", Message(100, 5000), bob); }, &bob,
       kShare + 2 * (3 + 100) + 5000, 0},
      {"a numbered message, its receipt naming its sender once more",
       [&] { queue.Message("carol", Message(10, 100), carol, KOVP2PReceipt{"carol", 7, 3}); },
       &carol, kShare + 2 * (5 + 10) + 100 + 5, 3},
      {"a session", [&] { queue.Session("carol", true, 2, carol); }, &carol, kShare + 2 * 5, 0},
      {"a birth, of no connection", [&] { queue.Birth("dave"); }, nullptr, kShare + 2 * 4, 0},
  };
  size_t total = 0, ofBob = 0, ofCarol = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.queue();
    total += c.bytes;
    if (c.heldBy == &bob) ofBob += c.bytes;
    if (c.heldBy == &carol) ofCarol += c.bytes;
    EXPECT_EQ(queue.Bytes(), total);
    EXPECT_EQ(bob->bytes.load(), ofBob);
    EXPECT_EQ(carol->bytes.load(), ofCarol);
  }
  EXPECT_EQ(queue.Size(), 5u);
  // Delivered one by one, each gives back what it held, to its connection too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KOVP2PReceipt receipt;
    KOVNotification* notification = queue.Pop(receipt);
    ASSERT_NE(notification, nullptr);
    EXPECT_EQ(receipt.sequence, c.sequence);
    notification->Release();
    total -= c.bytes;
    if (c.heldBy == &bob) ofBob -= c.bytes;
    if (c.heldBy == &carol) ofCarol -= c.bytes;
    EXPECT_EQ(queue.Bytes(), total);
    EXPECT_EQ(bob->bytes.load(), ofBob);
    EXPECT_EQ(carol->bytes.load(), ofCarol);
  }
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(KOVP2PNetworkQueue, WhatIsDroppedIsGivenBackToo) {
  KOVP2PNetworkQueue queue;
  auto bob = std::make_shared<KOVP2PHeldBytes>();
  queue.Message("bob", Message(10, 100000), bob);
  queue.Status("bob", 2, "away", bob);
  ASSERT_GT(bob->bytes.load(), 100000u);
  queue.Clear();
  EXPECT_EQ(bob->bytes.load(), 0u);
  EXPECT_EQ(queue.Bytes(), 0u);
  EXPECT_EQ(queue.Size(), 0u);
}

// --- Lines a stranger can make the core trace.

TEST(KOVP2PTraceLimiter, OneLinePerKindAndSourcePerIntervalWithHowManyWereHeldBack) {
  using Clock = KOVP2PTraceLimiter::Clock;
  const auto interval = KOVP2PTraceLimiter::kInterval;
  const Clock::time_point start = Clock::now();
  KOVP2PTraceLimiter limiter;
  unsigned long long held = 99;
  struct Step {
    const char* what;
    const char* kind;
    const char* source;
    Clock::duration at;
    bool allowed;
    unsigned long long held;  // when allowed
  } steps[] = {
      {"the first line", "tls", "10.0.0.1", {}, true, 0},
      {"again at once", "tls", "10.0.0.1", std::chrono::seconds(1), false, 0},
      {"and again", "tls", "10.0.0.1", std::chrono::seconds(2), false, 0},
      {"another source", "tls", "10.0.0.2", std::chrono::seconds(2), true, 0},
      {"another kind", "room", "10.0.0.1", std::chrono::seconds(2), true, 0},
      {"an interval later, with the count", "tls", "10.0.0.1", interval, true, 2},
      {"held back again", "tls", "10.0.0.1", interval + std::chrono::seconds(1), false, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(limiter.Allow(step.kind, step.source, start + step.at, held), step.allowed);
    if (step.allowed) {
      EXPECT_EQ(held, step.held);
    }
  }
  // What was quiet for an interval is forgotten: its next line holds nothing back. What held
  // a line back keeps its count for the next line.
  limiter.Forget(start + 2 * interval + std::chrono::seconds(5));
  EXPECT_TRUE(limiter.Allow("tls", "10.0.0.2", start + 2 * interval + std::chrono::seconds(5), held));
  EXPECT_EQ(held, 0u);
  EXPECT_TRUE(limiter.Allow("tls", "10.0.0.1", start + 2 * interval + std::chrono::seconds(5), held));
  EXPECT_EQ(held, 1u);
  EXPECT_EQ(KOVP2PTraceLimiter::HeldBack(0), "");
  EXPECT_EQ(KOVP2PTraceLimiter::HeldBack(57), " (and 57 more like it since the last such line)");
}

TEST(KOVP2PTraceLimiter, AFloodFromManySourcesSharesOneEntry) {
  KOVP2PTraceLimiter limiter;
  const auto now = KOVP2PTraceLimiter::Clock::now();
  unsigned long long held = 0;
  size_t written = 0;
  for (size_t i = 0; i < 3 * KOVP2PTraceLimiter::kMostEntries; ++i) {
    written += limiter.Allow("room", "10.1." + std::to_string(i), now, held);
  }
  EXPECT_EQ(written, KOVP2PTraceLimiter::kMostEntries + 1) << "the rest share one line";
}

TEST(KOVP2PTraceLimiter, TheSourceIsTheAddressWithoutItsPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:40312", "127.0.0.1"},
      {"[::1]:7001", "[::1]"},
      {"[fe80::1%eth0]:7001", "[fe80::1%eth0]"},
      {"memory:3", "memory"},
      {"?", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(KOVP2PTraceLimiter::SourceOf(c.first), c.second);
}

}  // namespace
