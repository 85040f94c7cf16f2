/*
 * Runs a private GLib main context on its own thread and lets other threads hand it work. Post()
 * queues a function as a one-shot source, the loop thread runs it, and Stop() refuses further
 * posts, queues a quit and joins the thread. Hold() and Release() move a count that keeps the
 * thread dispatching for a bounded time after the quit.
 */
#include "KOVP2PGlibLoop.h"

#include <glib.h>

#include <memory>

KOVP2PGlibLoop::KOVP2PGlibLoop()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    // What was posted before Stop() still runs (an agent's teardown among it); bounded, in
    // case a source keeps itself ready.
    for (int i = 0; i < 10000 && g_main_context_iteration(context_, FALSE); ++i) {
    }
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
  // The lock covers both the check and the attach, so a function is either queued before Stop()
  // queues its quit or dropped.
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_) {
    lock.unlock();
    return;  // `function` and its captures die here
  }
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority; the default one puts posted functions level with
  // ordinary I/O sources and ahead of the quit.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // GLib owns the heap copy and deletes it through the last callback when the source is destroyed,
  // run or not.
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(function)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

void KOVP2PGlibLoop::Hold() { ++held_; }

void KOVP2PGlibLoop::Release() { --held_; }

bool KOVP2PGlibLoop::OnLoopThread() const { return g_main_context_is_owner(context_); }

void KOVP2PGlibLoop::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  // Quit after everything posted so far: posted last, at the lowest priority.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_LOW);
  g_source_set_callback(
      source,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
  if (thread_.joinable()) thread_.join();
}
