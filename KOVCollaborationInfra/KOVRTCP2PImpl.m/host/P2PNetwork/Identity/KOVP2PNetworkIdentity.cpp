/*
 * Makes, stores and reads back a P-256 key with a self-signed certificate that carries the user's
 * name in an extension. CreatePem builds both as one PEM text, and LoadOrCreate writes that text
 * to the identity file, or CreateInMemory keeps it out of files. Both end in Use, which parses the
 * text, checks it and fills the members, so a fresh identity passes the same checks as a stored
 * one. The members are cleared before a load begins, and text that held the key is overwritten
 * before it is dropped. Two free functions shorten a fingerprint for people and parse one that was
 * typed.
 */
#include "Identity/KOVP2PNetworkIdentity.h"

#include <cctype>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "Identity/KOVP2PUserFiles.h"
#include "KOVPreferenceStoredFile.h"
#include "KOVRTCTrace.h"
#include "KOVText.h"
#include "Transport/KOVP2PNetworkCertificate.h"
#include "Transport/KOVP2PNetworkOpenSsl.h"

namespace {

using kovp2pssl::Bio;
using kovp2pssl::Cert;
using kovp2pssl::Deleter;
using kovp2pssl::Key;
using Object = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using Utf8 = std::unique_ptr<ASN1_UTF8STRING, Deleter<ASN1_UTF8STRING, ASN1_UTF8STRING_free>>;
using Octets =
    std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

constexpr size_t kMaxIdentityFileBytes = 64 * 1024;
// 30 * 365 * 24 * 3600 = 946,080,000 seconds, which still fits a 32-bit long (at most
// 2,147,483,647). Leap days are not counted.
constexpr long kThirtyYears = 30L * 365 * 24 * 3600;

// Returns E_FAIL so that a caller can trace and leave in one statement. `what` completes a
// sentence about the identity and must never contain key text.
HRESULT Fail(const char* what, const std::string& path) {
  KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: identity %s: %s", path.c_str(), what);
  return E_FAIL;
}

// Copies the bytes out, because the pointer BIO_get_mem_data gives belongs to the BIO and dies
// with it. When the BIO held a key, the returned string is a second copy that the caller has to
// cleanse.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// clear() alone would leave the bytes in the string's buffer, and a plain memset before it could
// be optimized away; OPENSSL_cleanse is not. The emptiness test comes first because there is no
// byte to overwrite.
void Cleanse(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(&secret[0], secret.size());
  secret.clear();
}

// Adds the extension naming `userName` to `cert`.
bool AddNameExtension(X509* cert, const std::string& userName) {
  // The 1 makes OBJ_txt2obj accept only the dotted numeric form, so the constant is never looked
  // up as an object name.
  Object oid(OBJ_txt2obj(kKOVP2PNameExtensionOid, 1));
  Utf8 text(ASN1_UTF8STRING_new());
  if (!oid || !text ||
      !ASN1_STRING_set(text.get(), userName.data(), static_cast<int>(userName.size()))) {
    return false;
  }
  unsigned char* der = nullptr;
  // With `der` null, OpenSSL allocates the buffer itself, hence the OPENSSL_free below. The result
  // is a tagged UTF8String: "Ann" becomes the five bytes 0C 03 41 6E 6E.
  int derLength = i2d_ASN1_UTF8STRING(text.get(), &der);
  if (derLength <= 0) return false;
  Octets value(ASN1_OCTET_STRING_new());
  // The octet string takes its own copy, so `der` can be freed before `ok` is looked at, on
  // success and failure alike.
  bool ok = value && ASN1_OCTET_STRING_set(value.get(), der, derLength);
  OPENSSL_free(der);
  if (!ok) return false;
  // The 0 marks the extension as not critical: a verifier that does not know this identifier may
  // still accept the certificate. X509_add_ext adds a copy at the end (-1), so `extension` is
  // still freed here.
  Extension extension(X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, value.get()));
  return extension && X509_add_ext(cert, extension.get(), -1);
}

// A new key and self-signed certificate for `userName`, as one PEM text (key first).
bool CreatePem(const std::string& userName, std::string& pem) {
  Key key(EVP_EC_gen("P-256"));
  Cert cert(X509_new());
  if (!key || !cert) return false;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return false;
  serial[0] &= 0x7F;  // a positive serial number
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> serialNumber(
      BN_bin2bn(serial, sizeof serial, nullptr));
  if (!serialNumber || !BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(cert.get())))
    return false;
  // This pointer is the certificate's own subject, not a copy: the entry added through it below
  // changes `cert`, and it must not be freed.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  // Version 2 means X.509 v3, which extensions require. Validity starts an hour back so that a
  // peer whose clock runs somewhat behind does not find the certificate not yet valid. The common
  // name is the same for every user; the name that counts is in the extension. The issuer is
  // copied from the subject once that is filled, and signing comes last because the signature
  // covers everything set before it.
  if (!X509_set_version(cert.get(), 2) ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kThirtyYears) ||
      !X509_set_pubkey(cert.get(), key.get()) ||
      !X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("kovrtc peer"), -1, -1,
                                  0) ||
      !X509_set_issuer_name(cert.get(), subject) || !AddNameExtension(cert.get(), userName) ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    return false;
  }
  // The key is encoded without a passphrase, so the BIO is of the kind that uses OpenSSL's secure
  // heap where one is set up and clears its buffer when freed.
  Bio bio(BIO_new(BIO_s_secmem()));
  if (!bio ||
      !PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ||
      !PEM_write_bio_X509(bio.get(), cert.get())) {
    return false;
  }
  pem = BioText(bio.get());
  return true;
}

}  // namespace

