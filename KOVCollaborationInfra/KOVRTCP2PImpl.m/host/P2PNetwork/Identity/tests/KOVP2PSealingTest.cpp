// Messages sealed to one identity and signed by another with CMS: only the recipient opens
// them, the signer is proven, and whatever was altered, forged or oversized is refused.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/pem.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "Identity/KOVP2PSealing.h"
#include "Protocol/KOVP2POffer.h"
#include "tests/NetworkTestFiles.h"

namespace {

// The identities of a few users, made once for every test of this file (key generation is
// the slow part).
class KOVP2PSealingTest : public ::testing::Test {
 protected:
  struct User {
    KOVP2PIdentity identity;
    KOVP2PSealer sealer;
    std::vector<uint8_t> der;
  };
  static void SetUpTestSuite() {
    dir_ = new kovnet_test::TempDir;
    users_ = new std::map<std::string, User>;
    for (const char* name : {"alice", "bob", "carol"}) {
      User& user = (*users_)[name];
      ASSERT_EQ(user.identity.LoadOrCreate(dir_->path(), name), S_OK);
      ASSERT_TRUE(user.sealer.Load(user.identity.CertificatePem(), user.identity.PrivateKeyPem()));
      BIO* text = BIO_new_mem_buf(user.identity.CertificatePem().data(),
                                  static_cast<int>(user.identity.CertificatePem().size()));
      X509* cert = PEM_read_bio_X509(text, nullptr, nullptr, nullptr);
      unsigned char* der = nullptr;
      const int length = i2d_X509(cert, &der);
      user.der.assign(der, der + length);
      OPENSSL_free(der);
      X509_free(cert);
      BIO_free(text);
    }
  }
  static void TearDownTestSuite() {
    delete users_;
    delete dir_;
  }
  static User& U(const char* name) { return (*users_)[name]; }

  static std::vector<uint8_t> Sealed(const char* from, const char* to, const std::string& plain) {
    std::vector<uint8_t> sealed;
    std::string why;
    EXPECT_TRUE(U(from).sealer.Seal(plain, U(to).der, sealed, why)) << why;
    return sealed;
  }

