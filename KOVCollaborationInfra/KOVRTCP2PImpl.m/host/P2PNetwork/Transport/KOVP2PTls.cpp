#include "Transport/KOVP2PTls.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <vector>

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

// The server's choice: the one protocol it speaks (`accepted`, a literal), when the client
// offers it among its list; otherwise none, and the handshake goes on without.
int SelectApplicationProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                              const unsigned char* offered, unsigned int offeredLength,
                              void* accepted) {
  const std::string wanted = static_cast<const char*>(accepted);
  unsigned int at = 0;
  while (at < offeredLength) {
    const unsigned int length = offered[at];
    if (length > offeredLength - at - 1) break;
    if (std::string(reinterpret_cast<const char*>(offered + at + 1), length) == wanted) {
      *out = offered + at + 1;
      *outLength = static_cast<unsigned char>(length);
      return SSL_TLSEXT_ERR_OK;
    }
    at += 1 + length;
  }
  return SSL_TLSEXT_ERR_NOACK;
}
}  // namespace

HRESULT KOVP2PSetUpTls(asio::ssl::context& tls, const std::string& certificatePem,
                       std::string& privateKeyPem, const char* applicationProtocol) {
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
  if (!error && applicationProtocol) {
    const size_t length = std::strlen(applicationProtocol);
    std::vector<unsigned char> offer;  // ALPN's wire form: a length byte, then the name
    offer.push_back(static_cast<unsigned char>(length));
    offer.insert(offer.end(), applicationProtocol, applicationProtocol + length);
    // 0 is success here, unlike OpenSSL's other calls.
    if (length == 0 || length > 255 ||
        SSL_CTX_set_alpn_protos(context, offer.data(), static_cast<unsigned>(offer.size())) != 0) {
      error = asio::error::invalid_argument;
    } else {
      SSL_CTX_set_alpn_select_cb(context, SelectApplicationProtocol,
                                 const_cast<char*>(applicationProtocol));
    }
  }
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

std::string KOVP2PTlsApplicationProtocol(KOVP2PTlsStream& stream) {
  const unsigned char* name = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(stream.native_handle(), &name, &length);
  return name ? std::string(reinterpret_cast<const char*>(name), length) : std::string();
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
