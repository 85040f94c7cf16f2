/*
 * Parses a PEM certificate and private key, accepts them only as a matching pair, and fills the
 * members after the last check, so a failed load leaves the state emptied at its start.
 */
#include "Identity/KOVP2PIdentityKeys.h"

#include <openssl/pem.h>

#include "Transport/KOVP2PNetworkCertificate.h"

bool KOVP2PIdentityKeys::Load(const std::string& certificatePem,
                              const std::string& privateKeyPem) {
  *this = KOVP2PIdentityKeys();
  using kovp2pssl::Bio;
  Bio certText(BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
  Bio keyText(BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())));
  if (!certText || !keyText) return false;
  kovp2pssl::Cert cert(PEM_read_bio_X509(certText.get(), nullptr, nullptr, nullptr));
  kovp2pssl::Key pkey(PEM_read_bio_PrivateKey(keyText.get(), nullptr, nullptr, nullptr));
  if (!cert || !pkey || X509_check_private_key(cert.get(), pkey.get()) != 1) return false;
  unsigned char* der = nullptr;
  // Because der starts null, i2d_X509 allocates the buffer itself; it must be released with
  // OPENSSL_free once copied.
  const int length = i2d_X509(cert.get(), &der);
  if (length <= 0) return false;
  certificateDer.assign(der, der + length);
  OPENSSL_free(der);
  fingerprint = KOVP2PSha256Hex(certificateDer.data(), certificateDer.size());
  certificate = std::move(cert);
  key = std::move(pkey);
  return true;
}
