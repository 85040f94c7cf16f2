// A GLib main loop on a thread of its own: where libnice's agents live. Every libnice call and
// every libnice callback of the ICE transport happens on this thread, so libnice is never
// touched from two threads; the network thread talks to it only through Post().
//
// Ownership: the loop outlives every agent made on it. Stop() (or the destructor) ends the
// thread after the functions already posted have run; functions posted later are dropped
// without running (their captures are destroyed on the caller's thread). Stop() from two
// threads at once is not supported.
#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "KOVP2PNetwork_export.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

class KOVP2PNETWORK_EXPORT KOVP2PGlibLoop {
 public:
  KOVP2PGlibLoop();
  ~KOVP2PGlibLoop();
  KOVP2PGlibLoop(const KOVP2PGlibLoop&) = delete;
  KOVP2PGlibLoop& operator=(const KOVP2PGlibLoop&) = delete;

  GMainContext* Context() const { return context_; }
  // Runs `function` on the loop's thread, later (never inside this call), in posting order.
  // Any thread.
  void Post(std::function<void()> function);
  // True on the loop's thread.
  bool OnLoopThread() const;
  // Work that finishes on its own on the loop (an agent's asynchronous close): Stop() gives
  // it up to kHeldWait to finish. Any thread.
  void Hold();
  void Release();
  static constexpr int kHeldWaitMs = 1000;
  // Runs what is posted, then (up to kHeldWaitMs) what is held, then ends the thread.
  // Idempotent; not from the loop's thread.
  void Stop();

 private:
  void Drain();

  GMainContext* context_;
  GMainLoop* loop_;
  std::mutex mutex_;
  bool stopped_ = false;
  bool scheduled_ = false;  // an idle source will drain queue_
  std::deque<std::function<void()>> queue_;
  std::atomic<int> held_{0};
  std::thread thread_;
};
