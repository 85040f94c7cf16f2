// The presence record's codec and the checks a watcher makes: a record round-trips holding
// nothing but the name, the sequence and the certificate, an older peer's record is still
// read, and every malformed, altered or forged record of either form is refused with the
// right verdict.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkDnsSdRecords.h"
#include "Discovery/KOVP2PNetworkPresenceRecord.h"
#include "Identity/KOVP2PNetworkIdentity.h"
#include "Protocol/KOVP2PPeerName.h"
#include "tests/NetworkTestFiles.h"
#include "tests/RawPresenceRecord.h"

namespace {

using kovnet_test::TempDir;
using Verdict = KOVP2PPresenceVerdict;

// An identity of `name` in a directory of its own, loaded into a signer.
struct Signed {
  explicit Signed(const std::string& name) {
    EXPECT_EQ(S_OK, identity.LoadOrCreate(storage.path(), name));
    EXPECT_TRUE(signer.Load(identity.CertificatePem(), identity.PrivateKeyPem()));
  }
  TempDir storage;
  KOVP2PIdentity identity;
  KOVP2PPresenceSigner signer;
};

using RawRecord = kovnet_test::RawPresenceRecord;

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

class PresenceRecordTest : public ::testing::Test {
 protected:
  // bob's record as bob publishes it.
  KOVP2PPresenceRecord BobRecord() const {
    KOVP2PPresenceRecord record;
    record.userName = "bob";
    record.sequence = 1700000000123456ULL;
    bob.signer.Stamp(record);
    return record;
  }
  std::vector<uint8_t> Encoded(const KOVP2PPresenceRecord& record,
                               const KOVP2PPresenceSigner& signer) const {
    std::vector<uint8_t> out;
    EXPECT_TRUE(KOVP2PEncodePresenceRecord(record, signer, out));
    return out;
  }
  // A raw form of bob's record with bob's certificate and fingerprint, in the current form
  // or in the old one.
  RawRecord BobRaw(uint8_t version = kKOVP2PPresenceRecordVersion) const {
    RawRecord raw;
    raw.version = version;
    raw.certificate = bob.signer.CertificateDer();
    raw.fingerprint = FromHex(bob.signer.Fingerprint());
    return raw;
  }

  Signed bob{"bob"};
  Signed mallory{"mallory"};
  Signed otherBob{"bob"};  // a second identity that names itself bob
};

TEST_F(PresenceRecordTest, RoundTripKeepsEveryField) {
  const KOVP2PPresenceRecord record = BobRecord();
  const std::vector<uint8_t> bytes = Encoded(record, bob.signer);
  KOVP2PPresenceRecord read;
  const KOVP2PPresenceCheck check = KOVP2POpenPresenceRecord(bytes.data(), bytes.size(), read);
  ASSERT_TRUE(check.ok()) << check.reason;
  EXPECT_EQ(record.userName, read.userName);
  EXPECT_EQ(record.sequence, read.sequence);
  EXPECT_TRUE(read.addresses.empty());
  EXPECT_EQ(bob.identity.Fingerprint(), read.fingerprint);
  EXPECT_EQ(bob.signer.CertificateDer(), read.certificateDer);

  KOVP2PPresenceRecord judged;
  EXPECT_TRUE(KOVP2PJudgePresenceRecord(bytes.data(), bytes.size(), "bob",
                                        bob.identity.Fingerprint(), judged)
                  .ok());
  EXPECT_TRUE(KOVP2PJudgePresenceRecord(bytes.data(), bytes.size(), "bob", "", judged).ok())
      << "first contact: nothing pinned yet";
}

// The current form is exactly its few fields: the bytes are those of the raw layout with
// bob's name, sequence, fingerprint and certificate, then a signature that verifies. So no
// field a later change might slip in (an address, a status) goes out unnoticed.
TEST_F(PresenceRecordTest, TheCurrentFormHoldsOnlyTheNameTheSequenceAndTheCertificate) {
  const std::vector<uint8_t> bytes = Encoded(BobRecord(), bob.signer);
  RawRecord raw = BobRaw();
  raw.sequence = BobRecord().sequence;
  const std::vector<uint8_t> unsigned_ = raw.Bytes(nullptr);  // an empty signature
  const size_t signedPart = unsigned_.size() - 4;
  ASSERT_GT(bytes.size(), signedPart + 4);
  EXPECT_EQ(std::vector<uint8_t>(unsigned_.begin(), unsigned_.begin() + signedPart),
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + signedPart));
  EXPECT_EQ(kKOVP2PPresenceRecordVersion, bytes[4]);

