/*
 * Collects lines under mutex_ and writes them under writing_, so that appenders go on while a slow
 * write runs. Flush takes writing_ first and mutex_ inside it, swaps the two buffers, and calls
 * the writer with only writing_ held. The batch's thread sleeps until the oldest line is due and
 * then goes through the same Flush.
 */
#include "OutputBatch.h"

KOVHostOutputBatch::KOVHostOutputBatch(Writer write)
    : write_(std::move(write)), thread_([this] { FlushWhenDue(); }) {}

KOVHostOutputBatch::~KOVHostOutputBatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
  Flush();
}

void KOVHostOutputBatch::Flush() {
  std::lock_guard<std::mutex> writer(writing_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Even when nothing waits, holding writing_ here means that a write begun by another thread
    // has ended.
    if (waiting_.empty()) return;
    out_.swap(waiting_);  // the appenders go on in the room the last write left
  }
  std::string error;
  const bool written = write_(out_, error);
  out_.clear();
  if (!written) {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    failure_ = error.empty() ? "write error" : error;
    waiting_.clear();
  }
}

void KOVHostOutputBatch::WriteThrough() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writeThrough_ = true;
  }
  Flush();
}

std::string KOVHostOutputBatch::TakeFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string failure;
  failure.swap(failure_);
  return failure;
}

void KOVHostOutputBatch::FlushWhenDue() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!ending_) {
    if (waiting_.empty()) {
      idle_ = true;
      wake_.wait(lock);
      idle_ = false;
      continue;
    }
    const Clock::time_point due = oldest_ + kMaxDelay;
    if (Clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    lock.unlock();
    Flush();
    lock.lock();
  }
}