  static kovnet_test::TempDir* dir_;
  static std::map<std::string, User>* users_;
};
kovnet_test::TempDir* KOVP2PSealingTest::dir_ = nullptr;
std::map<std::string, KOVP2PSealingTest::User>* KOVP2PSealingTest::users_ = nullptr;

TEST_F(KOVP2PSealingTest, TheRecipientOpensItAndLearnsWhoSignedIt) {
  const std::string plain("an offer, with a zero \0 byte inside", 35);
  const std::vector<uint8_t> sealed = Sealed("alice", "bob", plain);
  EXPECT_EQ(std::search(sealed.begin(), sealed.end(), plain.begin(), plain.end()), sealed.end())
      << "the content is not readable in the sealed form";
  KOVP2PSealer::Opened opened;
  std::string why;
  ASSERT_TRUE(U("bob").sealer.Open(sealed.data(), sealed.size(), opened, why)) << why;
  EXPECT_EQ(opened.plain, plain);
  EXPECT_EQ(opened.signerName, "alice");
  EXPECT_EQ(opened.signerFingerprint, U("alice").identity.Fingerprint());
  EXPECT_EQ(opened.signerDer, U("alice").der);

  // Another identity cannot, nor can the sender itself.
  for (const char* other : {"carol", "alice"}) {
    SCOPED_TRACE(other);
    KOVP2PSealer::Opened untouched;
    untouched.plain = "untouched";
    EXPECT_FALSE(U(other).sealer.Open(sealed.data(), sealed.size(), untouched, why));
    EXPECT_EQ(why, "it is not sealed to this identity, or was altered");
    EXPECT_EQ(untouched.plain, "untouched");
  }
}

// Whatever byte an attacker changes, the message either is refused or opens to the very
// content and signer it had (the envelope's recipient name and content type are not signed;
// the nonce inside tells such a copy for a replay): never to anything else.
TEST_F(KOVP2PSealingTest, AnAlteredMessageNeverOpensToAnotherContent) {
  const std::string plain = "meet me at 198.51.101.11:7001";
  const std::vector<uint8_t> sealed = Sealed("alice", "bob", plain);
  size_t refused = 0;
  for (size_t at = 0; at < sealed.size(); ++at) {
    std::vector<uint8_t> altered = sealed;
    altered[at] ^= 0x20;
    KOVP2PSealer::Opened opened;
    std::string why;
    if (!U("bob").sealer.Open(altered.data(), altered.size(), opened, why)) {
      ++refused;
      continue;
    }
    EXPECT_EQ(opened.plain, plain) << "byte " << at;
    EXPECT_EQ(opened.signerFingerprint, U("alice").identity.Fingerprint()) << "byte " << at;
  }
  // The signed part is most of the message: almost every change is refused.
  EXPECT_GT(refused, sealed.size() * 9 / 10);
  std::vector<uint8_t> cut(sealed.begin(), sealed.end() - 1);
  std::vector<uint8_t> longer = sealed;
  longer.push_back(0);
  for (const auto* bytes : {&cut, &longer}) {
    KOVP2PSealer::Opened opened;
    std::string why;
    EXPECT_FALSE(U("bob").sealer.Open(bytes->data(), bytes->size(), opened, why));
    EXPECT_EQ(why, "it is not a sealed message");
  }
}

TEST_F(KOVP2PSealingTest, WhatIsNoSealedMessageOrTooLongIsRefusedUnread) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* why;
  } cases[] = {
      {"nothing", {}, "it is not a sealed message"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "it is not a sealed message"},
      {"over 4 KiB", std::vector<uint8_t>(kKOVP2PSealedMaxBytes + 1, 0x30),
       "it is longer than 4 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KOVP2PSealer::Opened opened;
    std::string why;
    EXPECT_FALSE(U("bob").sealer.Open(c.bytes.data(), c.bytes.size(), opened, why));
    EXPECT_EQ(why, c.why);
  }
}

// The largest offer there may be still fits an inbox once sealed, whoever sends it.
TEST_F(KOVP2PSealingTest, TheLargestOfferFitsAnInboxSealed) {
  const std::string plain(kKOVP2POfferMaxBytes, 'o');
  const std::vector<uint8_t> sealed = Sealed("carol", "alice", plain);
  EXPECT_LE(sealed.size(), kKOVP2PSealedMaxBytes);
  KOVP2PSealer::Opened opened;
  std::string why;
  EXPECT_TRUE(U("alice").sealer.Open(sealed.data(), sealed.size(), opened, why)) << why;
}

