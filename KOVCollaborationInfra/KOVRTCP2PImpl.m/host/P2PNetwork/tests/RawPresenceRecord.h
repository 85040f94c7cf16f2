// A presence record's wire form laid out field by field (Discovery/KOVP2PNetworkPresenceRecord.h),
// in either form: the current one, which the encoder writes, or the old one of version 1 with
// its addresses, status and description, which only older peers publish. A test can break any
// field and still sign the result properly, or write what an older peer writes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkPresenceRecord.h"
#include "KOVText.h"

namespace kovnet_test {

struct RawPresenceRecord {
  std::string magic = "KOVP";
  uint8_t version = kKOVP2PPresenceRecordVersion;
  std::string name = "bob";
  uint64_t sequence = 7;
  // The old form's fields: written only when `version` is kKOVP2PPresenceOldRecordVersion.
  uint16_t protocolVersion = 1;
  int32_t status = 2;
  std::string description = "away";
  std::vector<std::string> addresses = {"127.0.0.1:7001"};
  std::vector<uint8_t> fingerprint;
  std::vector<uint8_t> certificate;
  std::vector<uint8_t> signature;  // used as it is when no signer is given

  // An old-form record of `signer`'s identity naming `name`, at `addresses`.
  static RawPresenceRecord OldForm(const KOVP2PPresenceSigner& signer, const std::string& name,
                                   std::vector<std::string> addresses) {
    RawPresenceRecord raw;
    raw.version = kKOVP2PPresenceOldRecordVersion;
    raw.name = name;
    raw.addresses = std::move(addresses);
    raw.certificate = signer.CertificateDer();
    EXPECT_TRUE(KOVBytesOfHex(signer.Fingerprint(), KOVHexCase::Lower, raw.fingerprint));
    return raw;
  }

  static void Put(std::vector<uint8_t>& out, uint64_t v, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
  }
  static void PutBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
    Put(out, size, 4);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
  }
  std::vector<uint8_t> Bytes(const KOVP2PPresenceSigner* signer) const {
    std::vector<uint8_t> out(magic.begin(), magic.end());
    out.push_back(version);
    PutBytes(out, name.data(), name.size());
    Put(out, sequence, 8);
    if (version == kKOVP2PPresenceOldRecordVersion) {
      Put(out, protocolVersion, 2);
      Put(out, static_cast<uint32_t>(status), 4);
      PutBytes(out, description.data(), description.size());
      out.push_back(static_cast<uint8_t>(addresses.size()));
      for (const std::string& a : addresses) PutBytes(out, a.data(), a.size());
    }
    PutBytes(out, fingerprint.data(), fingerprint.size());
    PutBytes(out, certificate.data(), certificate.size());
    std::vector<uint8_t> sig = signature;
    if (signer) {
      std::vector<uint8_t> message(
          kKOVP2PPresenceSignatureContext,
          kKOVP2PPresenceSignatureContext + sizeof kKOVP2PPresenceSignatureContext);
      message.insert(message.end(), out.begin(), out.end());
      EXPECT_TRUE(signer->Sign(message.data(), message.size(), sig));
    }
    PutBytes(out, sig.data(), sig.size());
    return out;
  }
};

}  // namespace kovnet_test
