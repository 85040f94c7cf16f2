/*
 * Encodes, signs, reads and judges presence records. The encoder checks the fields, writes them
 * into a buffer of its own and signs that buffer behind a fixed context string. The opener goes
 * the other way: it checks the framing and field bounds first, then the certificate, then that
 * name and fingerprint match it, and last the signature. The judge opens a record and compares it
 * with the name and identity its caller expects. Writer and reader must keep the same field order
 * and the same signed range, or no signature verifies.
 */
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
// The magic and the version byte, 5 bytes in all; the fields start right after them.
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
  // sizeof counts the terminating zero, so 23 bytes stand before the record. They keep a signature
  // made with the same key for another purpose from passing as one over a record.
  std::vector<uint8_t> message(
      kKOVP2PPresenceSignatureContext,
      kKOVP2PPresenceSignatureContext + sizeof kKOVP2PPresenceSignatureContext);  // with the zero
  message.insert(message.end(), data, data + size);
  return message;
}

// Edwards-curve keys sign the message itself; every other key signs its SHA-256.
const EVP_MD* DigestFor(EVP_PKEY* key) {
  // OpenSSL wants a null digest for Ed25519 and Ed448 and fails when given one. Sign and Verify
  // both ask here, so they cannot disagree on the choice.
  const int id = EVP_PKEY_get_id(key);
  return id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448 ? nullptr : EVP_sha256();
}

bool Verify(EVP_PKEY* key, const std::vector<uint8_t>& message, const std::vector<uint8_t>& sig) {
  DigestContext context(EVP_MD_CTX_new());
  // EVP_DigestVerify returns 0 for a wrong signature and may return a negative value for an error,
  // so only exactly 1 counts; a plain truth test would take an error for success.
  return context &&
         EVP_DigestVerifyInit(context.get(), nullptr, DigestFor(key), nullptr, key) == 1 &&
         EVP_DigestVerify(context.get(), sig.data(), sig.size(), message.data(), message.size()) ==
             1;
}

}  // namespace

// --- The signer.

struct KOVP2PPresenceSigner::Key {
  // Wrapped here so that the header needs no OpenSSL type.
  PKey key;
};

// Constructor and destructor are defined here because unique_ptr can destroy a Key only where the
// type is complete.
KOVP2PPresenceSigner::KOVP2PPresenceSigner() = default;
KOVP2PPresenceSigner::~KOVP2PPresenceSigner() = default;

bool KOVP2PPresenceSigner::Load(const std::string& certificatePem,
                                const std::string& privateKeyPem) {
  // Emptied before anything is tried, so a failed load cannot leave the former identity in use.
  key_.reset();
  certificateDer_.clear();
  fingerprint_.clear();
  KOVP2PIdentityKeys keys;
  if (!keys.Load(certificatePem, privateKeyPem)) return false;
  certificateDer_ = std::move(keys.certificateDer);
  fingerprint_ = std::move(keys.fingerprint);
  // Set after the keys have loaded, which is what lets IsLoaded go by this pointer alone.
  key_ = std::make_unique<Key>();
  key_->key = std::move(keys.key);
  return true;
}

bool KOVP2PPresenceSigner::IsLoaded() const { return key_ != nullptr; }

// A signer that is not loaded stamps an empty certificate and fingerprint, and the encoder refuses
// such a record.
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
  // The first EVP_DigestSign, with a null buffer, only asks for the largest length the signature
  // can have; the call below makes it.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, DigestFor(key), nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, data, size) != 1) {
    return false;
  }
  std::vector<uint8_t> made(length);
  if (EVP_DigestSign(context.get(), made.data(), &length, data, size) != 1) return false;
  // An ECDSA signature in DER varies in length: for P-256 the buffer may hold 72 bytes and the
  // signature 70, so the unused tail is cut off.
  made.resize(length);
  signature.swap(made);
  return true;
}

// --- The codec.

