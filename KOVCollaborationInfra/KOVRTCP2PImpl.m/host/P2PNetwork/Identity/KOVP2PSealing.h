// Messages between two identities through a place anyone can read and write (the DHT's
// inboxes): each is signed by its sender's identity and sealed to its recipient's
// certificate, with OpenSSL's CMS and nothing of our own making:
//
//   AuthEnvelopedData (AES-256-GCM; the content key agreed with the recipient's P-256 key:
//   ECDH with an ephemeral key, the X9.63 KDF over SHA-256 and AES-256 key wrap, RFC 5753's
//   dhSinglePass-stdDH-sha256kdf-scheme)
//     around SignedData (SHA-256 and ECDSA with the sender's key; the sender's certificate
//     inside; the content as binary bytes).
//
// What the signature covers is the content; the envelope's own fields (which recipient it
// names, the content type) are not, and OpenSSL tries the key whichever recipient is named.
// So a changed envelope may still open, always to the same content and signer: the content's
// nonce tells it for a replay.
//
// Only the recipient reads the content; the signature proves which certificate's key wrote
// it. What the certificate is worth (the name it claims, the pin of that name) is the
// reader's decision; the content should name its recipient, so that a recipient cannot pass
// a message on to a third identity as if the sender had written to that one.
//
// The private key lives in OpenSSL's memory from Load until this object goes; it is never
// written anywhere. Thread-safe once loaded (Seal and Open keep no state).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KOVP2PNetwork_export.h"

// The largest sealed message Open reads: anything longer is refused before it is parsed.
constexpr std::size_t kKOVP2PSealedMaxBytes = 4096;

class KOVP2PNETWORK_EXPORT KOVP2PSealer {
 public:
  KOVP2PSealer();
  ~KOVP2PSealer();
  KOVP2PSealer(const KOVP2PSealer&) = delete;
  KOVP2PSealer& operator=(const KOVP2PSealer&) = delete;

  // True when the texts are a certificate and the private key that belongs to it (the
  // identity's PEM texts); on false nothing is kept.
  bool Load(const std::string& certificatePem, const std::string& privateKeyPem);
  bool IsLoaded() const;
  // Lower-case hex SHA-256 of this identity's certificate; empty while not loaded.
  const std::string& Fingerprint() const { return fingerprint_; }

  // `plain` signed by this identity and sealed to the certificate `recipientDer` (DER).
  // False, `sealed` untouched and `why` one line, when not loaded, the certificate does not
  // parse or has no key CMS can agree on, or OpenSSL fails.
  bool Seal(const std::string& plain, const std::vector<uint8_t>& recipientDer,
            std::vector<uint8_t>& sealed, std::string& why) const;

  // What a sealed message proved once opened.
  struct Opened {
    std::string plain;
    std::vector<uint8_t> signerDer;  // the certificate that signed it, DER
    std::string signerFingerprint;   // lower-case hex SHA-256 of it
    std::string signerName;          // the user it names (UTF-8)
  };
  // Opens `size` bytes sealed to this identity and verifies the signature inside: one signer,
  // whose certificate is the only one carried, signs itself and names a user. False, `out`
  // untouched and `why` one line (never outside text), when the bytes are more than
  // kKOVP2PSealedMaxBytes, are not such a message, are sealed to another identity, or do not
  // verify.
  bool Open(const uint8_t* data, std::size_t size, Opened& out, std::string& why) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string fingerprint_;
};
