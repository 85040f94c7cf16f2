// What the network layer reads from a certificate: its fingerprint and the user it names, as
// TLS, the identity and presence records need them. Takes OpenSSL types.
#pragma once
#include <openssl/x509.h>

#include <string>

#include "KOVP2PNetwork_export.h"

// The X.509 extension (an OID under 2.25, derived from a UUID) whose OCTET STRING value is
// the UTF-8 user name the certificate belongs to.
extern KOVP2PNETWORK_EXPORT const char kKOVP2PNameExtensionOid[];

// Lower-case hex of the SHA-256 of `size` bytes (of a DER certificate: its fingerprint).
KOVP2PNETWORK_EXPORT std::string KOVP2PSha256Hex(const unsigned char* bytes, size_t size);

// Lower-case hex SHA-256 of the certificate's DER form; empty when it cannot be encoded.
std::string KOVP2PCertificateFingerprint(X509* certificate);
// True, with `name` set to the UTF-8 user name, when the certificate carries exactly one
// well-formed name extension (kKOVP2PNameExtensionOid).
bool KOVP2PCertificateUserName(X509* certificate, std::string& name);
// True when the certificate is signed by its own key.
bool KOVP2PCertificateIsSelfSigned(X509* certificate);
