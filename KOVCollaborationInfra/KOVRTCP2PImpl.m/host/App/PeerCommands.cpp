// Commands for the simulated peers of the in-process core: they come and go, change status,
// send to the local user and open sessions with it. The runner refuses them on a core
// without a simulation, so context.core->Simulation() is set whenever they are prepared.
#include "Commands.h"
#include "HostText.h"

namespace {
using A = KOVHostArgKind;
using Args = KOVHostArgs;
using Context = KOVHostCommandContext;
using Peers = KOVHostSimulation;
using Text = KOVUnicodeString;
constexpr auto kOptional = KOVHostArgument::Optional;

// The call of the simulation's `operation` for peer `name`: `run` gets the simulation.
template <typename Run>
KOVHostCall PeerCall(const Context& c, const char* operation, const Text& name, Run run) {
  Peers* peers = c.core->Simulation();
  return {std::string(operation) + "(" + KOVHostWord(name) + ")", 0,
          [peers, run] { return run(*peers); }};
}

// A text message as a peer sends one: the bytes followed by zero bytes up to four bytes per
// UTF-16 unit of the text. The bytes go as typed, valid UTF-8 or not, so that what the
// module makes of a peer's bad text can be tried.
std::vector<unsigned char> TextPayload(const std::string& bytes) {
  const size_t units = static_cast<size_t>(KOVStringOfUtf8(bytes).GetLengthInChar());
  std::vector<unsigned char> payload(bytes.begin(), bytes.end());
  if (payload.size() < units * 4) payload.resize(units * 4, 0);
  return payload;
}

// peer-send-data and peer-send-typed: NAME DATA-TYPE FILE.
KOVHostCall SendBytesToMe(char kind, const Args& a, Context& c) {
  const Text name = a.Text(0), type = a.Text(1);
  const auto bytes = KOVHostBytesOf(a.Bytes(2));
  return PeerCall(c, "SendFromRemote", name, [name, kind, type, bytes](Peers& peers) {
    return peers.SendToMe(name, kind, type, *bytes);
  });
}
}  // namespace

std::vector<KOVHostCommand> KOVHostPeerCommands() {
  return {
      {"peer-appear",
       {{"NAME", A::Text}, {"STATUS", A::Status, kOptional}, {"DESCRIPTION", A::Text, kOptional}},
       "a simulated peer comes online",
       [](const Args& a, Context& c) {
         const Text name = a.Text(0), description = a.Has(2) ? a.Text(2) : Text();
         const int status = a.Has(1) ? a.Int(1) : 0;
         return PeerCall(c, "AddRemotePeer", name, [name, status, description](Peers& peers) {
           return peers.Appear(name, status, description);
         });
       }},
      {"peer-status",
       {{"NAME", A::Text}, {"STATUS", A::Status}, {"DESCRIPTION", A::Text, kOptional}},
       "a simulated peer changes its status",
       [](const Args& a, Context& c) {
         const Text name = a.Text(0), description = a.Has(2) ? a.Text(2) : Text();
         const int status = a.Int(1);
         return PeerCall(c, "SetRemoteStatus", name, [name, status, description](Peers& peers) {
           return peers.ChangeStatus(name, status, description);
         });
       }},
      {"peer-send",
       {{"NAME", A::Text}, {"TEXT", A::Bytes}},
       "a simulated peer sends me a text: its bytes as typed, UTF-8 or not",
       [](const Args& a, Context& c) {
         const Text name = a.Text(0);
         const std::vector<unsigned char> payload = TextPayload(a.Bytes(1));
         return PeerCall(c, "SendFromRemote", name, [name, payload](Peers& peers) {
           return peers.SendToMe(name, '0', Text(), payload);
         });
       }},
      {"peer-send-data",
       {{"NAME", A::Text}, {"DATA-TYPE", A::Text}, {"FILE", A::File}},
       "a simulated peer sends me the bytes of FILE as data",
       [](const Args& a, Context& c) { return SendBytesToMe('1', a, c); }},
      {"peer-send-typed",
       {{"NAME", A::Text}, {"SERVICE", A::Text}, {"FILE", A::File}},
       "a simulated peer sends me the bytes of FILE as typed data",
       [](const Args& a, Context& c) { return SendBytesToMe('2', a, c); }},
      {"peer-session",
       {{"NAME", A::Text}, {"CODE", A::Int, kOptional}, {"SESSION-TYPE", A::Session, kOptional}},
       "a simulated peer opens a session with me: event CODE [0], SESSION-TYPE 0 text [0] or "
       "1 data",
       [](const Args& a, Context& c) {
         const Text name = a.Text(0);
         const int code = a.Has(1) ? a.Int(1) : 0;
         const char type = a.Has(2) ? static_cast<char>(a.Int(2)) : '0';
         return PeerCall(c, "OpenSessionFromRemote", name, [name, code, type](Peers& peers) {
           return peers.OpenSessionWithMe(name, code, type);
         });
       }},
      {"peer-vanish",
       {{"NAME", A::Text}},
       "a simulated peer goes offline",
       [](const Args& a, Context& c) {
         const Text name = a.Text(0);
         return PeerCall(c, "RemoveRemotePeer", name,
                         [name](Peers& peers) { return peers.Vanish(name); });
       }},
  };
}
