#include "Discovery/KOVP2PNetworkPresenceRecord.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

#include "Identity/KOVP2PIdentityKeys.h"
#include "Identity/KOVP2PNetworkIdentity.h"
#include "KOVText.h"
#include "Protocol/KOVP2PNetworkFields.h"
#include "Protocol/KOVP2PPeerName.h"
#include "Transport/KOVP2PNetworkCertificate.h"
#include "Transport/KOVP2PNetworkOpenSsl.h"

namespace {

constexpr char kMagic[4] = {'K', 'O', 'V', 'P'};
constexpr size_t kPrefixBytes = sizeof kMagic + 1;
constexpr size_t kFingerprintBytes = 32;

using kovp2pssl::Bio;
using kovp2pssl::Cert;
using kovp2pssl::DigestContext;
using PKey = kovp2pssl::Key;

KOVP2PPresenceCheck Refuse(KOVP2PPresenceVerdict verdict, std::string reason) {
  KOVP2PPresenceCheck check;
  check.verdict = verdict;
  check.reason = std::move(reason);
  return check;
}

KOVP2PPresenceCheck Malformed(const char* why) {
  return Refuse(KOVP2PPresenceVerdict::Malformed, why);
}

// What the signature covers: the context, its zero byte, then the record up to the signature.
std::vector<uint8_t> SignedMessage(const uint8_t* data, size_t size) {
  std::vector<uint8_t> message(
      kKOVP2PPresenceSignatureContext,
      kKOVP2PPresenceSignatureContext + sizeof kKOVP2PPresenceSignatureContext);  // with the zero
  message.insert(message.end(), data, data + size);
  return message;
}

// Edwards-curve keys sign the message itself; every other key signs its SHA-256.
const EVP_MD* DigestFor(EVP_PKEY* key) {
  const int id = EVP_PKEY_get_id(key);
  return id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448 ? nullptr : EVP_sha256();
}

bool Verify(EVP_PKEY* key, const std::vector<uint8_t>& message, const std::vector<uint8_t>& sig) {
  DigestContext context(EVP_MD_CTX_new());
  return context &&
         EVP_DigestVerifyInit(context.get(), nullptr, DigestFor(key), nullptr, key) == 1 &&
         EVP_DigestVerify(context.get(), sig.data(), sig.size(), message.data(), message.size()) ==
             1;
}

}  // namespace

// --- The signer.

struct KOVP2PPresenceSigner::Key {
  PKey key;
};

KOVP2PPresenceSigner::KOVP2PPresenceSigner() = default;
KOVP2PPresenceSigner::~KOVP2PPresenceSigner() = default;

bool KOVP2PPresenceSigner::Load(const std::string& certificatePem,
                                const std::string& privateKeyPem) {
  key_.reset();
  certificateDer_.clear();
  fingerprint_.clear();
  KOVP2PIdentityKeys keys;
  if (!keys.Load(certificatePem, privateKeyPem)) return false;
  certificateDer_ = std::move(keys.certificateDer);
  fingerprint_ = std::move(keys.fingerprint);
  key_ = std::make_unique<Key>();
  key_->key = std::move(keys.key);
  return true;
}

bool KOVP2PPresenceSigner::IsLoaded() const { return key_ != nullptr; }

void KOVP2PPresenceSigner::Stamp(KOVP2PPresenceRecord& record) const {
  record.certificateDer = certificateDer_;
  record.fingerprint = fingerprint_;
}

bool KOVP2PPresenceSigner::Sign(const uint8_t* data, size_t size,
                                std::vector<uint8_t>& signature) const {
  if (!key_) return false;
  DigestContext context(EVP_MD_CTX_new());
  EVP_PKEY* key = key_->key.get();
  size_t length = 0;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, DigestFor(key), nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, data, size) != 1) {
    return false;
  }
  std::vector<uint8_t> made(length);
  if (EVP_DigestSign(context.get(), made.data(), &length, data, size) != 1) return false;
  made.resize(length);
  signature.swap(made);
  return true;
}

// --- The codec.

