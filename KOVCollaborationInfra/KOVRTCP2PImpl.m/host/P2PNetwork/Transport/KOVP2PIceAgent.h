// ICE over libnice in reliable mode (pseudo-TCP over the selected UDP pair): gathers this
// side's candidates into KOVP2PIceParameters, takes the other side's, runs the checks and
// hands over a connected KOVP2PIceStream that TLS runs over. The parameters travel between
// the peers as text (Protocol/KOVP2PIceDescription.h), inside the sealed offers and answers.
//
//   KOVP2PIceAgent agent(loop, executor, options);
//   agent.Gather([](error, parameters) { ... send them to the peer ... });
//   agent.Connect(remote, [](error, why, stream) { ... TLS over KOVP2PStreamLayer(stream) ... });
//
// Candidates: host (every interface, or options.localAddresses), server-reflexive (the STUN
// server, or a TURN allocation's mapped address), peer-reflexive (learnt in the checks) and
// relayed (each TURN server, over UDP or TCP).
//
// Threading: construct, call and destroy on the thread of `executor` (the network thread);
// handlers run there too, never inside the call that started them, each exactly once
// (with asio::error::operation_aborted when the agent is destroyed first). libnice itself
// lives on `loop`'s thread (see KOVP2PIceStream.h for why nothing outlives what it refers to).
//
// Bounds: gathering ends after options.gatherTimeout with whatever was found by then (a STUN
// server that never answers would hold it for half a minute); the checks end after
// options.connectTimeout (a failed run ends within 8 s by default) with a "no way through"
// error; a connected stream is handed over only once both sides have proved they receive.
#pragma once
#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KOVP2PNetwork_export.h"
#include "Transport/KOVP2PIceStream.h"
#include "Transport/KOVP2PNetworkAddress.h"

class KOVP2PGlibLoop;
class KOVP2PIceCore;

// One side's part of an ICE negotiation: its credentials and candidates.
struct KOVP2PNETWORK_EXPORT KOVP2PIceParameters {
  // What one side gathers at most (a side keeps the first ones, libnice's best first).
  static constexpr std::size_t kMaxCandidates = 24;
  static constexpr std::size_t kMaxCandidateChars = 256;

  std::string ufrag;
  std::string pwd;
  // RFC 5245 candidate-attributes, each "candidate:1 1 UDP 2013266431 10.0.0.2 4000 typ host".
  std::vector<std::string> candidates;
};

struct KOVP2PNETWORK_EXPORT KOVP2PTurnServer {
  KOVP2PNetworkAddress server;  // numeric address
  std::string user;
  std::string secret;  // read from a 0600 file (KOVP2PReadSecretFile), never a command line
  bool tcp = false;    // TURN over TCP to the server (relayed UDP beyond it)
};

struct KOVP2PNETWORK_EXPORT KOVP2PIceOptions {
  bool controlling = false;  // exactly one side controls; the caller
  std::optional<KOVP2PNetworkAddress> stun;
  std::vector<KOVP2PTurnServer> turn;
  std::vector<std::string> localAddresses;  // host candidates only on these (empty: all)
  std::chrono::milliseconds gatherTimeout{3000};
  std::chrono::milliseconds connectTimeout{8000};
  // An open stream sends a keepalive after this long without sending, and fails once it
  // has heard nothing for `silenceLimit`: over UDP nothing else tells a peer that was killed
  // (or whose NAT dropped the binding) from a quiet one.
  std::chrono::milliseconds keepalive{100};
  std::chrono::milliseconds silenceLimit{700};
};

// "HOST:PORT" or "[IPv6]:PORT" with a numeric host and a port from 1 to 65535; false (out
// untouched) otherwise.
KOVP2PNETWORK_EXPORT bool KOVP2PParseEndpoint(const std::string& text, KOVP2PNetworkAddress& out);
// "turn:USER@HOST:PORT" or "turn:USER@HOST:PORT?transport=tcp" (numeric host); the secret is
// not part of it. False (out untouched) otherwise.
KOVP2PNETWORK_EXPORT bool KOVP2PParseTurnUrl(const std::string& text, KOVP2PTurnServer& out);

class KOVP2PNETWORK_EXPORT KOVP2PIceAgent {
 public:
  // `error` empty on success.
  using GatherHandler =
      std::function<void(const asio::error_code& error, const KOVP2PIceParameters& local)>;
  // On success a connected stream; otherwise null and `why` one line for the person.
  using ConnectHandler = std::function<void(const asio::error_code& error, const std::string& why,
                                            std::unique_ptr<KOVP2PIceStream> stream)>;

  KOVP2PIceAgent(KOVP2PGlibLoop& loop, asio::any_io_executor executor, KOVP2PIceOptions options);
  // Ends what is under way (its handler runs with operation_aborted); a stream already
  // handed over lives on.
  ~KOVP2PIceAgent();
  KOVP2PIceAgent(const KOVP2PIceAgent&) = delete;
  KOVP2PIceAgent& operator=(const KOVP2PIceAgent&) = delete;

  // Once per agent.
  void Gather(GatherHandler handler);
  // Once, after Gather's handler ran with success.
  void Connect(const KOVP2PIceParameters& remote, ConnectHandler handler);

 private:
  std::shared_ptr<KOVP2PIceCore> core_;
};
