// The far ends of the network benchmarks, each a child process (the benchmark program run
// again in another role), and the near ends that drive them from the benchmark's thread:
//
//  - ModuleLink: alice here, the module over a networked core installed as the local peer,
//    and bob in the child, the module over its own networked core, whose host answers every
//    text message from alice with the same text and every data message with the text "ack"
//    (from inside the event, as a host may);
//  - TlsLink: a bare TLS 1.3 connection over loopback through the same library (Asio's TLS
//    on OpenSSL, a self-signed certificate on each side, as the core's), whose far end
//    echoes every ping record, answers every data record with a one-byte ack record and
//    takes message records without an answer (one thread, as a receiver that only counts).
//
// Both far ends end when the pipe to their standard input closes (the benchmark ended, or
// died): no child outlives the program.
#pragma once
#include <sys/types.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchStorage.h"
#include "network/FarEnd.h"
#include "KOVIRTCClientEx.h"
#include "KOVP2PNetworkCore.h"

class KOVRTCClientP2PImpl;

// When the program was started as a far end (the role is in its environment), runs that
// role with its arguments to its end and returns its exit status; else returns -1.
int RunFarEndIfAsked(int argc, char** argv);

class ModuleLink {
 public:
  // alice up and listening, bob started and connected both ways. Throws when that does not
  // happen within 20 s.
  ModuleLink();
  ~ModuleLink();

  KOVIRTCClientEx& Alice() { return *host_; }
  // Delivers alice's notifications until `done` holds (sleeping on the core's wake-up
  // descriptor); false when 10 s pass first.
  bool WaitUntil(const std::function<bool()>& done);
  // Text messages from bob that alice's module raised, and the last one's text.
  long long Answers() const { return answers_; }
  const KOVUnicodeString& LastAnswer() const { return lastAnswer_; }
  // bob's process.
  pid_t BobPid() const;

 private:
  TemporaryDirectory directory_;
  std::unique_ptr<KOVP2PNetworkCore> core_;
  KOVRTCClientP2PImpl* client_ = nullptr;  // one reference
  KOVIRTCClientEx* host_ = nullptr;        // one reference
  int subscription_ = 0;
  long long answers_ = 0;
  KOVUnicodeString lastAnswer_;
  std::unique_ptr<FarEnd> bob_;
};

class TlsLink {
 public:
  // Kinds of record: [4-byte length][kind][length bytes].
  static constexpr char kPing = 'p', kData = 'd', kAck = 'a', kMessage = 'm';

  TlsLink();
  ~TlsLink();
  // Writes one record.
  void Write(char kind, const std::vector<uint8_t>& body);
  // Writes `count` records of `body`, handed to TLS kRecordsPerWrite at a time, as the core
  // hands over the frames waiting for a connection (64 at most, which asio's TLS stream puts
  // into one TLS record when they fit its 8 KiB): the same wire as a busy core's sender.
  static constexpr int kRecordsPerWrite = 64;
  void WriteMany(char kind, const std::vector<uint8_t>& body, int count);
  // Reads one record, its body into `body`; the kind, or 0 at the end.
  char Read(std::vector<uint8_t>& body);
  // The far end's process.
  pid_t ServerPid() const;

 private:
  TemporaryDirectory directory_;
  std::unique_ptr<FarEnd> server_;
  asio::io_context io_;
  asio::ssl::context tls_;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream_;
};
