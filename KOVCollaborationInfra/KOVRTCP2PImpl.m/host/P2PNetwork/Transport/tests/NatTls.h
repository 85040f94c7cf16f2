// TLS 1.3 with a self-signed certificate on each side, each side checking that the other's
// certificate has the fingerprint it was told out of band: what the core does over any
// KOVP2PByteStream, in the small form the NAT tests and their peer program need.
#pragma once
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <memory>
#include <string>

namespace nattls {

struct Identity {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> certificate;
  std::string fingerprint;  // lower-case hex SHA-256 of the DER form
};

inline std::string Fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &size) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// A fresh P-256 key and a certificate it signs itself; an empty identity on failure.
inline Identity MakeIdentity(const std::string& name) {
  Identity identity;
  identity.key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!identity.key) return {};
  identity.certificate.reset(X509_new(), X509_free);
  X509* cert = identity.certificate.get();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, subject);
  X509_set_pubkey(cert, identity.key.get());
  if (X509_sign(cert, identity.key.get(), EVP_sha256()) == 0) return {};
  identity.fingerprint = Fingerprint(cert);
  return identity;
}

// A TLS 1.3 context presenting `identity` and accepting only a peer certificate whose
// fingerprint is `expected` (self-signed, so the chain itself proves nothing).
inline std::shared_ptr<asio::ssl::context> MakeContext(const Identity& identity,
                                                       const std::string& expected) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls);
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_use_certificate(ctx, identity.certificate.get());
  SSL_CTX_use_PrivateKey(ctx, identity.key.get());
  context->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
  context->set_verify_callback([expected](bool, asio::ssl::verify_context& verify) {
    X509_STORE_CTX* store = verify.native_handle();
    if (X509_STORE_CTX_get_error_depth(store) != 0) return true;
    return Fingerprint(X509_STORE_CTX_get_current_cert(store)) == expected;
  });
  return context;
}

}  // namespace nattls