bool KOVP2PEncodePresenceRecord(const KOVP2PPresenceRecord& record,
                                const KOVP2PPresenceSigner& signer, std::vector<uint8_t>& out,
                                std::string* error) {
  const char* problem = nullptr;
  std::vector<uint8_t> fingerprint;
  std::vector<std::string> addresses;
  for (const KOVP2PNetworkAddress& address : record.addresses) {
    addresses.push_back(address.ToString());
    if (address.host.empty() || addresses.back().size() > kKOVP2PPresenceMaxAddressBytes ||
        !KOVIsUtf8(addresses.back())) {
      problem = "an address is empty, too long or not UTF-8";
    }
  }
  if (!signer.IsLoaded()) {
    problem = "no signing key";
  } else if (KOVP2PPeerNameProblem(record.userName)) {
    problem = "the user name is not one a person can read";
  } else if (record.description.size() > kKOVP2PPresenceMaxDescriptionBytes ||
             !KOVIsUtf8(record.description)) {
    problem = "the description is too long or not UTF-8";
  } else if (record.addresses.empty() || record.addresses.size() > kKOVP2PPresenceMaxAddresses) {
    problem = "a record carries 1 to 8 addresses";
  } else if (record.fingerprint.size() != 2 * kFingerprintBytes ||
             !KOVBytesOfHex(record.fingerprint, KOVHexCase::Lower, fingerprint)) {
    problem = "the fingerprint is not 64 lower-case hex digits";
  } else if (record.certificateDer.empty() ||
             record.certificateDer.size() > kKOVP2PPresenceMaxCertificateBytes) {
    problem = "the certificate is empty or too long";
  }
  std::vector<uint8_t> bytes(kMagic, kMagic + sizeof kMagic);
  bytes.push_back(kKOVP2PPresenceRecordVersion);
  std::vector<uint8_t> signature;
  if (!problem) {
    kovp2pfields::BodyWriter w(bytes);
    w.Text(record.userName);
    w.Unsigned(record.sequence, 8);
    w.Unsigned(record.protocolVersion, 2);
    w.Unsigned(static_cast<uint32_t>(record.status), 4);
    w.Text(record.description);
    w.U8(static_cast<uint8_t>(addresses.size()));
    for (const std::string& address : addresses) w.Text(address);
    w.Bytes(fingerprint.data(), fingerprint.size());
    w.Bytes(record.certificateDer.data(), record.certificateDer.size());
    const std::vector<uint8_t> message = SignedMessage(bytes.data(), bytes.size());
    if (!signer.Sign(message.data(), message.size(), signature)) {
      problem = "signing failed";
    } else if (signature.size() > kKOVP2PPresenceMaxSignatureBytes) {
      problem = "the signature is too long";
    } else {
      w.Bytes(signature.data(), signature.size());
      if (bytes.size() > kKOVP2PPresenceMaxRecordBytes) problem = "the record is too long";
    }
  }
  if (problem) {
    if (error) *error = problem;
    return false;
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
  return true;
}

KOVP2PPresenceCheck KOVP2POpenPresenceRecord(const uint8_t* data, size_t size,
                                             KOVP2PPresenceRecord& out) {
  if (size > kKOVP2PPresenceMaxRecordBytes) return Malformed("record larger than the limit");
  if (size < kPrefixBytes || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
    return Malformed("not a presence record");
  }
  if (data[sizeof kMagic] != kKOVP2PPresenceRecordVersion) {
    return Malformed("unknown record format version");
  }
  kovp2pfields::BodyReader in(data + kPrefixBytes, size - kPrefixBytes);
  KOVP2PPresenceRecord record;
  uint8_t count = 0;
  std::vector<uint8_t> fingerprint;
  if (!in.Text(record.userName) || !in.U64(record.sequence) || !in.U16(record.protocolVersion) ||
      !in.I32(record.status) || !in.Text(record.description) || !in.U8(count)) {
    return Malformed(in.BadText() ? "text is not well-formed UTF-8" : "record too short");
  }
  if (KOVP2PPeerNameProblem(record.userName)) {
    return Malformed("the user name is not one a person can read");
  }
  if (record.description.size() > kKOVP2PPresenceMaxDescriptionBytes) {
    return Malformed("description too long");
  }
  if (count == 0 || count > kKOVP2PPresenceMaxAddresses) return Malformed("1 to 8 addresses");
  for (uint8_t i = 0; i < count; ++i) {
    std::string text;
    KOVP2PNetworkAddress address;
    if (!in.Text(text)) {
      return Malformed(in.BadText() ? "text is not well-formed UTF-8" : "record too short");
    }
    if (text.size() > kKOVP2PPresenceMaxAddressBytes || !KOVP2PParseAddress(text, address) ||
        address.host.empty()) {
      return Malformed("an address is not HOST:PORT");
    }
    record.addresses.push_back(address);
  }
  if (!in.Bytes(fingerprint) || !in.Bytes(record.certificateDer)) {
    return Malformed("record too short");
  }
  if (fingerprint.size() != kFingerprintBytes) return Malformed("fingerprint not 32 bytes");
  if (record.certificateDer.empty() ||
      record.certificateDer.size() > kKOVP2PPresenceMaxCertificateBytes) {
    return Malformed("certificate empty or too long");
  }
  const size_t signedBytes = kPrefixBytes + in.Offset();
  std::vector<uint8_t> signature;
  if (!in.Bytes(signature)) return Malformed("record too short");
  if (signature.empty() || signature.size() > kKOVP2PPresenceMaxSignatureBytes) {
    return Malformed("signature empty or too long");
  }
  if (!in.AtEnd()) return Malformed("bytes after the signature");

  const unsigned char* next = record.certificateDer.data();
  Cert cert(d2i_X509(nullptr, &next, static_cast<long>(record.certificateDer.size())));
  if (!cert || next != record.certificateDer.data() + record.certificateDer.size()) {
    return Refuse(KOVP2PPresenceVerdict::BadCertificate, "the certificate does not parse");
  }
  std::string named;
  if (!KOVP2PCertificateUserName(cert.get(), named)) {
    return Refuse(KOVP2PPresenceVerdict::BadCertificate, "the certificate names no user");
  }
  record.fingerprint = KOVHex(fingerprint.data(), fingerprint.size());
  const std::string hashed =
      KOVP2PSha256Hex(record.certificateDer.data(), record.certificateDer.size());
  if (KOVP2PCertificateFingerprint(cert.get()) != hashed) {
    return Refuse(KOVP2PPresenceVerdict::BadCertificate, "the certificate is not canonical DER");
  }
  if (named != record.userName) {
    return Refuse(KOVP2PPresenceVerdict::CertificateMismatch,
                  "the certificate names another user than the record");
  }
  if (hashed != record.fingerprint) {
    return Refuse(KOVP2PPresenceVerdict::CertificateMismatch,
                  "the fingerprint is not the certificate's");
  }
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  if (!key || !Verify(key, SignedMessage(data, signedBytes), signature)) {
    return Refuse(KOVP2PPresenceVerdict::BadSignature,
                  "the signature does not verify with the certificate's key");
  }
  out = std::move(record);
  return KOVP2PPresenceCheck{KOVP2PPresenceVerdict::Accepted, std::string()};
}

KOVP2PPresenceCheck KOVP2PJudgePresenceRecord(const uint8_t* data, size_t size,
                                              const std::string& expectedName,
                                              const std::string& pinnedFingerprint,
                                              KOVP2PPresenceRecord& out) {
  KOVP2PPresenceRecord record;
  KOVP2PPresenceCheck check = KOVP2POpenPresenceRecord(data, size, record);
  if (!check.ok()) return check;
  if (record.userName != expectedName) {
    return Refuse(KOVP2PPresenceVerdict::WrongName, "the record names another user");
  }
  if (!pinnedFingerprint.empty() && pinnedFingerprint != record.fingerprint) {
    return Refuse(KOVP2PPresenceVerdict::NotPinned,
                  "identity " + KOVP2PPrintableFingerprint(record.fingerprint) +
                      " is not the one known for that name (" +
                      KOVP2PPrintableFingerprint(pinnedFingerprint) + ")");
  }
  out = std::move(record);
  return check;
}
