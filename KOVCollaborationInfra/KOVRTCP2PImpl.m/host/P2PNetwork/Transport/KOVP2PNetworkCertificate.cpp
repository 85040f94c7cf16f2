#include "Transport/KOVP2PNetworkCertificate.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "KOVText.h"

const char kKOVP2PNameExtensionOid[] = "2.25.262275674244564626212019154422080150860";

std::string KOVP2PSha256Hex(const unsigned char* bytes, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(bytes, size, digest, &length, EVP_sha256(), nullptr)) return std::string();
  return KOVHex(digest, length);
}

std::string KOVP2PCertificateFingerprint(X509* certificate) {
  unsigned char* der = nullptr;
  int length = i2d_X509(certificate, &der);
  if (length <= 0) return std::string();
  std::string fingerprint = KOVP2PSha256Hex(der, static_cast<size_t>(length));
  OPENSSL_free(der);
  return fingerprint;
}

bool KOVP2PCertificateUserName(X509* certificate, std::string& name) {
  ASN1_OBJECT* oid = OBJ_txt2obj(kKOVP2PNameExtensionOid, 1);
  if (!oid) return false;
  int at = X509_get_ext_by_OBJ(certificate, oid, -1);
  int again = at >= 0 ? X509_get_ext_by_OBJ(certificate, oid, at) : -1;
  ASN1_OBJECT_free(oid);
  if (at < 0 || again >= 0) return false;
  ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(certificate, at));
  if (!value) return false;
  const unsigned char* next = ASN1_STRING_get0_data(value);
  const long length = ASN1_STRING_length(value);
  ASN1_UTF8STRING* text = d2i_ASN1_UTF8STRING(nullptr, &next, length);
  if (!text) return false;
  bool whole = next == ASN1_STRING_get0_data(value) + length;
  std::string decoded(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                      static_cast<size_t>(ASN1_STRING_length(text)));
  ASN1_UTF8STRING_free(text);
  if (!whole || !KOVIsUtf8(decoded.data(), decoded.size())) return false;
  name.swap(decoded);
  return true;
}

bool KOVP2PCertificateIsSelfSigned(X509* certificate) {
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  return key && X509_verify(certificate, key) == 1;
}
