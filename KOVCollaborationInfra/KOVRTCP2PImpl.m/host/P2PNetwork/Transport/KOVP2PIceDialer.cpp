/*
 * Hands out ICE agents that all run on one GLib loop: a dialer takes the loop at its first
 * MakeAgent and its shared pointer keeps it alive, while the agents get only a reference.
 */
#include "Transport/KOVP2PIceDialer.h"

#include <mutex>

#include "Transport/KOVP2PGlibLoop.h"

namespace {
// The process's loop while some dialer holds it.
std::shared_ptr<KOVP2PGlibLoop> SharedLoop() {
  static std::mutex mutex;
  // Weak, so this static alone does not keep the loop alive: after the last holder lets go, lock()
  // gives null and the next call makes a new one.
  static std::weak_ptr<KOVP2PGlibLoop> shared;
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<KOVP2PGlibLoop> loop = shared.lock();
  if (!loop) {
    loop = std::make_shared<KOVP2PGlibLoop>();
    shared = loop;
  }
  return loop;
}
}  // namespace

KOVP2PIceDialer::KOVP2PIceDialer(asio::any_io_executor executor, KOVP2PIceOptions options)
    : executor_(std::move(executor)), options_(std::move(options)) {}

KOVP2PIceDialer::~KOVP2PIceDialer() = default;

std::unique_ptr<KOVP2PIceAgent> KOVP2PIceDialer::MakeAgent(bool controlling) {
  if (!loop_) loop_ = SharedLoop();
  KOVP2PIceOptions options = options_;
  options.controlling = controlling;
  return std::make_unique<KOVP2PIceAgent>(*loop_, executor_, std::move(options));
}
