// What the network layer reads from a certificate: its fingerprint and the user it names.
// Internal to the library (takes OpenSSL types).
#pragma once
#include <openssl/x509.h>

#include <string>

// Lower-case hex SHA-256 of the certificate's DER form; empty when it cannot be encoded.
std::string KOVP2PCertificateFingerprint(X509* certificate);
// True, with `name` set to the UTF-8 user name, when the certificate carries exactly one
// well-formed name extension (kKOVP2PNameExtensionOid).
bool KOVP2PCertificateUserName(X509* certificate, std::string& name);
// True when the certificate is signed by its own key.
bool KOVP2PCertificateIsSelfSigned(X509* certificate);