// Signed data with two signers, or a certificate that names no user, sealed with OpenSSL
// directly as an attacker could: refused, though it decrypts and its signatures verify.
TEST_F(KOVP2PSealingTest, OnlyOneSignerWhoseCertificateNamesAUserIsTaken) {
  auto read = [](const std::string& pem, bool key) {
    BIO* text = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    void* made = key ? static_cast<void*>(PEM_read_bio_PrivateKey(text, nullptr, nullptr, nullptr))
                     : static_cast<void*>(PEM_read_bio_X509(text, nullptr, nullptr, nullptr));
    BIO_free(text);
    return made;
  };
  X509* aliceCert = static_cast<X509*>(read(U("alice").identity.CertificatePem(), false));
  EVP_PKEY* aliceKey = static_cast<EVP_PKEY*>(read(U("alice").identity.PrivateKeyPem(), true));
  X509* carolCert = static_cast<X509*>(read(U("carol").identity.CertificatePem(), false));
  EVP_PKEY* carolKey = static_cast<EVP_PKEY*>(read(U("carol").identity.PrivateKeyPem(), true));
  X509* bobCert = static_cast<X509*>(read(U("bob").identity.CertificatePem(), false));

  // A certificate of carol's key that names nobody, signed by itself.
  X509* nameless = X509_new();
  X509_set_version(nameless, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(nameless), 7);
  X509_gmtime_adj(X509_getm_notBefore(nameless), 0);
  X509_gmtime_adj(X509_getm_notAfter(nameless), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(nameless), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("alice"), -1, -1, 0);
  X509_set_issuer_name(nameless, X509_get_subject_name(nameless));
  X509_set_pubkey(nameless, carolKey);
  X509_sign(nameless, carolKey, EVP_sha256());

  auto sealToBob = [&](CMS_ContentInfo* signedData) {
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(signedData, &der);
    BIO* inner = BIO_new_mem_buf(der, length);
    STACK_OF(X509)* to = sk_X509_new_null();
    sk_X509_push(to, bobCert);
    CMS_ContentInfo* enveloped = CMS_encrypt(to, inner, EVP_aes_256_gcm(), CMS_BINARY);
    unsigned char* out = nullptr;
    const int outLength = i2d_CMS_ContentInfo(enveloped, &out);
    std::vector<uint8_t> bytes(out, out + outLength);
    OPENSSL_free(out);
    CMS_ContentInfo_free(enveloped);
    sk_X509_free(to);
    BIO_free(inner);
    OPENSSL_free(der);
    return bytes;
  };
  BIO* content = BIO_new_mem_buf("hi", 2);
  CMS_ContentInfo* twoSigners =
      CMS_sign(aliceCert, aliceKey, nullptr, content, CMS_BINARY | CMS_PARTIAL);
  CMS_add1_signer(twoSigners, carolCert, carolKey, EVP_sha256(), 0);
  BIO_free(content);
  content = BIO_new_mem_buf("hi", 2);
  CMS_final(twoSigners, content, nullptr, CMS_BINARY);
  BIO_free(content);
  content = BIO_new_mem_buf("hi", 2);
  CMS_ContentInfo* byNameless = CMS_sign(nameless, carolKey, nullptr, content, CMS_BINARY);
  BIO_free(content);

  auto derOf = [](CMS_ContentInfo* cms) {
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms, &der);
    std::vector<uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> sealed;
    const char* why;
  } cases[] = {
      {"signed but not sealed", derOf(twoSigners), "it is not a sealed message"},
      {"two signers", sealToBob(twoSigners), "it does not hold one signed message"},
      {"a certificate naming no user", sealToBob(byNameless),
       "its signer's certificate does not sign itself or names no user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KOVP2PSealer::Opened opened;
    std::string why;
    EXPECT_FALSE(U("bob").sealer.Open(c.sealed.data(), c.sealed.size(), opened, why));
    EXPECT_EQ(why, c.why);
  }
  CMS_ContentInfo_free(twoSigners);
  CMS_ContentInfo_free(byNameless);
  for (X509* cert : {aliceCert, carolCert, bobCert, nameless}) X509_free(cert);
  EVP_PKEY_free(aliceKey);
  EVP_PKEY_free(carolKey);
}

TEST_F(KOVP2PSealingTest, NothingIsSealedWithoutAnIdentityOrToWhatIsNoCertificate) {
  KOVP2PSealer empty;
  std::vector<uint8_t> sealed = {1, 2, 3};
  std::string why;
  EXPECT_FALSE(empty.Seal("x", U("bob").der, sealed, why));
  EXPECT_EQ(why, "no identity to sign with");
  EXPECT_FALSE(U("alice").sealer.Seal("x", {0x30, 0x03, 0x02, 0x01, 0x00}, sealed, why));
  EXPECT_EQ(why, "the recipient's certificate does not parse");
  EXPECT_EQ(sealed, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(empty.Load(U("alice").identity.CertificatePem(), U("bob").identity.PrivateKeyPem()))
      << "a key that is not the certificate's";
  EXPECT_FALSE(empty.IsLoaded());
  EXPECT_TRUE(empty.Fingerprint().empty());
}

}  // namespace