  // The encoder refuses what the form cannot say.
  KOVP2PPresenceRecord withAddress = BobRecord();
  withAddress.addresses = {{"127.0.0.1", 7001}};
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_FALSE(KOVP2PEncodePresenceRecord(withAddress, bob.signer, out, &error));
  EXPECT_TRUE(out.empty());
  EXPECT_NE(std::string::npos, error.find("no address")) << error;
}

// What an older peer publishes: its addresses are read (it is reached only there), its
// status and description are not kept, and it is judged like any record.
TEST_F(PresenceRecordTest, AnOldFormRecordIsReadWithItsAddresses) {
  RawRecord raw = BobRaw(kKOVP2PPresenceOldRecordVersion);
  raw.addresses = {"127.0.0.1:7001", "[::1]:7002"};
  raw.description = "caf\xc3\xa9 \xe2\x98\x95 back at 3";
  const std::vector<uint8_t> bytes = raw.Bytes(&bob.signer);
  KOVP2PPresenceRecord read;
  const KOVP2PPresenceCheck check =
      KOVP2PJudgePresenceRecord(bytes.data(), bytes.size(), "bob", bob.identity.Fingerprint(), read);
  ASSERT_TRUE(check.ok()) << check.reason;
  EXPECT_EQ("bob", read.userName);
  EXPECT_EQ(7u, read.sequence);
  ASSERT_EQ(2u, read.addresses.size());
  EXPECT_EQ("127.0.0.1:7001", read.addresses[0].ToString());
  EXPECT_EQ("[::1]:7002", read.addresses[1].ToString());
  EXPECT_EQ(bob.identity.Fingerprint(), read.fingerprint);

  // Its status signed in, altered afterwards: the signature covers the old fields too.
  std::vector<uint8_t> altered = bytes;
  const size_t statusAt = 4 + 1 + 4 + 3 + 8 + 2;  // magic, version, "bob", sequence, version
  altered[statusAt + 3] ^= 1;
  EXPECT_EQ(Verdict::BadSignature,
            KOVP2POpenPresenceRecord(altered.data(), altered.size(), read).verdict);
  // Every truncation of it is malformed.
  for (size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE("first " + std::to_string(size) + " bytes");
    EXPECT_EQ(Verdict::Malformed, KOVP2POpenPresenceRecord(bytes.data(), size, read).verdict);
  }
}

