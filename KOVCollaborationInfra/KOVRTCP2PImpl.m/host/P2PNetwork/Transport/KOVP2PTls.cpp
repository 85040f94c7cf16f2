#include "Transport/KOVP2PTls.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "KOVRTCTrace.h"
#include "Transport/KOVP2PNetworkCertificate.h"

namespace {
// Accepts the peer's certificate when it is the only one and signed by its own key; the
// identity is then its fingerprint, checked against the known peers after the handshake.
bool VerifySelfSigned(bool preverified, asio::ssl::verify_context& context) {
  X509_STORE_CTX* store = context.native_handle();
  if (X509_STORE_CTX_get_error_depth(store) != 0) return false;
  if (preverified) return true;
  X509* certificate = X509_STORE_CTX_get_current_cert(store);
  return X509_STORE_CTX_get_error(store) == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT && certificate &&
         KOVP2PCertificateIsSelfSigned(certificate);
}
}  // namespace

HRESULT KOVP2PSetUpTls(asio::ssl::context& tls, const std::string& certificatePem,
                       std::string& privateKeyPem) {
  SSL_CTX* context = tls.native_handle();
  asio::error_code error;
  if (SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) != 1) {
    OPENSSL_cleanse(&privateKeyPem[0], privateKeyPem.size());
    privateKeyPem.clear();
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: TLS 1.3 is not available");
    return E_FAIL;
  }
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  // An idle connection keeps no record buffers: they come back with the next record.
  SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(context, 0);
  X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context), X509_V_FLAG_NO_CHECK_TIME);
  tls.use_certificate(asio::buffer(certificatePem), asio::ssl::context::pem, error);
  if (!error) tls.use_private_key(asio::buffer(privateKeyPem), asio::ssl::context::pem, error);
  if (!error) {
    tls.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert, error);
  }
  if (!error) tls.set_verify_callback(VerifySelfSigned, error);
  // The key now lives in the TLS context only.
  OPENSSL_cleanse(&privateKeyPem[0], privateKeyPem.size());
  privateKeyPem.clear();
  if (error) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: cannot set up TLS with the identity: %s",
                       error.message().c_str());
    return E_FAIL;
  }
  return S_OK;
}

bool KOVP2PTlsPeerIdentity(KOVP2PTlsStream& stream, std::string& fingerprint, std::string& name,
                           const char*& problem) {
  X509* certificate = SSL_get1_peer_certificate(stream.native_handle());
  if (!certificate) {
    problem = "presented no certificate";
    return false;
  }
  fingerprint = KOVP2PCertificateFingerprint(certificate);
  const bool named = KOVP2PCertificateUserName(certificate, name);
  X509_free(certificate);
  if (fingerprint.empty() || !named) {
    problem = "presented a certificate that names no user";
    return false;
  }
  return true;
}
