// Whole lines on their way to an output (the event log, standard output), written in batches
// instead of one write each: printing and logging a received message then costs a copy into
// memory, and a write call serves many lines.
//
// What a reader of the output can rely on: lines come out in the order they were appended,
// and every write hands over whole lines only, so that the output never rests with half a
// line at its end (a reader that follows the file and keeps what follows its last line end
// for later sees every line whole). What waits is written
//   - by Flush, which the owner calls before it waits for anything (a prompt, its input);
//   - by the batch's own thread, once the oldest line has waited kMaxDelay (it wakes at most
//     once a kMaxDelay while lines come, and sleeps once a wake-up finds none);
//   - at once when kMaxBytes wait, by the thread that appends;
//   - at once, by the thread that appends, once WriteThrough was called;
//   - by the destructor.
//
// Threading: Append and Flush may be called from any thread. The writer is called with no
// lock of the caller's held, one call at a time, in order, from whichever thread flushes.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class KOVHostOutputBatch {
 public:
  using Clock = std::chrono::steady_clock;
  // The longest a line waits in the batch, and how much may wait.
  static constexpr std::chrono::milliseconds kMaxDelay{50};
  static constexpr size_t kMaxBytes = 64 * 1024;

  // Writes `bytes` (whole lines) to the output: true once all of them are out, false with
  // the reason in `error` when they cannot be. After a failure the batch writes nothing more.
  using Writer = std::function<bool(std::string_view bytes, std::string& error)>;

  // Starts the batch's thread. `write` must stay usable until the destructor returns.
  explicit KOVHostOutputBatch(Writer write);
  // Writes what waits, then ends the thread.
  ~KOVHostOutputBatch();
  KOVHostOutputBatch(const KOVHostOutputBatch&) = delete;
  KOVHostOutputBatch& operator=(const KOVHostOutputBatch&) = delete;

  // Calls `make(buffer)`, which appends one or more whole lines (each with its "\n") to the
  // buffer, under the batch's lock: what `make` reads or changes may be guarded by it, and
  // lines made by concurrent calls never mix. `make` must not call the batch. Nothing is
  // made after a failed write.
  template <typename Make>
  void Append(Make&& make) {
    bool full = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failed_) return;
      const bool wasEmpty = waiting_.empty();
      make(waiting_);
      if (wasEmpty && !waiting_.empty()) {
        oldest_ = Clock::now();
        // A thread that is not idle looks again by the time the line is due anyway.
        if (idle_) wake_.notify_one();
      }
      full = writeThrough_ || waiting_.size() >= kMaxBytes;
    }
    if (full) Flush();
  }
  // Appends `line` and a line end.
  void AppendLine(std::string_view line) {
    Append([line](std::string& buffer) {
      buffer += line;
      buffer += '\n';
    });
  }

  // Writes what waits, on the calling thread, before it returns.
  void Flush();
  // Writes what waits, and from now on every line as it is appended: for the end of a run
  // that a signal may cut short at any moment (no line then waits in the batch).
  void WriteThrough();

  // Why a write failed, once: empty when none failed or the failure was already taken.
  std::string TakeFailure();

 private:
  void FlushWhenDue();  // the batch's thread

  const Writer write_;
  std::mutex mutex_;  // guards what follows, up to the writer's part
  std::condition_variable wake_;
  std::string waiting_;      // whole lines not yet handed to the writer
  Clock::time_point oldest_;  // when the first of them came
  bool idle_ = false;        // the batch's thread sleeps until a line comes
  bool writeThrough_ = false;
  bool failed_ = false;
  std::string failure_;  // not yet taken
  bool ending_ = false;

  std::mutex writing_;  // held while the writer runs: one write at a time, in order
  std::string out_;     // what the writer is given (guarded by writing_)
  std::thread thread_;
};
