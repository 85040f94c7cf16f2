// kovrtc-host as a person runs it on the networked core, receiving from one peer: the tool
// (bob) in a child process listening on 127.0.0.1, with or without its event log, its
// standard output a pipe read here as a terminal would; alice a networked core in this
// process, with no module (its sends are the core's own, so that the sender costs as little
// as a bare TLS sender), that dials it.
#pragma once
#include <memory>
#include <string>

#include "BenchStorage.h"
#include "KOVP2PNetworkCore.h"
#include "network/NetworkPeers.h"

class ToolLink {
 public:
  // The texts alice sends: 16 characters, as the other short-message rows.
  static constexpr int kTextLength = 16;

  // bob logged in and listening (with --events in the temporary directory when `eventLog`),
  // alice connected to it. Throws when that does not happen within 20 s.
  explicit ToolLink(bool eventLog);
  ~ToolLink();

  // Sends `count` text messages, then one more whose text names this batch, and reads the
  // tool's output until that one's event is printed. False when 20 s pass first, or when the
  // tool printed another number of events than it was sent.
  bool SendAndWait(int count);

 private:
  bool Send(const std::string& text);
  // Reads bob's output until a line holds `mark`, counting the events printed meanwhile;
  // what follows the mark is kept in after_.
  bool ReadUntil(const std::string& mark, long long& events);

  TemporaryDirectory directory_;
  std::unique_ptr<FarEnd> bob_;
  std::unique_ptr<KOVP2PNetworkCore> alice_;
  std::string output_;  // bob's output not yet looked at
  std::string after_;   // what followed the last mark found
  long long batches_ = 0;
};
