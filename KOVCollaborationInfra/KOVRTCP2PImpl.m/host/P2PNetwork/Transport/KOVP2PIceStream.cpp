/*
 * Forwards each stream call to the shared KOVP2PIceCore, so the stream keeps no state of its own
 * beyond that reference.
 */
#include "Transport/KOVP2PIceStream.h"

#include "Transport/KOVP2PIceCore.h"

KOVP2PIceStream::KOVP2PIceStream(std::shared_ptr<KOVP2PIceCore> core) : core_(std::move(core)) {}

// Closes explicitly, because another holder of the shared core may outlive the stream, and
// dropping core_ would then end nothing.
KOVP2PIceStream::~KOVP2PIceStream() { core_->Close(); }

asio::any_io_executor KOVP2PIceStream::Executor() { return core_->Executor(); }

void KOVP2PIceStream::AsyncReadSome(asio::mutable_buffer buffer, Handler handler) {
  core_->Read(buffer, std::move(handler));
}

void KOVP2PIceStream::AsyncWriteSome(asio::const_buffer buffer, Handler handler) {
  core_->Write(buffer, std::move(handler));
}

void KOVP2PIceStream::Close() { core_->Close(); }

std::string KOVP2PIceStream::Remote() const { return core_->Remote(); }

std::string KOVP2PIceStream::Path() const { return core_->Path(); }

std::string KOVP2PIceStream::Family() const { return core_->Family(); }
