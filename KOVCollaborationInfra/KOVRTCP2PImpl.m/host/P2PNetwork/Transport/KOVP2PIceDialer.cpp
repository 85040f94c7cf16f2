#include "Transport/KOVP2PIceDialer.h"

#include "Transport/KOVP2PGlibLoop.h"

KOVP2PIceDialer::KOVP2PIceDialer(asio::any_io_executor executor, KOVP2PIceOptions options)
    : executor_(std::move(executor)), options_(std::move(options)) {}

KOVP2PIceDialer::~KOVP2PIceDialer() = default;

std::unique_ptr<KOVP2PIceAgent> KOVP2PIceDialer::MakeAgent(bool controlling) {
  if (!loop_) loop_ = std::make_unique<KOVP2PGlibLoop>();
  KOVP2PIceOptions options = options_;
  options.controlling = controlling;
  return std::make_unique<KOVP2PIceAgent>(*loop_, executor_, std::move(options));
}
