// The local user's identity on the network: a private key and a self-signed certificate that
// names the user, kept together in one file of the storage directory, created on first use.
// A peer is known by the SHA-256 fingerprint of its certificate.
//
// The identity file (PEM: private key, then certificate) is written as every stored file of
// the host is (KOVPreferenceStoredFile: a new 0600 temporary, never through a link, flushed,
// moved into place only where nothing is), so two processes starting at once end with one
// identity and a reader never sees half a file; a temporary a dead process left, which holds
// a key, is removed at the next load (under the file's earlier name too). An existing
// identity file readable or writable by group or others is refused rather than used.
// Nothing here ever writes key material to a trace or to the output. Every file operation
// goes through the preference library's file-system layer, which traces what fails.
#pragma once
#include <cstdint>
#include <string>

#include "KOVP2PNetwork_export.h"
#include "KOVResult.h"

class KOVP2PNETWORK_EXPORT KOVP2PIdentity {
 public:
  // Loads the identity of `userName` (UTF-8) from `storageDirectory`, creating the directory
  // (0700) and the identity when missing. The file is KOVP2PUserFilesOf(userName).identity,
  // moved there first from its earlier name when only that one exists (KOVP2PUserFiles.h). S_OK;
  // E_FAIL with an error trace (severity 3, of this or of the file layer) saying what failed,
  // leaving this object empty and any existing file untouched.
  HRESULT LoadOrCreate(const std::string& storageDirectory, const std::string& userName);

  // A new identity of `userName` kept in this object only, never in a file (a peer of a
  // test, of any name, certificates of any size). S_OK or E_FAIL (traced); Path() is empty.
  HRESULT CreateInMemory(const std::string& userName);

  bool IsLoaded() const { return !certificatePem_.empty(); }
  // PEM texts for the TLS layer. The key text lives only in this object's memory.
  const std::string& CertificatePem() const { return certificatePem_; }
  const std::string& PrivateKeyPem() const { return privateKeyPem_; }
  // Lower-case hex of the certificate's SHA-256 (64 characters).
  const std::string& Fingerprint() const { return fingerprint_; }
  // The path of the identity file; empty for one kept in memory.
  const std::string& Path() const { return path_; }

  ~KOVP2PIdentity();

 private:
  void Clear();
  // Takes the key and certificate of `pem` (emptied, its bytes cleansed), checking that they
  // belong together and name `userName`. Failures are traced naming Path().
  HRESULT Use(std::string& pem, const std::string& userName);
  std::string path_;
  std::string certificatePem_;
  std::string privateKeyPem_;
  std::string fingerprint_;
};

// The short form people compare: the first 20 hex digits of a fingerprint in groups of four
// joined by '-', e.g. "3f2a-91c0-77de-0b14-e5a9". A text shorter than 20 digits is returned
// as it is.
KOVP2PNETWORK_EXPORT std::string KOVP2PPrintableFingerprint(const std::string& fingerprint);
// A fingerprint as a person types it (64 hex digits, either case, dashes or colons between
// them skipped) in its own form, 64 lower-case hex digits. False, `out` unchanged, otherwise.
KOVP2PNETWORK_EXPORT bool KOVP2PParseFingerprint(const std::string& typed, std::string& out);