// The wire form written out by hand, field by field as the codec's header lays it out, with
// bob's fingerprint, certificate and signature put where they go: what bob's record encodes
// to, up to the signature (which ECDSA draws anew each time), and what such bytes, signed,
// open to; and the same for the old form, which is only read. A field swapped or a byte
// order turned on both sides of the codec fails here.
TEST_F(PresenceRecordTest, HandWrittenBytesAreWhatARecordEncodesToAndOpensFrom) {
  auto hex = [](const std::string& text) {
    std::string digits;
    for (char c : text) {
      if (c != ' ') digits += c;
    }
    return FromHex(digits);
  };
  auto length = [](size_t n) {
    return std::vector<uint8_t>{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  };
  const std::vector<uint8_t> fingerprint = FromHex(bob.signer.Fingerprint());
  const std::vector<uint8_t>& certificate = bob.signer.CertificateDer();
  // The fingerprint's and the certificate's bytes after `head`.
  auto withIdentity = [&](std::vector<uint8_t> head) {
    head.insert(head.end(), fingerprint.begin(), fingerprint.end());
    const std::vector<uint8_t> certificateLength = length(certificate.size());
    head.insert(head.end(), certificateLength.begin(), certificateLength.end());
    head.insert(head.end(), certificate.begin(), certificate.end());
    return head;
  };
  // `signedPart` with bob's signature over it.
  auto signedBy = [&](const std::vector<uint8_t>& signedPart) {
    std::vector<uint8_t> message(kKOVP2PPresenceSignatureContext,
                                 kKOVP2PPresenceSignatureContext +
                                     sizeof kKOVP2PPresenceSignatureContext);
    message.insert(message.end(), signedPart.begin(), signedPart.end());
    std::vector<uint8_t> signature;
    EXPECT_TRUE(bob.signer.Sign(message.data(), message.size(), signature));
    std::vector<uint8_t> whole = signedPart;
    const std::vector<uint8_t> signatureLength = length(signature.size());
    whole.insert(whole.end(), signatureLength.begin(), signatureLength.end());
    whole.insert(whole.end(), signature.begin(), signature.end());
    return whole;
  };

  const std::vector<uint8_t> current = withIdentity(
      hex("4b4f5650 02"                // magic "KOVP", format 2
          "00000003 626f62"            // user name "bob"
          "0000018bcfe56800"           // sequence 1700000000000
          "00000020"));                // the fingerprint's 32 bytes follow
  KOVP2PPresenceRecord record;
  record.userName = "bob";
  record.sequence = 1700000000000ULL;
  bob.signer.Stamp(record);
  const std::vector<uint8_t> encoded = Encoded(record, bob.signer);
  ASSERT_GT(encoded.size(), current.size() + 4);
  EXPECT_EQ(std::vector<uint8_t>(encoded.begin(), encoded.begin() + current.size()), current);
  EXPECT_EQ(std::vector<uint8_t>(encoded.begin() + current.size(),
                                 encoded.begin() + current.size() + 4),
            length(encoded.size() - current.size() - 4))
      << "the signature, length first, ends the record";

  const std::vector<uint8_t> old = withIdentity(
      hex("4b4f5650 01"                              // magic "KOVP", format 1
          "00000003 626f62"                          // user name "bob"
          "0000018bcfe56800"                         // sequence 1700000000000
          "0002"                                     // protocol version 2
          "fffffffe"                                 // status -2
          "00000005 636166c3a9"                      // description "café"
          "02"                                       // two addresses
          "0000000e 3132372e302e302e313a37303031"    // "127.0.0.1:7001"
          "0000000a 5b3a3a315d3a37303032"            // "[::1]:7002"
          "00000020"));                              // the fingerprint's 32 bytes follow
  for (const std::vector<uint8_t>* form : {&current, &old}) {
    SCOPED_TRACE(form == &current ? "current form" : "old form");
    const std::vector<uint8_t> handWritten = signedBy(*form);
    KOVP2PPresenceRecord read;
    const KOVP2PPresenceCheck check =
        KOVP2POpenPresenceRecord(handWritten.data(), handWritten.size(), read);
    ASSERT_TRUE(check.ok()) << check.reason;
    EXPECT_EQ(read.userName, "bob");
    EXPECT_EQ(read.sequence, 1700000000000ULL);
    EXPECT_EQ(read.fingerprint, bob.signer.Fingerprint());
    EXPECT_EQ(read.certificateDer, certificate);
    if (form == &current) {
      EXPECT_TRUE(read.addresses.empty());
    } else {
      ASSERT_EQ(read.addresses.size(), 2u);
      EXPECT_EQ(read.addresses[0].ToString(), "127.0.0.1:7001");
      EXPECT_EQ(read.addresses[1].ToString(), "[::1]:7002");
    }
  }
}

TEST_F(PresenceRecordTest, EveryTruncationAndAnyTrailingByteIsMalformed) {
  const std::vector<uint8_t> bytes = Encoded(BobRecord(), bob.signer);
  for (size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE("first " + std::to_string(size) + " bytes");
    KOVP2PPresenceRecord out;
    out.userName = "untouched";
    EXPECT_EQ(Verdict::Malformed, KOVP2POpenPresenceRecord(bytes.data(), size, out).verdict);
    EXPECT_EQ("untouched", out.userName);
  }
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  KOVP2PPresenceRecord out;
  EXPECT_EQ(Verdict::Malformed,
            KOVP2POpenPresenceRecord(longer.data(), longer.size(), out).verdict);
}

// Each field broken in turn, the rest of the record correct and signed by bob: the decoder
// refuses it before any signature could make it acceptable.
TEST_F(PresenceRecordTest, MalformedFieldsAreRefusedEvenWhenSigned) {
  struct Case {
    const char* what;
    std::function<void(RawRecord&)> breakIt;
  };
  const Case cases[] = {
      {"magic", [](RawRecord& r) { r.magic = "KOVQ"; }},
      {"format version 0", [](RawRecord& r) { r.version = 0; }},
      {"format version 3", [](RawRecord& r) { r.version = 3; }},
      {"empty name", [](RawRecord& r) { r.name.clear(); }},
      {"name not UTF-8", [](RawRecord& r) { r.name = "b\xc3"; }},
      {"name too long", [](RawRecord& r) { r.name.assign(kKOVP2PMaxPeerNameBytes + 1, 'b'); }},
      {"name with a line break", [](RawRecord& r) { r.name = "b\nb"; }},
      {"name with a trailing space", [](RawRecord& r) { r.name = "bob "; }},
      {"description too long",
       [](RawRecord& r) { r.description.assign(kKOVP2PPresenceMaxDescriptionBytes + 1, 'd'); }},
      {"description with a surrogate", [](RawRecord& r) { r.description = "\xed\xa0\x80"; }},
      {"no address", [](RawRecord& r) { r.addresses.clear(); }},
      {"nine addresses",
       [](RawRecord& r) { r.addresses.assign(kKOVP2PPresenceMaxAddresses + 1, "127.0.0.1:1"); }},
      {"address without a port", [](RawRecord& r) { r.addresses = {"127.0.0.1"}; }},
      {"address with a bad port", [](RawRecord& r) { r.addresses = {"127.0.0.1:65536"}; }},
      {"address without a host", [](RawRecord& r) { r.addresses = {":7001"}; }},
      {"fingerprint of 31 bytes", [](RawRecord& r) { r.fingerprint.pop_back(); }},
      {"no certificate", [](RawRecord& r) { r.certificate.clear(); }},
      {"certificate too long",
       [](RawRecord& r) { r.certificate.resize(kKOVP2PPresenceMaxCertificateBytes + 1); }},
  };
  // The cases of the old form's own fields break nothing in the current form, which has
  // none of them: there, they are only run on the old form.
  const std::string oldFormOnly[] = {"description too long", "description with a surrogate",
                                     "no address", "nine addresses", "address without a port",
                                     "address with a bad port", "address without a host"};
  for (const uint8_t version : {kKOVP2PPresenceRecordVersion, kKOVP2PPresenceOldRecordVersion}) {
    SCOPED_TRACE("form " + std::to_string(version));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      if (version == kKOVP2PPresenceRecordVersion &&
          std::find(std::begin(oldFormOnly), std::end(oldFormOnly), c.what) !=
              std::end(oldFormOnly)) {
        continue;
      }
      RawRecord raw = BobRaw(version);
      c.breakIt(raw);
      const std::vector<uint8_t> bytes = raw.Bytes(&bob.signer);
      KOVP2PPresenceRecord out;
      const KOVP2PPresenceCheck check = KOVP2POpenPresenceRecord(bytes.data(), bytes.size(), out);
      EXPECT_EQ(Verdict::Malformed, check.verdict) << check.reason;
      EXPECT_FALSE(check.reason.empty());
    }
    // The same layout unbroken is accepted: the cases fail for their field only.
    const std::vector<uint8_t> whole = BobRaw(version).Bytes(&bob.signer);
    KOVP2PPresenceRecord out;
    EXPECT_TRUE(KOVP2POpenPresenceRecord(whole.data(), whole.size(), out).ok());
  }
}

