// The state one ICE negotiation and its stream share between the network thread (the
// executor) and the GLib loop thread where libnice lives. Internal to KOVP2PIceAgent and
// KOVP2PIceStream; their headers say the threading rules, this one what each member is.
//
// One mutex guards everything the two threads share. libnice is never called while it is
// held, because libnice may call back into us from inside any call.
#pragma once
#include <asio.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "Transport/KOVP2PIceAgent.h"

typedef struct _NiceAgent NiceAgent;
typedef struct _GSource GSource;

class KOVP2PIceCore : public std::enable_shared_from_this<KOVP2PIceCore> {
 public:
  using Handler = KOVP2PByteStream::Handler;

  KOVP2PIceCore(KOVP2PGlibLoop& loop, asio::any_io_executor executor, KOVP2PIceOptions options);
  ~KOVP2PIceCore();

  asio::any_io_executor Executor() const { return executor_; }

  // The agent's side (executor thread).
  void Gather(KOVP2PIceAgent::GatherHandler handler);
  void Connect(const KOVP2PIceParameters& remote, KOVP2PIceAgent::ConnectHandler handler);
  // True once a stream was handed over: the agent no longer closes the core.
  bool HandedOver();

  // The stream's side (executor thread).
  void Read(asio::mutable_buffer buffer, Handler handler);
  void Write(asio::const_buffer buffer, Handler handler);
  void Close();
  std::string Remote();
  std::string Path();
  std::string Family();

 private:
  friend struct KOVP2PIceCoreAccess;  // libnice's callback trampolines
  enum class State { kIdle, kGathering, kGathered, kChecking, kOpen, kFailed, kClosed };

  // Loop thread.
  void StartOnLoop();
  void GatheredOnLoop();
  void SetRemoteOnLoop(KOVP2PIceParameters remote);
  void StateChangedOnLoop(unsigned state);
  void ReceivedOnLoop(const char* data, std::size_t size);
  void SendOnLoop();
  void ResumeOnLoop();
  void TeardownOnLoop();
  void LearnPairOnLoop();
  void HandshakeOnLoop();
  // A timer firing once after `after`, or every `after` when `repeat`.
  GSource* TimerOnLoop(std::chrono::milliseconds after, void (*fire)(KOVP2PIceCore*),
                       bool repeat = false);
  // Every keepalive time while open: a keepalive when nothing was sent, a failure when
  // nothing was heard for the silence limit.
  void LivenessOnLoop();
  void FailOnLoop(const asio::error_code& error, const std::string& why);

  // Under mutex_: hands a pending handler its result on the executor.
  void Complete(Handler& handler, const asio::error_code& error, std::size_t n);
  // Under mutex_: copies what is buffered into the pending read, if both exist.
  void DeliverLocked();

  KOVP2PGlibLoop& loop_;
  asio::any_io_executor executor_;
  const KOVP2PIceOptions options_;

  // Loop thread only.
  NiceAgent* agent_ = nullptr;
  unsigned stream_id_ = 0;
  GSource* gather_timer_ = nullptr;
  GSource* connect_timer_ = nullptr;
  GSource* liveness_timer_ = nullptr;
  bool ready_ = false;  // the component has a selected, working pair
  bool sent_hello_ = false;
  // The hello and keepalives not yet taken by libnice; sent only between chunks.
  std::string control_out_;
  std::size_t write_sent_ = 0;  // bytes of the pending write's chunk libnice has taken
  std::chrono::steady_clock::time_point last_sent_, last_heard_;

  std::mutex mutex_;
  State state_ = State::kIdle;
  bool handed_over_ = false;
  KOVP2PIceAgent::GatherHandler gather_handler_;
  KOVP2PIceAgent::ConnectHandler connect_handler_;
  std::string hello_in_;  // the peer's handshake bytes, until they are whole
  // The chunk being received: its length's bytes seen (0..2) and what is left of its data.
  std::size_t header_seen_ = 0;
  std::size_t chunk_left_ = 0;
  std::string inbound_;   // received, not yet read: inbound_.size() - inbound_at_ bytes
  std::size_t inbound_at_ = 0;
  bool paused_ = false;  // reception paused at the bound
  asio::error_code ended_;  // eof, or the failure that ended the stream
  asio::mutable_buffer read_buffer_;
  Handler read_handler_;
  std::string write_data_;  // the pending write's chunk (its length first), until sent whole
  Handler write_handler_;
  std::string path_ = "ice-direct";
  std::string family_ = "IPv4";
  std::string remote_;
};
