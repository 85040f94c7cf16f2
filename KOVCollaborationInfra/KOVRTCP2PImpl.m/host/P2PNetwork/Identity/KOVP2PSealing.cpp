/*
 * Signs a message and then encrypts the signed form to one recipient, and undoes the two layers in
 * the opposite order. Load must succeed first, because Seal and Open both take their key and
 * certificate from keys_ and refuse while it is null. Seal turns the plain text into SignedData,
 * encodes that as DER and makes those bytes the content of the envelope. Open decrypts, parses the
 * inner bytes again, checks the signature and only then reads who signed. Both build their result
 * in locals and hand it over at the end, so a failure leaves the caller's output alone.
 */
#include "Identity/KOVP2PSealing.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "Identity/KOVP2PIdentityKeys.h"
#include "Transport/KOVP2PNetworkCertificate.h"

namespace {
using kovp2pssl::Bio;
using kovp2pssl::Cert;
using kovp2pssl::Deleter;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;

// Frees the certificates as well as the stack, so a stack held in Certs must own a reference to
// each element.
void FreeCerts(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }
using Certs = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeCerts>>;

Bio MemoryOf(const void* data, std::size_t size) {
  // The BIO reads the caller's memory without copying it, so `data` must stay alive and unchanged
  // as long as the BIO does.
  return Bio(BIO_new_mem_buf(data, static_cast<int>(size)));
}

// The DER form of `cms`, appended to nothing: empty when OpenSSL fails.
std::vector<uint8_t> DerOf(CMS_ContentInfo* cms) {
  // A null pointer makes OpenSSL allocate the buffer itself, which is why it is copied and then
  // released with OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms, &der);
  if (length <= 0) return {};
  std::vector<uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// What a memory BIO holds.
std::string ContentOf(BIO* bio) {
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the bytes are copied out before the BIO goes.
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// One DER object of exactly `size` bytes, or null.
Cms ReadCms(const uint8_t* data, std::size_t size) {
  const unsigned char* next = data;
  Cms cms(d2i_CMS_ContentInfo(nullptr, &next, static_cast<long>(size)));
  // Parsing moves `next` past the object it read. With a 300-byte object in 301 bytes it stops one
  // short of the end, and the whole input is refused.
  if (cms && next != data + size) cms.reset();
  return cms;
}
}  // namespace

struct KOVP2PSealer::Keys {
  KOVP2PIdentityKeys identity;
};

// Defined here, where Keys is complete: unique_ptr cannot destroy a type it only knows by
// declaration.
KOVP2PSealer::KOVP2PSealer() = default;
KOVP2PSealer::~KOVP2PSealer() = default;

bool KOVP2PSealer::Load(const std::string& certificatePem, const std::string& privateKeyPem) {
  // The former identity goes first, so a failed reload leaves nothing loaded and an empty
  // fingerprint.
  keys_.reset();
  fingerprint_.clear();
  auto keys = std::make_unique<Keys>();
  if (!keys->identity.Load(certificatePem, privateKeyPem)) return false;
  fingerprint_ = keys->identity.fingerprint;
  keys_ = std::move(keys);
  return true;
}

bool KOVP2PSealer::IsLoaded() const { return keys_ != nullptr; }

bool KOVP2PSealer::Seal(const std::string& plain, const std::vector<uint8_t>& recipientDer,
                        std::vector<uint8_t>& sealed, std::string& why) const {
  if (!keys_) {
    why = "no identity to sign with";
    return false;
  }
  const unsigned char* next = recipientDer.data();
  Cert recipient(d2i_X509(nullptr, &next, static_cast<long>(recipientDer.size())));
  if (!recipient || next != recipientDer.data() + recipientDer.size()) {
    why = "the recipient's certificate does not parse";
    return false;
  }
  Bio content = MemoryOf(plain.data(), plain.size());
  // Without CMS_DETACHED the content travels inside the signature, and without CMS_NOCERTS so does
  // the signer's certificate; Open needs both. CMS_BINARY keeps line ends from being rewritten.
  Cms signedData(content ? CMS_sign(keys_->identity.certificate.get(), keys_->identity.key.get(),
                                    nullptr, content.get(), CMS_BINARY)
                         : nullptr);
  const std::vector<uint8_t> inner = signedData ? DerOf(signedData.get()) : std::vector<uint8_t>();
  Certs recipients(sk_X509_new_null());
  Bio innerBytes = MemoryOf(inner.data(), inner.size());
  // The push stands last, so on any failure here `recipient` still owns the certificate; once it
  // succeeds, the release below prevents a second free.
  if (inner.empty() || !recipients || !innerBytes ||
      !sk_X509_push(recipients.get(), recipient.get())) {
    ERR_clear_error();
    why = "signing failed";
    return false;
  }
  recipient.release();  // the stack holds it now
  // The key agreement's KDF with SHA-256 (dhSinglePass-stdDH-sha256kdf-scheme) rather than
  // CMS's default SHA-1: set on the recipient's context before the content is encrypted.
  Cms enveloped(CMS_encrypt(recipients.get(), nullptr, EVP_aes_256_gcm(),
                            CMS_BINARY | CMS_PARTIAL));
  // CMS_PARTIAL left the envelope unfinished so that its recipient can still be adjusted. Index 0
  // is the only entry, as one certificate was pushed.
  CMS_RecipientInfo* info =
      enveloped ? sk_CMS_RecipientInfo_value(CMS_get0_RecipientInfos(enveloped.get()), 0) : nullptr;
  // An RSA certificate gives a key transport entry instead of key agreement, so `agreement` stays
  // null and sealing fails below.
  EVP_PKEY_CTX* agreement = info && CMS_RecipientInfo_type(info) == CMS_RECIPINFO_AGREE
                                ? CMS_RecipientInfo_get0_pkey_ctx(info)
                                : nullptr;
  // The order matters: CMS_final derives the wrapping key and encrypts, so the digest must be set
  // before it.
  const bool made = agreement && EVP_PKEY_CTX_set_ecdh_kdf_md(agreement, EVP_sha256()) > 0 &&
                    CMS_final(enveloped.get(), innerBytes.get(), nullptr, CMS_BINARY) == 1;
  std::vector<uint8_t> outer = made ? DerOf(enveloped.get()) : std::vector<uint8_t>();
  ERR_clear_error();
  if (outer.empty()) {
    why = "sealing to the recipient's certificate failed (it needs an EC key)";
    return false;
  }
  sealed.swap(outer);
  return true;
}

bool KOVP2PSealer::Open(const uint8_t* data, std::size_t size, Opened& out,
                        std::string& why) const {
  // Each refusal empties the thread's OpenSSL error queue, so that later calls do not find stale
  // errors, and gives a fixed text.
  const auto refuse = [&why](const char* reason) {
    ERR_clear_error();
    why = reason;
    return false;
  };
  if (!keys_) return refuse("no identity to open it with");
  if (size > kKOVP2PSealedMaxBytes) return refuse("it is longer than 4 KiB");
  Cms enveloped = ReadCms(data, size);
  // Requires the authenticated envelope type; an ordinary EnvelopedData is refused even if this
  // key could open it.
  if (!enveloped || OBJ_obj2nid(CMS_get0_type(enveloped.get())) != NID_id_smime_ct_authEnvelopedData) {
    return refuse("it is not a sealed message");
  }
  Bio inner(BIO_new(BIO_s_mem()));
  // The output counts only once this returns 1, since the GCM tag is checked at the end of the
  // data.
  if (!inner || CMS_decrypt(enveloped.get(), keys_->identity.key.get(),
                            keys_->identity.certificate.get(), nullptr, inner.get(),
                            CMS_BINARY) != 1) {
    return refuse("it is not sealed to this identity, or was altered");
  }
  const std::string innerBytes = ContentOf(inner.get());
  Cms signedData =
      ReadCms(reinterpret_cast<const uint8_t*>(innerBytes.data()), innerBytes.size());
  // The type is tested before the signers are counted. Exactly one signer and, below, one
  // certificate let index 0 be taken as the signer's.
  if (!signedData || OBJ_obj2nid(CMS_get0_type(signedData.get())) != NID_pkcs7_signed ||
      sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(signedData.get())) != 1) {
    return refuse("it does not hold one signed message");
  }
  Certs carried(CMS_get1_certs(signedData.get()));
  if (!carried || sk_X509_num(carried.get()) != 1) {
    return refuse("it does not carry exactly the signer's certificate");
  }
  // Its certificate is its own: no chain to verify, the identity is the fingerprint.
  Bio plain(BIO_new(BIO_s_mem()));
  // No extra certificates are passed, so the signer's must be found among those carried, which is
  // the single one counted above.
  if (!plain || CMS_verify(signedData.get(), nullptr, nullptr, nullptr, plain.get(),
                           CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    return refuse("its signature does not verify");
  }
  X509* signer = sk_X509_value(carried.get(), 0);
  Opened opened;
  if (!KOVP2PCertificateIsSelfSigned(signer) ||
      !KOVP2PCertificateUserName(signer, opened.signerName)) {
    return refuse("its signer's certificate does not sign itself or names no user");
  }
  unsigned char* der = nullptr;
  const int length = i2d_X509(signer, &der);
  if (length <= 0) return refuse("its signer's certificate cannot be encoded");
  opened.signerDer.assign(der, der + length);
  OPENSSL_free(der);
  // Hashes the same DER bytes that are returned, so fingerprint and certificate in the result
  // always agree.
  opened.signerFingerprint = KOVP2PSha256Hex(opened.signerDer.data(), opened.signerDer.size());
  opened.plain = ContentOf(plain.get());
  out = std::move(opened);
  return true;
}
