/*
 * Moves three marks per sender under one mutex: Receive raises the received one, Handed the handed
 * one, and Acknowledge brings the acknowledged one up to the handed one.
 */
#include "Peers/KOVP2PReceipts.h"

bool KOVP2PReceipts::Receive(const KOVP2PReceipt& receipt, const std::string& fingerprint) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A name not seen before gets an empty entry here, whose `received` of 0 makes the test below
  // start it anew.
  Sender& sender = senders_[receipt.name];
  if (sender.run != receipt.run || sender.fingerprint != fingerprint || sender.received == 0) {
    sender = Sender{fingerprint, receipt.run, receipt.sequence, 0, 0};
    return true;
  }
  // Relies on a run's messages arriving in rising order: after 5 and 7, a late 6 would be taken
  // for a copy.
  if (receipt.sequence <= sender.received) return false;
  sender.received = receipt.sequence;
  return true;
}

void KOVP2PReceipts::Handed(const KOVP2PReceipt& receipt) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = senders_.find(receipt.name);
  // A message of an older run, handed after its sender came back with a new one, counts for
  // nothing: that run is over.
  if (found == senders_.end() || found->second.run != receipt.run) return;
  if (receipt.sequence > found->second.handed) found->second.handed = receipt.sequence;
}

std::vector<KOVP2PReceipt> KOVP2PReceipts::Acknowledge() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<KOVP2PReceipt> acknowledgements;
  for (auto& [name, sender] : senders_) {
    // Without this test a sender with nothing newly handed would be acknowledged again on each
    // call.
    if (sender.handed <= sender.acknowledged) continue;
    sender.acknowledged = sender.handed;
    acknowledgements.push_back({name, sender.run, sender.acknowledged});
  }
  return acknowledgements;
}

uint64_t KOVP2PReceipts::Acknowledged(const std::string& name, uint64_t run) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = senders_.find(name);
  return found != senders_.end() && found->second.run == run ? found->second.acknowledged : 0;
}
