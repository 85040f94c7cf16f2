// A presence record: what a peer publishes about itself in the distributed hash table, signed
// with its TLS identity's private key, and how a watcher reads and judges one. Knows nothing
// of the hash table: the DHT source, the tests and the fuzz target drive it directly.
//
// A record holds only what a watcher needs to start a contact: the user's certificate (to
// seal a connection offer to it, and to check the name) and a sequence. Nothing in it tells
// where the user is or what their status says, and nothing in it changes when they move or
// change status: addresses travel in sealed offers and answers (Protocol/KOVP2POffer.h),
// status over the authenticated connection.
//
// Wire form (integers big-endian; str: u32 length then well-formed UTF-8; bin: u32 length
// then bytes):
//   4 bytes  magic "KOVP"
//   u8       record format version: 2 (kKOVP2PPresenceRecordVersion)
//   str      user name, a name a person can read (KOVP2PPeerNameProblem: 1..256 bytes)
//   u64      sequence: larger is newer, for one identity
//   bin      fingerprint: the 32 bytes of the SHA-256 of the certificate's DER form
//   bin      certificate, DER, at most kKOVP2PPresenceMaxCertificateBytes
//   bin      signature, at most kKOVP2PPresenceMaxSignatureBytes: the certificate key's
//            signature (SHA-256; ECDSA for the P-256 keys of this system) over
//            kKOVP2PPresenceSignatureContext, its terminating zero byte, then every byte
//            above, from the magic to the end of the certificate
// Nothing may follow the signature. A whole record is at most kKOVP2PPresenceMaxRecordBytes.
//
// The old form (version 1, kKOVP2PPresenceOldRecordVersion), which older peers still
// publish, is read but never written: after the sequence it has a u16 protocol version, an
// i32 status, a str description (at most kKOVP2PPresenceMaxDescriptionBytes) and a u8
// address count (1..kKOVP2PPresenceMaxAddresses), each address a str "host:port"
// ("[v6]:port", at most kKOVP2PPresenceMaxAddressBytes); the rest as above. Of those, the
// reader keeps the addresses (an older peer is reached only there) and drops the rest.
//
// A record is valid when it decodes, its certificate parses (DER, nothing after it), names
// the record's user in its name extension, hashes to the record's fingerprint, and its key
// verifies the signature. Validity proves only that whoever holds that certificate's key
// wrote the record; whether that identity may use the name is the watcher's decision
// (KOVP2PJudgePresenceRecord and the DHT source's claims), and what an address answers is
// the connection's proof.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KOVP2PNetwork_export.h"
#include "Transport/KOVP2PNetworkAddress.h"

constexpr uint8_t kKOVP2PPresenceRecordVersion = 2;
constexpr uint8_t kKOVP2PPresenceOldRecordVersion = 1;
constexpr size_t kKOVP2PPresenceMaxDescriptionBytes = 512;
constexpr size_t kKOVP2PPresenceMaxAddresses = 8;
constexpr size_t kKOVP2PPresenceMaxAddressBytes = 300;
constexpr size_t kKOVP2PPresenceMaxCertificateBytes = 8192;
constexpr size_t kKOVP2PPresenceMaxSignatureBytes = 512;
constexpr size_t kKOVP2PPresenceMaxRecordBytes = 16384;
inline constexpr char kKOVP2PPresenceSignatureContext[] = "kovrtc presence record";

struct KOVP2PNETWORK_EXPORT KOVP2PPresenceRecord {
  std::string userName;  // UTF-8
  uint64_t sequence = 0;
  // Read from an old-form record only (1 to 8): where that older peer listens. Empty in
  // every record of the current form, and refused by the encoder.
  std::vector<KOVP2PNetworkAddress> addresses;
  std::string fingerprint;              // lower-case hex (64 digits)
  std::vector<uint8_t> certificateDer;  // the identity's certificate
};

// Why a record is not accepted. Texts for traces come with it (ASCII, never record content).
enum class KOVP2PPresenceVerdict {
  Accepted,
  Malformed,            // not a record of this format (a length, a field, the magic...)
  BadCertificate,       // the certificate does not parse, or names no user
  CertificateMismatch,  // it names another user than the record, or hashes to another print
  BadSignature,         // its key does not verify the signature
  WrongName,            // a valid record, but of another user than the key it was found under
  NotPinned,            // a valid record of an identity other than the one pinned for the name
};

struct KOVP2PNETWORK_EXPORT KOVP2PPresenceCheck {
  KOVP2PPresenceVerdict verdict = KOVP2PPresenceVerdict::Malformed;
  std::string reason;  // empty when accepted
  bool ok() const { return verdict == KOVP2PPresenceVerdict::Accepted; }
};

// The local identity's key and certificate, ready to sign records. Load it from the PEM texts
// of a KOVP2PIdentity; the key stays in OpenSSL's memory until this object goes.
class KOVP2PNETWORK_EXPORT KOVP2PPresenceSigner {
 public:
  KOVP2PPresenceSigner();
  ~KOVP2PPresenceSigner();
  KOVP2PPresenceSigner(const KOVP2PPresenceSigner&) = delete;
  KOVP2PPresenceSigner& operator=(const KOVP2PPresenceSigner&) = delete;

  // True when the texts are a certificate and the private key that belongs to it; on false
  // nothing is kept (a loaded signer is emptied).
  bool Load(const std::string& certificatePem, const std::string& privateKeyPem);
  bool IsLoaded() const;
  const std::vector<uint8_t>& CertificateDer() const { return certificateDer_; }
  const std::string& Fingerprint() const { return fingerprint_; }

  // Sets the record's certificate and fingerprint to this signer's.
  void Stamp(KOVP2PPresenceRecord& record) const;
  // Signs `size` bytes at `data` (SHA-256 with this key), replacing `signature`. False when
  // not loaded or OpenSSL fails.
  bool Sign(const uint8_t* data, size_t size, std::vector<uint8_t>& signature) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  std::vector<uint8_t> certificateDer_;
  std::string fingerprint_;
};

// Encodes `record` as it stands (its own certificate and fingerprint, which an honest caller
// set with Stamp) in the current form and signs it with `signer`'s key, appending the wire
// form to `out`. False, with `out` unchanged and `error` (when given) saying why, when the
// signer is not loaded, the record has addresses (the current form carries none), a field is
// outside its bounds, a text is not well-formed UTF-8 or the fingerprint is not 64 hex
// digits.
KOVP2PNETWORK_EXPORT bool KOVP2PEncodePresenceRecord(const KOVP2PPresenceRecord& record,
                                                     const KOVP2PPresenceSigner& signer,
                                                     std::vector<uint8_t>& out,
                                                     std::string* error = nullptr);

// Reads `size` bytes at `data` as one record of either form and checks that it is valid
// (see above). `out` is overwritten only when accepted. Never reads outside the bytes, allocates only within
// the bounds above, and never throws.
KOVP2PNETWORK_EXPORT KOVP2PPresenceCheck KOVP2POpenPresenceRecord(const uint8_t* data, size_t size,
                                                                  KOVP2PPresenceRecord& out);

// What a watcher makes of `size` bytes found under the key of `expectedName`: opens them,
// then refuses a record of another user (WrongName) and, when `pinnedFingerprint` is not
// empty, a record of another identity (NotPinned). `out` is overwritten only when accepted.
KOVP2PNETWORK_EXPORT KOVP2PPresenceCheck
KOVP2PJudgePresenceRecord(const uint8_t* data, size_t size, const std::string& expectedName,
                          const std::string& pinnedFingerprint, KOVP2PPresenceRecord& out);
