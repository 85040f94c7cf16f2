#include "Transport/KOVP2PGlibLoop.h"

#include <glib.h>

KOVP2PGlibLoop::KOVP2PGlibLoop()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    // Held work (an agent's asynchronous close) gets a bounded time to finish.
    const gint64 deadline = g_get_monotonic_time() + kHeldWaitMs * 1000;
    while (held_.load() > 0 && g_get_monotonic_time() < deadline) {
      if (!g_main_context_iteration(context_, FALSE)) g_usleep(2000);
    }
    g_main_context_pop_thread_default(context_);
  });
}

KOVP2PGlibLoop::~KOVP2PGlibLoop() {
  Stop();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void KOVP2PGlibLoop::Post(std::function<void()> function) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_) {
    lock.unlock();
    return;  // `function` and its captures die here, on the caller's thread
  }
  queue_.push_back(std::move(function));
  if (!scheduled_) {
    scheduled_ = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer self) -> gboolean {
          static_cast<KOVP2PGlibLoop*>(self)->Drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }
}

// The queue, rather than one GLib source per function, keeps the hand-over under our own
// lock: the order is the posting order, and the thread sanitizer sees it.
void KOVP2PGlibLoop::Drain() {
  for (;;) {
    std::function<void()> function;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) {
        scheduled_ = false;
        return;
      }
      function = std::move(queue_.front());
      queue_.pop_front();
    }
    function();
  }
}

void KOVP2PGlibLoop::Hold() { ++held_; }

void KOVP2PGlibLoop::Release() { --held_; }

bool KOVP2PGlibLoop::OnLoopThread() const { return g_main_context_is_owner(context_); }

void KOVP2PGlibLoop::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
  }
  // Quit after everything posted so far: posted last.
  Post([this] { g_main_loop_quit(loop_); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  if (thread_.joinable()) thread_.join();
}