std::string KOVP2PPrintableFingerprint(const std::string& fingerprint) {
  if (fingerprint.size() < 20) return fingerprint;
  std::string out;
  // Takes five groups, at offsets 0, 4, 8, 12 and 16, with a dash before each but the first: 24
  // characters for 20 digits.
  for (size_t i = 0; i < 20; i += 4) {
    if (i) out.push_back('-');
    out.append(fingerprint, i, 4);
  }
  return out;
}

// Collects into a local string so that `out` changes only on success. Separators are skipped
// wherever they stand and do not count: 32 pairs joined by 31 colons are 95 characters but 64
// digits.
bool KOVP2PParseFingerprint(const std::string& typed, std::string& out) {
  std::string digits;
  for (const char c : typed) {
    if (c == '-' || c == ':') continue;
    if (KOVHexDigitValue(c) < 0) return false;
    digits.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (digits.size() != 64) return false;
  out = std::move(digits);
  return true;
}

KOVP2PIdentity::~KOVP2PIdentity() { Clear(); }

// Leaves path_ alone; LoadOrCreate and CreateInMemory set it themselves. An empty certificatePem_
// is what makes IsLoaded false.
void KOVP2PIdentity::Clear() {
  Cleanse(privateKeyPem_);
  certificatePem_.clear();
  fingerprint_.clear();
}

HRESULT KOVP2PIdentity::LoadOrCreate(const std::string& storageDirectory,
                                     const std::string& userName) {
  Clear();
  if (storageDirectory.empty()) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: no storage directory given");
    return E_FAIL;
  }
  // The layer traces why the directory cannot be made.
  if (FAILED(KOVPreferenceStoredFile::FileSystem()->MakeDirectory(storageDirectory))) {
    return E_FAIL;
  }
  // A temporary of a writer that is gone holds a key: none is kept, however young, under
  // either name.
  const KOVP2PUserFiles names = KOVP2PUserFilesOf(userName);
  const KOVPreferenceStoredFile file(
      KOVP2PMoveToCurrentName(storageDirectory, names.earlierIdentity, names.identity, 0));
  path_ = file.Path();
  file.RemoveStaleTemporaries(0);

  std::string pem;
  // Only a missing file leads to a new identity. Every other failure returns below without
  // writing, since replacing the file would change the fingerprint peers have pinned for this
  // user.
  HRESULT read = file.Read(kMaxIdentityFileBytes, true, &pem);
  if (read == KOV_E_FILE_NOT_FOUND) {
    std::string created;
    if (!CreatePem(userName, created)) {
      Cleanse(created);
      return Fail("cannot create a key pair and certificate", path_);
    }
    // Into place only where nothing is: of two processes starting at once, one identity
    // stays, and the other process reads it.
    const char* failed =
        KOVPreferenceStoredFile::FileSystem()->Exists(path_) ? nullptr : file.Write(created, false);
    Cleanse(created);
    // A failed write with a file now in place means another process won the race. That is no
    // error: its identity is read below, and the one created here is dropped.
    if (failed && !KOVPreferenceStoredFile::FileSystem()->Exists(path_)) {
      KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: identity %s: creating it failed at %s",
                         path_.c_str(), failed);
      return E_FAIL;
    }
    if (!failed) KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: created identity %s", path_.c_str());
    // Created here or by another process a moment ago: read what is there now.
    read = file.Read(kMaxIdentityFileBytes, true, &pem);
  }
  if (read == KOV_E_FILE_TOO_LARGE) {
    return Fail(("is larger than " + std::to_string(kMaxIdentityFileBytes) + " bytes").c_str(),
                path_);
  }
  if (read == KOV_E_FILE_NOT_FOUND) return Fail("is gone as soon as it was made", path_);
  if (FAILED(read)) return E_FAIL;  // the file layer traced why

  return Use(pem, userName);
}

HRESULT KOVP2PIdentity::CreateInMemory(const std::string& userName) {
  Clear();
  path_.clear();
  std::string pem;
  if (!CreatePem(userName, pem)) {
    Cleanse(pem);
    return Fail("cannot create a key pair and certificate", "in memory");
  }
  return Use(pem, userName);
}

HRESULT KOVP2PIdentity::Use(std::string& pem, const std::string& userName) {
  const std::string where = path_.empty() ? "in memory" : path_;
  // The BIO reads straight from `pem` without copying, so `pem` may be cleansed only after both
  // objects are parsed. The certificate is read from where the key ended, which fixes their order
  // in the file.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  Cert cert(key ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  Cleanse(pem);
  if (!key || !cert) return Fail("is not a private key followed by a certificate", where);
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    return Fail("key and certificate do not belong together", where);
  }
  std::string named;
  // Stops an identity file that was copied or renamed from another user's from being used under
  // this name.
  if (!KOVP2PCertificateUserName(cert.get(), named) || named != userName) {
    return Fail("certificate names another user", where);
  }
  // Encodes the parsed objects afresh instead of keeping the file's text, so the members hold just
  // one key and one certificate, whatever else stood in the file.
  Bio keyOut(BIO_new(BIO_s_secmem()));
  Bio certOut(BIO_new(BIO_s_mem()));
  if (!keyOut || !certOut ||
      !PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ||
      !PEM_write_bio_X509(certOut.get(), cert.get())) {
    return Fail("cannot be re-encoded", where);
  }
  privateKeyPem_ = BioText(keyOut.get());
  certificatePem_ = BioText(certOut.get());
  fingerprint_ = KOVP2PCertificateFingerprint(cert.get());
  if (fingerprint_.empty()) {
    // The PEM members are already set at this point; without this the object would report itself
    // loaded although the call failed.
    Clear();
    return Fail("cannot be fingerprinted", where);
  }
  return S_OK;
}
