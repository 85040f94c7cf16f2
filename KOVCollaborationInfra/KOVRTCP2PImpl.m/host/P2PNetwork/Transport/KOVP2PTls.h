// TLS 1.3 over any byte stream, as every connection of the core runs it: both sides present
// a self-signed certificate naming their user, and a peer is known by its certificate's
// fingerprint (what the known peers pin), never by a certificate authority.
#pragma once
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <string>

#include "KOVP2PNetwork_export.h"
#include "KOVResult.h"
#include "Transport/KOVP2PByteStream.h"

// A TLS connection over a KOVP2PByteStream (the stream is next_layer().stream()).
using KOVP2PTlsStream = asio::ssl::stream<KOVP2PStreamLayer>;

// Makes `context` speak TLS 1.3 only, with no session resumption, releasing its record
// buffers while a connection is idle (SSL_MODE_RELEASE_BUFFERS), with this identity, and
// ask for the other side's certificate, accepting it when it is the only one and signed by
// its own key (validity dates unchecked: a pinned key is the trust). With an
// `applicationProtocol` (ALPN; a literal: the context keeps the pointer), a connection in
// the client's role offers it and one in the server's role accepts it when offered; an end
// that offers or accepts nothing agrees on none, and the handshake goes on. The key text is
// wiped and emptied whatever the outcome. S_OK, or E_FAIL with an error trace.
KOVP2PNETWORK_EXPORT HRESULT KOVP2PSetUpTls(asio::ssl::context& context,
                                            const std::string& certificatePem,
                                            std::string& privateKeyPem,
                                            const char* applicationProtocol = nullptr);

// After a handshake: the application protocol both sides agreed on, or empty.
KOVP2PNETWORK_EXPORT std::string KOVP2PTlsApplicationProtocol(KOVP2PTlsStream& stream);

// After a handshake: the fingerprint of the other side's certificate and the user it names.
// False, with `problem` saying what it presented ("presented no certificate", "presented a
// certificate that names no user"), when either is missing.
KOVP2PNETWORK_EXPORT bool KOVP2PTlsPeerIdentity(KOVP2PTlsStream& stream, std::string& fingerprint,
                                                std::string& name, const char*& problem);
