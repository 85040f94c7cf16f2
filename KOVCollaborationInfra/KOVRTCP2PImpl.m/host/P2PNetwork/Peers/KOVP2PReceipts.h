// The receiving side of version 2's delivery: for each sender, what this core has had of the
// sender's latest run, by sequence number (KOVP2PNetworkFrames.h): the newest message
// received, the newest handed to the host, and the newest acknowledged to the sender. A
// sender sends again whatever it has no acknowledgement for each time it comes back; here a
// copy of a message received before is known and dropped, so the host is handed each one
// once. A core that restarts (a new process) has no receipts: it takes everything its
// senders still hold.
//
// What "acknowledged" means is the host's to say: the core acknowledges only what its host
// calls durable (KOVP2PNetworkCore::Acknowledge, or the end of each DeliverPending for a host
// that never says so), since a host killed after it was handed a message and before it kept
// it would lose it for good once the sender forgot it.
//
// Kept for the core's life, across Stop and Initialize, one entry per sender name (a new run
// or a new identity of that name replaces it). Thread-safe: the network thread receives, the
// host's thread hands and acknowledges.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KOVP2PNetwork_export.h"

// One message of a sender's run, or, as an acknowledgement, everything up to it.
struct KOVP2PReceipt {
  std::string name;  // the sender, UTF-8
  uint64_t run = 0;  // the instance of the sender's hello
  uint64_t sequence = 0;
};

class KOVP2PNETWORK_EXPORT KOVP2PReceipts {
 public:
  // Message `receipt` arrived from identity `fingerprint`: true when it is new (to hand to
  // the host), false for a copy of one received before. A run or identity not seen before
  // starts anew from this message, whatever its number: the sender has forgotten, or this
  // core never knew, what came before it.
  bool Receive(const KOVP2PReceipt& receipt, const std::string& fingerprint);
  // The host was handed that message.
  void Handed(const KOVP2PReceipt& receipt);
  // Marks everything handed as acknowledged, and returns what that newly covers: one
  // acknowledgement per sender whose handed messages went past its last one.
  std::vector<KOVP2PReceipt> Acknowledge();
  // The newest message of `name`'s run `run` acknowledged so far, 0 for none: told again to
  // the sender on each new connection, since one sent before may have been lost with the
  // connection.
  uint64_t Acknowledged(const std::string& name, uint64_t run) const;

 private:
  struct Sender {
    std::string fingerprint;
    uint64_t run = 0;
    uint64_t received = 0;
    uint64_t handed = 0;
    uint64_t acknowledged = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Sender> senders_;
};
