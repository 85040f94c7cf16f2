// Commands for the operations of the client interface. Groups and users are named by their
// identifier: the host hands the module group and user objects of its own with that
// identifier, as the module finds groups and users by identifier only.
#include "CommandArgs.h"
#include "CommandExplanations.h"
#include "Commands.h"
#include "EventPrinter.h"
#include "Identity/KOVP2PNetworkIdentity.h"
#include "KOVText.h"

namespace {
using A = KOVHostArgKind;
using Args = KOVHostArgs;
using Client = KOVIRTCClientEx;
using Context = KOVHostCommandContext;
using Text = KOVUnicodeString;
// May be left out. KOVHostReadArgs matches words to arguments by index, so an optional argument
// has to stand after the required ones, and `prepare` must ask Has(n) before reading it.
constexpr auto kOptional = KOVHostArgument::Optional;
// One word or more: it counts toward the least number of words and lifts the upper limit. It has
// to be the last argument, since every surplus word is read as the last one declared.
constexpr auto kMany = KOVHostArgument::Many;
// Like kMany, but no word at all is accepted too, so the list that Texts() builds may be empty.
constexpr auto kAny = KOVHostArgument::Any;

// The call of operation `operation` at `position` of the client: `run` gets the client.
template <typename Run>
KOVHostCall ClientCall(const Context& c, std::string operation, int position, Run run) {
  // Taken out of the context so that the closure holds the client pointer itself and not a
  // reference to `c`. The client is borrowed and has to outlive the call.
  Client* client = c.client;
  // Nothing reaches the client here: the operation runs when RunLine invokes the closure. The name
  // and position go to the report beside the result and do not choose what is called, so a wrong
  // number would mislabel the result while the same method ran. Together with kUnnamed in
  // CommandArgs.cpp, the positions used here cover 1 to 44, each once.
  return {std::move(operation), position, [client, run] { return run(*client); }};
}

// Help finds the start of a part by the name of its first command (kHeadings in CommandTable.cpp).
// "login" therefore has to stay first here, or the heading moves with it into the middle of the
// part.
std::vector<KOVHostCommand> Session() {
  return {
      {"login",
       {},
       "bring the local peer up and subscribe (Login); \"Login\" follows",
       [](const Args&, Context& c) {
         // The local name is read while the command is prepared, and the closure keeps its own
         // copy of the text. Login's two further texts go empty, as the command has no arguments
         // for them.
         const Text me(c.core->LocalName().c_str());
         return ClientCall(c, "Login", 2,
                           [me](Client& client) { return client.Login(me, Text(), Text()); });
       }},
      {"logout",
       {},
       "save the buddy list and stop the local peer (Logout)",
       [](const Args&, Context& c) {
         return ClientCall(c, "Logout", 4, [](Client& client) { return client.Logout(); });
       }},
      {"status",
       {{"STATUS", A::Status}, {"DESCRIPTION", A::Text, kOptional}},
       "set my status: a number, or available, away, dnd, busy, absent, unknown "
       "(ChangeMyStatus)",
       [](const Args& a, Context& c) {
         // ReadStatus has already turned a name into its number, so `status busy` and the matching
         // number look the same from here on. A number that matches none of the names goes on to
         // the client as well.
         const int status = a.Int(0);
         // The arguments hold one value per word typed, so Text(1) may be read only when that word
         // was given; otherwise the description is empty.
         const Text description = a.Has(1) ? a.Text(1) : Text();
         return ClientCall(c, "ChangeMyStatus", 5, [status, description](Client& client) {
           return client.ChangeMyStatus(status, description);
         });
       }},
  };
}

std::vector<KOVHostCommand> Identities() {
  return {
      {"trust",
       {{"NAME", A::Text}, {"FINGERPRINT", A::Text}},
       "meet only identity FINGERPRINT (its 64 hex digits) under NAME, as when two identities "
       "claim NAME in the DHT (the networked core)",
       [](const Args& a, Context& c) {
         const std::string name = KOVUtf8Of(a.Text(0));
         const std::string fingerprint = a.Bytes(1);
         KOVHostCore* core = c.core;
         return KOVHostCall{"Trust", 0,
                            [core, name, fingerprint] { return core->Trust(name, fingerprint); }};
       },
       [](const Args& a, Context& c) -> std::string {
         std::string digits;
         if (c.core->Simulation()) return "only the networked core (--listen) knows identities";
         if (!KOVP2PParseFingerprint(a.Bytes(1), digits)) {
           return "FINGERPRINT needs the 64 hex digits of an identity, as the DHT's line about "
                  "the name shows them";
         }
         return std::string();
       }},
  };
}

// Adding a group passes plain texts, while removing and renaming pass a host object that MakeGroup
// builds from the identifier. "add-group" has to stay first, as its name places the heading in
// help.
std::vector<KOVHostCommand> Groups() {
  return {
      {"add-group",
       {{"NAME", A::Text}, {"ID", A::Text, kOptional}},
       "add a private group; ID (default NAME) only tests for a taken identifier "
       "(AddPrivateGroupInBuddyList)",
       [](const Args& a, Context& c) {
         // `add-group Team t1` gives the name Team and the identifier t1; `add-group Team` reads
         // word 0 twice, so both are Team.
         const Text name = a.Text(0), id = a.Text(a.Has(1) ? 1 : 0);
         return ClientCall(c, "AddPrivateGroupInBuddyList", 10, [name, id](Client& client) {
           return client.AddPrivateGroupInBuddyList(name, id);
         });
       }},
      {"add-public-group",
       {{"NAME", A::Text}, {"ID", A::Text, kOptional}},
       "add a public group (AddPublicGroupInBuddyList)",
       [](const Args& a, Context& c) {
         // The same fallback as in add-group: without ID, word 0 serves as name and identifier.
         const Text name = a.Text(0), id = a.Text(a.Has(1) ? 1 : 0);
         return ClientCall(c, "AddPublicGroupInBuddyList", 11, [name, id](Client& client) {
           return client.AddPublicGroupInBuddyList(name, id);
         });
       }},
      {"remove-group",
       {{"ID", A::Text}},
       "remove the group with that identifier (RemoveGroupFromBuddyList)",
       [](const Args& a, Context& c) {
         // The closure shares ownership of the object while the client gets a plain pointer.
         // RunLine keeps the call until it returns, so the group is released after the
         // notifications of this command are delivered, not before.
         auto group = kovhost::MakeGroup(a.Text(0));
         return ClientCall(c, "RemoveGroupFromBuddyList", 12, [group](Client& client) {
           return client.RemoveGroupFromBuddyList(group.get());
         });
       }},
      {"rename-group",
       {{"ID", A::Text}, {"NEW-NAME", A::Text}},
       "give a group a new name (RenameGroupInBuddyList)",
       [](const Args& a, Context& c) {
         // The object says which group is meant, and its own name is again the identifier. The new
         // name travels beside it as a separate text.
         auto group = kovhost::MakeGroup(a.Text(0));
         const Text name = a.Text(1);
         return ClientCall(c, "RenameGroupInBuddyList", 15, [group, name](Client& client) {
           return client.RenameGroupInBuddyList(group.get(), name);
         });
       }},
      {"expanded",
       {{"ID", A::Text, kAny}},
       "ask which groups are expanded (RequestBuddyListExpanded)",
       [](const Args& a, Context& c) {
         // `expanded a b` gives a list of two identifiers; `expanded` alone gives an empty list,
         // which is passed on as it is.
         const KOVListValKOVUnicodeString ids = a.Texts(0);
         return ClientCall(c, "RequestBuddyListExpanded", 17,
                           [ids](Client& client) { return client.RequestBuddyListExpanded(ids); });
       }},
  };
}

std::vector<KOVHostCommand> Users() {
  return {
      {"add-users",
       {{"GROUP", A::Text}, {"USER", A::Text, kMany}},
       "put users into the group with identifier GROUP (AddUsersInBuddyListGroup)",
       [](const Args& a, Context& c) {
         auto group = kovhost::MakeGroup(a.Text(0));
         const KOVListValKOVUnicodeString names = a.Texts(1);
         // The display names travel beside the names; this backend reads only their count.
         return ClientCall(c, "AddUsersInBuddyListGroup", 13, [group, names](Client& client) {
           return client.AddUsersInBuddyListGroup(names, names, group.get());
         });
       },
       kovhost::ExplainMissingGroup},
      {"remove-users",
       {{"GROUP", A::Text}, {"USER", A::Text, kMany}},
       "take users out of a group (RemoveUsersFromBuddyList)",
       [](const Args& a, Context& c) {
         auto group = kovhost::MakeGroup(a.Text(0));
         auto users = kovhost::MakeUsers(a.Texts(1));
         return ClientCall(c, "RemoveUsersFromBuddyList", 14, [group, users](Client& client) {
           return client.RemoveUsersFromBuddyList(users->users, group.get());
         });
       }},
      {"rename-user",
       {{"GROUP", A::Text}, {"USER", A::Text}, {"DISPLAY-NAME", A::Text}},
       "give a user of a group a new display name (RenameUserInBuddyList)",
       [](const Args& a, Context& c) {
         auto user = kovhost::MakeUser(a.Text(1));
         const Text group = a.Text(0), display = a.Text(2);
         return ClientCall(c, "RenameUserInBuddyList", 16, [user, group, display](Client& client) {
           return client.RenameUserInBuddyList(user.get(), group, display);
         });
       }},
  };
}

// "buddy-list" has to stay first, as its name places the heading of this part in help.
std::vector<KOVHostCommand> Queries() {
  return {
      {"buddy-list",
       {},
       "the whole buddy list with fresh presence (RequestBuddyList)",
       [](const Args&, Context& c) {
         return ClientCall(c, "RequestBuddyList", 9,
                           [](Client& client) { return client.RequestBuddyList(); });
       }},
      {"group",
       {{"ID", A::Text}, {"REQUEST", A::Text, kOptional}},
       "one group's content (RequestGroupContent)",
       [](const Args& a, Context& c) {
         // Without REQUEST an empty text goes along, so the client gets the same call as for a
         // REQUEST typed as ''.
         const Text id = a.Text(0), request = a.Has(1) ? a.Text(1) : Text();
         return ClientCall(c, "RequestGroupContent", 8, [id, request](Client& client) {
           return client.RequestGroupContent(id, request);
         });
       }},
      {"find-users",
       {{"TEXT", A::Text}},
       "known peers whose names hold TEXT, or * for all (ResolveAllMatchedUsers)",
       [](const Args& a, Context& c) {
         // The * gets no special treatment in the host: it is handed over like other text, and the
         // client gives it its meaning.
         const Text text = a.Text(0);
         return ClientCall(c, "ResolveAllMatchedUsers", 6,
                           [text](Client& client) { return client.ResolveAllMatchedUsers(text); });
       }},
      {"find-groups",
       {{"TEXT", A::Text}},
       "groups whose names hold TEXT (ResolveAllMatchedGroups)",
       [](const Args& a, Context& c) {
         const Text text = a.Text(0);
         return ClientCall(c, "ResolveAllMatchedGroups", 7,
                           [text](Client& client) { return client.ResolveAllMatchedGroups(text); });
       }},
  };
}

// Watch lists are named by a plain text in both commands, so no host objects are made here.
// "watch" has to stay first for its heading in help.
std::vector<KOVHostCommand> WatchLists() {
  return {
      {"watch",
       {{"LIST", A::Text}, {"USER", A::Text, kMany}},
       "follow users' presence in watch list LIST (AddUsersInWatchList)",
       [](const Args& a, Context& c) {
         // LIST is the first word of the line but the last argument of the call.
         const Text list = a.Text(0);
         const KOVListValKOVUnicodeString names = a.Texts(1);
         return ClientCall(c, "AddUsersInWatchList", 18, [names, list](Client& client) {
           // The names stand in for the display names too, as in add-users, which keeps both lists
           // the same length.
           return client.AddUsersInWatchList(names, names, list);
         });
       }},
      {"unwatch",
       {{"LIST", A::Text}},
       "remove a whole watch list (RemoveWatchList)",
       [](const Args& a, Context& c) {
         const Text list = a.Text(0);
         return ClientCall(c, "RemoveWatchList", 19,
                           [list](Client& client) { return client.RemoveWatchList(list); });
       }},
  };
}

std::vector<KOVHostCommand> Messaging() {
  return {
      {"send",
       {{"PEER", A::Text}, {"TEXT", A::Text}},
       "an instant message (SendMessage)",
       [](const Args& a, Context& c) {
         const Text peer = a.Text(0), text = a.Text(1);
         return ClientCall(c, "SendMessage", 21, [peer, text](Client& client) {
           return client.SendMessage(peer, Text(), Text(), text);
         });
       }},
      {"send-data",
       {{"PEER", A::Text}, {"DATA-TYPE", A::Text}, {"FILE", A::File}},
       "the bytes of FILE as data of DATA-TYPE (SendData)",
       [](const Args& a, Context& c) {
         const Text peer = a.Text(0), type = a.Text(1);
         auto bytes = KOVHostBytesOf(a.Bytes(2));
         return ClientCall(c, "SendData", 22, [peer, type, bytes](Client& client) {
           return client.SendData(peer, Text(), Text(), type, bytes->data(),
                                  static_cast<int>(bytes->size()));
         });
       }},
      {"send-typed",
       {{"PEER", A::Text}, {"SERVICE", A::Text}, {"FILE", A::File}},
       "the bytes of FILE as typed data for SERVICE (SendTypedData)",
       [](const Args& a, Context& c) {
         const Text peer = a.Text(0), service = a.Text(1);
         auto bytes = KOVHostBytesOf(a.Bytes(2));
         return ClientCall(c, "SendTypedData", 24, [peer, service, bytes](Client& client) {
           return client.SendTypedData(peer, Text(), service, Text(), bytes->data(),
                                       static_cast<int>(bytes->size()));
         });
       }},
      {"find-session",
       {{"SESSION-TYPE", A::SessionType}, {"PEER", A::Text}},
       "open a session (0 text, 1 data) unless one is open (FindSession)",
       [](const Args& a, Context& c) {
         const int type = a.Int(0);
         const Text peer = a.Text(1);
         return ClientCall(c, "FindSession", 20, [type, peer](Client& client) {
           return client.FindSession(type, peer, Text(), Text(), 1);
         });
       }},
      {"close-session",
       {{"SESSION-TYPE", A::SessionType}, {"PEER", A::Text}},
       "close the session with PEER (CloseSession)",
       [](const Args& a, Context& c) {
         const int type = a.Int(0);
         const Text peer = a.Text(1);
         return ClientCall(c, "CloseSession", 29, [type, peer](Client& client) {
           return client.CloseSession(type, peer);
         });
       }},
      {"archives",
       {{"PEER", A::Text}},
       "the archives of a conversation (RequestArchives)",
       [](const Args& a, Context& c) {
         const Text peer = a.Text(0);
         return ClientCall(c, "RequestArchives", 35,
                           [peer](Client& client) { return client.RequestArchives(peer); });
       }},
      {"clean-archives",
       {{"PEER", A::Text}},
       "forget the archives of a conversation (CleanArchives)",
       [](const Args& a, Context& c) {
         const Text peer = a.Text(0);
         return ClientCall(c, "CleanArchives", 36,
                           [peer](Client& client) { return client.CleanArchives(peer); });
       }},
  };
}

// "operation" sits in this part because the heading placed before "start-call" announces calls and
// unnamed operations together.
std::vector<KOVHostCommand> Calls() {
  return {
      {"start-call",
       {{"CALL-TYPE", A::Int}, {"PEER", A::Text}, {"SDP", A::Text, kOptional}},
       "start a call (StartCall)",
       [](const Args& a, Context& c) {
         const int type = a.Int(0);
         // `start-call 1 bob` has no third word, so the client gets an empty session description.
         const Text peer = a.Text(1), sdp = a.Has(2) ? a.Text(2) : Text();
         return ClientCall(c, "StartCall", 37, [type, peer, sdp](Client& client) {
           return client.StartCall(type, peer, sdp);
         });
       }},
      {"end-call",
       {{"CALL-TYPE", A::Int}, {"PEER", A::Text}},
       "end a call (EndCall)",
       [](const Args& a, Context& c) {
         const int type = a.Int(0);
         const Text peer = a.Text(1);
         return ClientCall(c, "EndCall", 38,
                           [type, peer](Client& client) { return client.EndCall(type, peer); });
       }},
      {"accept-call",
       {{"CALL-TYPE", A::Int}, {"ACCEPT", A::Int}, {"PEER", A::Text}},
       "answer a call, ACCEPT 1 or 0 (AcceptCall)",
       [](const Args& a, Context& c) {
         // Both numbers come before the peer, on the line as in the call. The reader checks that
         // they are 32-bit integers and nothing more, so the client gets ACCEPT as typed.
         const int type = a.Int(0), accept = a.Int(1);
         const Text peer = a.Text(2);
         return ClientCall(c, "AcceptCall", 39, [type, accept, peer](Client& client) {
           return client.AcceptCall(type, accept, peer);
         });
       }},
      {"send-sdp",
       {{"PEER", A::Text}, {"SDP", A::Text}},
       "send a session description (SendSDP)",
       [](const Args& a, Context& c) {
         const Text peer = a.Text(0), sdp = a.Text(1);
         return ClientCall(c, "SendSDP", 40,
                           [peer, sdp](Client& client) { return client.SendSDP(peer, sdp); });
       }},
      {"send-ice",
       {{"PEER", A::Text}, {"CANDIDATE", A::Text}, {"INDEX", A::Int}},
       "send a connectivity candidate (SendWebRTCIceCandidate)",
       [](const Args& a, Context& c) {
         // A candidate with spaces in it has to be quoted to stay one word; otherwise the line has
         // too many arguments and is rejected.
         const Text peer = a.Text(0), candidate = a.Text(1);
         const int index = a.Int(2);
         return ClientCall(c, "SendWebRTCIceCandidate", 41,
                           [peer, candidate, index](Client& client) {
                             return client.SendWebRTCIceCandidate(peer, candidate, index);
                           });
       }},
      {"set-volume",
       {{"INPUT", A::Int}, {"OUTPUT", A::Int}},
       "set the call volumes (SetVolumeInfos)",
       [](const Args& a, Context& c) {
         // Both volumes are plain ints, so exchanging them here would compile without a word.
         const int input = a.Int(0), output = a.Int(1);
         return ClientCall(c, "SetVolumeInfos", 44, [input, output](Client& client) {
           return client.SetVolumeInfos(input, output);
         });
       }},
      {"operation",
       {{"POSITION", A::Unnamed}},
       "call an unnamed operation with empty arguments",
       [](const Args& a, Context& c) {
         // The number the reader parsed for A::Unnamed. 24, for instance, does not get this far:
         // it belongs to SendTypedData and is not in kUnnamed.
         const int position = a.Int(0);
         // The argument reader lets only the positions of unnamed operations through.
         const auto call = kovhost::FindUnnamed(position)->call;
         // `call` is a plain function pointer that takes the client, so it serves as `run` just as
         // the lambdas do. It is copied into the closure and depends on nothing else here.
         return ClientCall(c, KOVHostUnnamedOperation(position), position, call);
       }},
  };
}
}  // namespace

std::vector<KOVHostCommand> KOVHostClientCommands() {
  std::vector<KOVHostCommand> all;
  for (auto part : {Session, Identities, Groups, Users, Queries, WatchLists, Messaging, Calls}) {
    for (KOVHostCommand& command : part()) all.push_back(command);
  }
  return all;
}