// Records that decode but that bob never wrote, or that do not belong under bob's key.
TEST_F(PresenceRecordTest, AlteredAndForgedRecordsAreRefused) {
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    Verdict expected;
  };
  const size_t sequenceAt = 4 + 1 + 4 + 3;  // magic, version, name "bob"
  const Case cases[] = {
      {"sequence changed after signing",
       [&] {
         std::vector<uint8_t> b = Encoded(BobRecord(), bob.signer);
         b[sequenceAt + 7] ^= 1;
         return b;
       },
       Verdict::BadSignature},
      {"an old-form record made of a current one's signature",
       [&] {
         // The version byte is signed: the current form's signature does not make an old one.
         RawRecord raw = BobRaw(kKOVP2PPresenceOldRecordVersion);
         const std::vector<uint8_t> current = BobRaw().Bytes(&bob.signer);
         const size_t signatureAt = BobRaw().Bytes(nullptr).size() - 4;
         raw.signature.assign(current.begin() + signatureAt + 4, current.end());
         return raw.Bytes(nullptr);
       },
       Verdict::BadSignature},
      {"signature altered",
       [&] {
         std::vector<uint8_t> b = Encoded(BobRecord(), bob.signer);
         b[b.size() - 5] ^= 0x40;
         return b;
       },
       Verdict::BadSignature},
      {"signature of other bytes",
       [&] {
         RawRecord raw = BobRaw();
         raw.signature = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
         return raw.Bytes(nullptr);
       },
       Verdict::BadSignature},
      {"bob's certificate, signed by mallory's key",
       [&] {
         KOVP2PPresenceRecord record = BobRecord();
         return Encoded(record, mallory.signer);
       },
       Verdict::BadSignature},
      {"a record naming bob with mallory's own certificate",
       [&] {
         KOVP2PPresenceRecord record = BobRecord();
         mallory.signer.Stamp(record);
         return Encoded(record, mallory.signer);
       },
       Verdict::CertificateMismatch},
      {"bob's certificate with mallory's fingerprint",
       [&] {
         KOVP2PPresenceRecord record = BobRecord();
         record.fingerprint = mallory.signer.Fingerprint();
         return Encoded(record, bob.signer);
       },
       Verdict::CertificateMismatch},
      {"a certificate that is no certificate",
       [&] {
         RawRecord raw = BobRaw();
         raw.certificate = {0x30, 0x03, 0x02, 0x01, 0x05};
         return raw.Bytes(&bob.signer);
       },
       Verdict::BadCertificate},
      {"a certificate with bytes after it",
       [&] {
         RawRecord raw = BobRaw();
         raw.certificate.push_back(0);
         return raw.Bytes(&bob.signer);
       },
       Verdict::BadCertificate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = c.make();
    KOVP2PPresenceRecord out;
    const KOVP2PPresenceCheck check = KOVP2POpenPresenceRecord(bytes.data(), bytes.size(), out);
    EXPECT_EQ(c.expected, check.verdict) << check.reason;
    EXPECT_FALSE(check.reason.empty());
    EXPECT_TRUE(out.userName.empty()) << "nothing is read out of a refused record";
  }
}

