// The presence record's reader on arbitrary bytes, as a watcher gets them from the hash
// table. A refusal must say why and leave the output alone; an accepted record must hold
// only what its bounds and its form allow (a name a person can read among them, addresses
// only in the old form), carry the fingerprint of the certificate it carries, and be judged
// the same way again under its own name and pinned identity, but never under another name.
#include <cstdint>
#include <string>

#include "Discovery/KOVP2PNetworkPresenceRecord.h"
#include "Identity/KOVP2PNetworkIdentity.h"
#include "Protocol/KOVP2PPeerName.h"
#include "Transport/KOVP2PNetworkCertificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KOVP2PPresenceRecord record;
  record.userName = "untouched";
  const KOVP2PPresenceCheck check = KOVP2POpenPresenceRecord(data, size, record);
  if (!check.ok()) {
    if (check.reason.empty() || record.userName != "untouched") __builtin_trap();
    return 0;
  }
  // Addresses come only with the old form (data[4] its version byte), 1 to 8 of them.
  const bool oldForm = data[4] == kKOVP2PPresenceOldRecordVersion;
  if (KOVP2PPeerNameProblem(record.userName) || record.addresses.empty() == oldForm ||
      record.addresses.size() > kKOVP2PPresenceMaxAddresses || record.certificateDer.empty() ||
      record.certificateDer.size() > kKOVP2PPresenceMaxCertificateBytes) {
    __builtin_trap();
  }
  if (KOVP2PSha256Hex(record.certificateDer.data(), record.certificateDer.size()) !=
      record.fingerprint) {
    __builtin_trap();
  }
  KOVP2PPresenceRecord judged;
  if (!KOVP2PJudgePresenceRecord(data, size, record.userName, record.fingerprint, judged).ok() ||
      judged.sequence != record.sequence) {
    __builtin_trap();
  }
  if (KOVP2PJudgePresenceRecord(data, size, record.userName + "x", "", judged).verdict !=
      KOVP2PPresenceVerdict::WrongName) {
    __builtin_trap();
  }
  return 0;
}
