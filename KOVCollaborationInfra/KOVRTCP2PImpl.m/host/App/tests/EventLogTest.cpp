// Output written in batches: every write hands over whole lines, in order, from any number
// of threads; a line waiting alone reaches its output without anyone flushing; and a program
// following the event log while it is written reads every record whole, in order, and finds
// the file ending at a line end whenever the writers rest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "EventJson.h"
#include "EventLog.h"
#include "OutputBatch.h"
#include "tests/NetworkTestFiles.h"

namespace {
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// What a batch handed to its writer, call by call.
struct Recorded {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> writes;

  KOVHostOutputBatch::Writer Writer() {
    return [this](std::string_view bytes, std::string&) {
      std::lock_guard<std::mutex> lock(mutex);
      writes.emplace_back(bytes);
      changed.notify_all();
      return true;
    };
  }
};

// "<thread> <number> <filler>": lines of many lengths, some longer than a batch holds.
std::string LineOf(int thread, int number) {
  const size_t filler = number % 97 == 0 ? KOVHostOutputBatch::kMaxBytes + 10 : number % 300;
  return std::to_string(thread) + " " + std::to_string(number) + " " + std::string(filler, 'x');
}

TEST(KOVHostOutputBatch, EveryWriteIsWholeLinesInTheOrderTheyCame) {
  constexpr int kThreads = 4, kLines = 3000;
  Recorded recorded;
  {
    KOVHostOutputBatch batch(recorded.Writer());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&batch, t] {
        for (int i = 0; i < kLines; ++i) {
          batch.AppendLine(LineOf(t, i));
          if (i % 500 == 0) batch.Flush();  // as the host does between its waits
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }  // the rest is written by the destructor
  std::vector<int> next(kThreads, 0);
  for (const std::string& write : recorded.writes) {
    ASSERT_FALSE(write.empty());
    ASSERT_EQ(write.back(), '\n') << "a write that ends inside a line";
    size_t start = 0;
    while (start < write.size()) {
      const size_t end = write.find('\n', start);
      const std::string line = write.substr(start, end - start);
      const int thread = std::stoi(line);
      const int number = std::stoi(line.substr(line.find(' ') + 1));
      ASSERT_GE(thread, 0);
      ASSERT_LT(thread, kThreads);
      ASSERT_EQ(number, next[thread]) << "a line of thread " << thread << " lost or out of order";
      ASSERT_EQ(line, LineOf(thread, number)) << "a line cut or mixed with another";
      ++next[thread];
      start = end + 1;
    }
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

TEST(KOVHostOutputBatch, ALineLeftAloneIsWrittenWithinTheBound) {
  Recorded recorded;
  KOVHostOutputBatch batch(recorded.Writer());
  for (const char* line : {"first", "second, after the batch's thread went to sleep"}) {
    SCOPED_TRACE(line);
    batch.AppendLine(line);  // nobody flushes
    std::unique_lock<std::mutex> lock(recorded.mutex);
    // The bound is 50 ms; a second leaves room for a loaded machine.
    EXPECT_TRUE(recorded.changed.wait_for(lock, milliseconds(1000), [&] {
      return !recorded.writes.empty() && recorded.writes.back() == std::string(line) + "\n";
    }));
    lock.unlock();
    std::this_thread::sleep_for(3 * KOVHostOutputBatch::kMaxDelay);
  }
}

// The end of a run that a signal may cut short: what waits goes out at once, and then each
// line before its Append returns, so that nothing is ever left in the batch.
TEST(KOVHostOutputBatch, WritingThroughLeavesNothingWaiting) {
  Recorded recorded;
  KOVHostOutputBatch batch(recorded.Writer());
  batch.AppendLine("made before");
  batch.WriteThrough();
  auto written = [&recorded] {
    std::lock_guard<std::mutex> lock(recorded.mutex);
    std::string all;
    for (const std::string& write : recorded.writes) all += write;
    return all;
  };
  EXPECT_EQ(written(), "made before\n");
  batch.AppendLine("one");
  EXPECT_EQ(written(), "made before\none\n");
  batch.Append([](std::string& out) { out += "two\nthree\n"; });
  EXPECT_EQ(written(), "made before\none\ntwo\nthree\n");
}

TEST(KOVHostOutputBatch, AfterAFailedWriteNothingMoreIsWrittenAndTheReasonIsTakenOnce) {
  int calls = 0;
  KOVHostOutputBatch batch([&calls](std::string_view, std::string& error) {
    ++calls;
    error = "disk full";
    return false;
  });
  batch.AppendLine("lost");
  batch.Flush();
  batch.AppendLine("never written");
  batch.Flush();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(batch.TakeFailure(), "disk full");
  EXPECT_EQ(batch.TakeFailure(), "");
}

// Follows a file as `tail -f` would: what comes after the last line end is kept until its
// end comes; every whole line is handed to `line`.
class Follower {
 public:
  explicit Follower(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Follower() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Reads what was added; false when the file cannot be read.
  template <typename Line>
  bool ReadOn(Line line) {
    char chunk[65536];
    ssize_t got;
    while ((got = ::read(fd_, chunk, sizeof chunk)) > 0) {
      rest_.append(chunk, static_cast<size_t>(got));
    }
    size_t start = 0, end;
    while ((end = rest_.find('\n', start)) != std::string::npos) {
      line(rest_.substr(start, end - start));
      start = end + 1;
    }
    rest_.erase(0, start);
    return got == 0;
  }
  // What follows the last line end read so far.
  const std::string& Rest() const { return rest_; }

 private:
  int fd_;
  std::string rest_;
};

TEST(KOVHostEventLog, AProgramFollowingTheLogReadsEveryRecordWholeAndInOrder) {
  kovnet_test::TempDir dir;
  const std::string path = dir.path() + "/events.jsonl";
  KOVHostEventLog log;
  std::string error;
  ASSERT_TRUE(log.Open(path, error)) << error;

  constexpr int kRounds = 4, kPerRound = 2000;
  std::atomic<bool> writing{true};
  std::atomic<long long> seen{0};
  std::atomic<bool> whole{true};
  std::thread reader([&] {
    Follower follower(path);
    long long last = 0;
    auto take = [&](const std::string& line) {
      const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
      if (!record.is_object() || record.value("seq", 0LL) != last + 1) whole = false;
      last = record.value("seq", last);
    };
    while (writing) {
      if (!follower.ReadOn(take)) whole = false;
      seen = last;
    }
    follower.ReadOn(take);
    seen = last;
  });

  // The host's thread writes events of many sizes; another thread's error records are
  // flushed at once, as the report does with error traces.
  long long written = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::thread errors([&log] {
      for (int i = 0; i < 50; ++i) {
        std::string fields;
        KOVHostJsonWriter(fields).Key("source").Text("trace").Key("text").Text("failed \"\n\"");
        log.Write("error", fields);
        log.Flush();
      }
    });
    for (int i = 0; i < kPerRound; ++i) {
      std::string fields;
      KOVHostJsonWriter(fields).Key("text").Text(std::string(static_cast<size_t>(i % 700), 'm'));
      log.Write("event", fields);
    }
    errors.join();
    written += kPerRound + 50;
    // The writers rest: once the log is flushed the file ends at a line end and holds every
    // record so far.
    log.Flush();
    Follower atRest(path);
    long long lines = 0;
    ASSERT_TRUE(atRest.ReadOn([&](const std::string&) { ++lines; }));
    EXPECT_EQ(atRest.Rest(), "") << "the file rests with part of a line at its end";
    EXPECT_EQ(lines, written);
  }
  writing = false;
  reader.join();
  EXPECT_TRUE(whole) << "the follower read a line that was not one whole record in order";
  EXPECT_EQ(seen.load(), written);
}
}  // namespace