bool KOVP2PEncodePresenceRecord(const KOVP2PPresenceRecord& record,
                                const KOVP2PPresenceSigner& signer, std::vector<uint8_t>& out,
                                std::string* error) {
  // The first check that fails sets the reason and skips the rest; whatever the reason, the
  // function leaves by the one exit that does not touch `out`.
  const char* problem = nullptr;
  std::vector<uint8_t> fingerprint;
  if (!signer.IsLoaded()) {
    problem = "no signing key";
  } else if (KOVP2PPeerNameProblem(record.userName)) {
    problem = "the user name is not one a person can read";
  } else if (!record.addresses.empty()) {
    problem = "a record carries no address (addresses travel in sealed offers)";
  } else if (record.fingerprint.size() != 2 * kFingerprintBytes ||
             !KOVBytesOfHex(record.fingerprint, KOVHexCase::Lower, fingerprint)) {
    problem = "the fingerprint is not 64 lower-case hex digits";
  } else if (record.certificateDer.empty() ||
             record.certificateDer.size() > kKOVP2PPresenceMaxCertificateBytes) {
    problem = "the certificate is empty or too long";
  }
  // Built apart from `out`, which may already hold other data: the signature must cover bytes
  // counted from this record's own magic.
  std::vector<uint8_t> bytes(kMagic, kMagic + sizeof kMagic);
  bytes.push_back(kKOVP2PPresenceRecordVersion);
  std::vector<uint8_t> signature;
  if (!problem) {
    kovp2pfields::BodyWriter w(bytes);
    w.Text(record.userName);
    w.Unsigned(record.sequence, 8);
    w.Bytes(fingerprint.data(), fingerprint.size());
    w.Bytes(record.certificateDer.data(), record.certificateDer.size());
    // Taken before the signature is appended. The opener cuts the same range out again as
    // signedBytes, so a field added later than this line would go unsigned.
    const std::vector<uint8_t> message = SignedMessage(bytes.data(), bytes.size());
    if (!signer.Sign(message.data(), message.size(), signature)) {
      problem = "signing failed";
    } else if (signature.size() > kKOVP2PPresenceMaxSignatureBytes) {
      problem = "the signature is too long";
    } else {
      w.Bytes(signature.data(), signature.size());
      // The whole length is known only now that the signature is in, so this limit comes last.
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

namespace {

// The old form's fields between the sequence and the fingerprint: the addresses are kept,
// the protocol version, status and description read past (within their bounds) and dropped.
// Empty when they read well; otherwise why not.
const char* ReadOldFormFields(kovp2pfields::BodyReader& in,
                              std::vector<KOVP2PNetworkAddress>& addresses) {
  // These values must be read even though they are dropped: the reader moves forward through them,
  // and the fingerprint would otherwise be looked for at the wrong place.
  uint16_t protocolVersion = 0;
  int32_t status = 0;
  std::string description;
  uint8_t count = 0;
  if (!in.U16(protocolVersion) || !in.I32(status) || !in.Text(description) || !in.U8(count)) {
    return in.BadText() ? "text is not well-formed UTF-8" : "record too short";
  }
  if (description.size() > kKOVP2PPresenceMaxDescriptionBytes) return "description too long";
  // Refused before the loop, so a count byte of 200 never leads to 200 reads.
  if (count == 0 || count > kKOVP2PPresenceMaxAddresses) return "1 to 8 addresses";
  for (uint8_t i = 0; i < count; ++i) {
    std::string text;
    KOVP2PNetworkAddress address;
    if (!in.Text(text)) return in.BadText() ? "text is not well-formed UTF-8" : "record too short";
    if (text.size() > kKOVP2PPresenceMaxAddressBytes || !KOVP2PParseAddress(text, address) ||
        address.host.empty()) {
      return "an address is not HOST:PORT";
    }
    addresses.push_back(address);
  }
  return nullptr;
}

}  // namespace

KOVP2PPresenceCheck KOVP2POpenPresenceRecord(const uint8_t* data, size_t size,
                                             KOVP2PPresenceRecord& out) {
  if (size > kKOVP2PPresenceMaxRecordBytes) return Malformed("record larger than the limit");
  // The size test stands first and guards both the memcmp and the read of the version byte at
  // index 4.
  if (size < kPrefixBytes || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
    return Malformed("not a presence record");
  }
  const uint8_t version = data[sizeof kMagic];
  if (version != kKOVP2PPresenceRecordVersion && version != kKOVP2PPresenceOldRecordVersion) {
    return Malformed("unknown record format version");
  }
  // The reader starts behind the prefix, so its offsets count from byte 5 of the record.
  kovp2pfields::BodyReader in(data + kPrefixBytes, size - kPrefixBytes);
  KOVP2PPresenceRecord record;
  std::vector<uint8_t> fingerprint;
  if (!in.Text(record.userName) || !in.U64(record.sequence)) {
    return Malformed(in.BadText() ? "text is not well-formed UTF-8" : "record too short");
  }
  if (KOVP2PPeerNameProblem(record.userName)) {
    return Malformed("the user name is not one a person can read");
  }
  if (version == kKOVP2PPresenceOldRecordVersion) {
    // Only the old form has these fields; in the current one the addresses stay empty.
    if (const char* why = ReadOldFormFields(in, record.addresses)) return Malformed(why);
  }
  if (!in.Bytes(fingerprint) || !in.Bytes(record.certificateDer)) {
    return Malformed("record too short");
  }
  if (fingerprint.size() != kFingerprintBytes) return Malformed("fingerprint not 32 bytes");
  if (record.certificateDer.empty() ||
      record.certificateDer.size() > kKOVP2PPresenceMaxCertificateBytes) {
    return Malformed("certificate empty or too long");
  }
  // Must be taken after the certificate and before the signature is read. With 900 bytes of fields
  // the signed part is 5 + 900 = 905 bytes.
  const size_t signedBytes = kPrefixBytes + in.Offset();
  std::vector<uint8_t> signature;
  if (!in.Bytes(signature)) return Malformed("record too short");
  if (signature.empty() || signature.size() > kKOVP2PPresenceMaxSignatureBytes) {
    return Malformed("signature empty or too long");
  }
  // Trailing bytes lie outside the signed range, so anybody could add them without breaking the
  // signature.
  if (!in.AtEnd()) return Malformed("bytes after the signature");

  const unsigned char* next = record.certificateDer.data();
  // d2i_X509 moves `next` past what it parsed; the comparison below then refuses bytes left over
  // inside the certificate field.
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
  // The print taken from the parsed certificate must equal the hash of the bytes received, so that
  // one identity cannot appear under two fingerprints.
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
  // The key is borrowed from `cert` and must not be freed here; `cert` has to outlive the
  // verification.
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
  // Opened into a local, so `out` stays as it was when the record is valid but has the wrong name
  // or identity.
  KOVP2PPresenceRecord record;
  KOVP2PPresenceCheck check = KOVP2POpenPresenceRecord(data, size, record);
  if (!check.ok()) return check;
  if (record.userName != expectedName) {
    return Refuse(KOVP2PPresenceVerdict::WrongName, "the record names another user");
  }
  // An empty pin means no identity is known yet, and any valid one passes. The comparison is of
  // plain text, so the pin must be lower-case hex as well.
  if (!pinnedFingerprint.empty() && pinnedFingerprint != record.fingerprint) {
    return Refuse(KOVP2PPresenceVerdict::NotPinned,
                  "identity " + KOVP2PPrintableFingerprint(record.fingerprint) +
                      " is not the one known for that name (" +
                      KOVP2PPrintableFingerprint(pinnedFingerprint) + ")");
  }
  out = std::move(record);
  return check;
}
