// An identity's certificate and private key as OpenSSL objects, read from their PEM texts:
// what signs presence records (Discovery/KOVP2PNetworkPresenceRecord.h) and seals messages
// (Identity/KOVP2PSealing.h). Internal to the library.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Transport/KOVP2PNetworkOpenSsl.h"

struct KOVP2PIdentityKeys {
  // True when the texts are a certificate and the private key that belongs to it; on false
  // every member is left empty.
  bool Load(const std::string& certificatePem, const std::string& privateKeyPem);

  kovp2pssl::Cert certificate;
  kovp2pssl::Key key;
  std::vector<uint8_t> certificateDer;
  std::string fingerprint;  // lower-case hex SHA-256 of certificateDer
};