// Valid records, judged by a watcher of "bob" who may have bob's identity pinned.
TEST_F(PresenceRecordTest, AWatcherRefusesOtherUsersAndOtherIdentities) {
  KOVP2PPresenceRecord malloryRecord = BobRecord();
  malloryRecord.userName = "mallory";
  mallory.signer.Stamp(malloryRecord);
  const std::vector<uint8_t> mallorys = Encoded(malloryRecord, mallory.signer);

  KOVP2PPresenceRecord fakeBob = BobRecord();
  otherBob.signer.Stamp(fakeBob);
  const std::vector<uint8_t> fake = Encoded(fakeBob, otherBob.signer);

  struct Case {
    const char* what;
    const std::vector<uint8_t>& bytes;
    std::string pinned;
    Verdict expected;
  };
  const Case cases[] = {
      {"mallory's record under bob's key, nothing pinned", mallorys, "", Verdict::WrongName},
      {"mallory's record under bob's key, bob pinned", mallorys, bob.identity.Fingerprint(),
       Verdict::WrongName},
      {"another identity naming itself bob, bob pinned", fake, bob.identity.Fingerprint(),
       Verdict::NotPinned},
      // First contact cannot tell: the record goes to the core, whose connection must prove
      // that identity, and whose pin then holds.
      {"another identity naming itself bob, nothing pinned", fake, "", Verdict::Accepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KOVP2PPresenceRecord out;
    const KOVP2PPresenceCheck check =
        KOVP2PJudgePresenceRecord(c.bytes.data(), c.bytes.size(), "bob", c.pinned, out);
    EXPECT_EQ(c.expected, check.verdict) << check.reason;
    EXPECT_EQ(c.expected == Verdict::Accepted, out.userName == "bob");
  }
}

TEST_F(PresenceRecordTest, EncodingRefusesWhatCannotBeRead) {
  struct Case {
    const char* what;
    std::function<void(KOVP2PPresenceRecord&)> breakIt;
  };
  const Case cases[] = {
      {"empty name", [](KOVP2PPresenceRecord& r) { r.userName.clear(); }},
      {"name not UTF-8", [](KOVP2PPresenceRecord& r) { r.userName = "\xff"; }},
      {"an address", [](KOVP2PPresenceRecord& r) { r.addresses = {{"127.0.0.1", 7001}}; }},
      {"fingerprint not hex", [](KOVP2PPresenceRecord& r) { r.fingerprint[0] = 'G'; }},
      {"fingerprint upper-case",
       [](KOVP2PPresenceRecord& r) {
         for (char& c : r.fingerprint) c = static_cast<char>(toupper(c));
       }},
      {"no certificate", [](KOVP2PPresenceRecord& r) { r.certificateDer.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KOVP2PPresenceRecord record = BobRecord();
    c.breakIt(record);
    std::vector<uint8_t> out = {9};
    std::string error;
    EXPECT_FALSE(KOVP2PEncodePresenceRecord(record, bob.signer, out, &error));
    EXPECT_EQ(std::vector<uint8_t>{9}, out);
    EXPECT_FALSE(error.empty());
  }
  KOVP2PPresenceSigner empty;
  std::vector<uint8_t> out;
  EXPECT_FALSE(KOVP2PEncodePresenceRecord(BobRecord(), empty, out));
  EXPECT_TRUE(out.empty());
}

TEST_F(PresenceRecordTest, ASignerLoadsOnlyAKeyWithItsOwnCertificate) {
  KOVP2PPresenceSigner signer;
  EXPECT_FALSE(signer.Load(bob.identity.CertificatePem(), mallory.identity.PrivateKeyPem()));
  EXPECT_FALSE(signer.IsLoaded());
  EXPECT_FALSE(signer.Load("not pem", bob.identity.PrivateKeyPem()));
  ASSERT_TRUE(signer.Load(bob.identity.CertificatePem(), bob.identity.PrivateKeyPem()));
  EXPECT_EQ(bob.identity.Fingerprint(), signer.Fingerprint());
  EXPECT_FALSE(signer.Load(bob.identity.CertificatePem(), ""));
  EXPECT_FALSE(signer.IsLoaded()) << "a failed load empties a loaded signer";
  EXPECT_TRUE(signer.Fingerprint().empty());
}

}  // namespace
