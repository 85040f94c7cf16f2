// kovrtc-host's command mode, run as a script against the in-process core and checked
// through its event log: every command once with its result and events, bad lines refused
// with nothing changed, and a peer's hostile text logged as valid JSON.
#include <sys/stat.h>

#include <functional>
#include <set>

#include "Commands.h"
#include "HostRunSupport.h"

namespace {
using json = nlohmann::json;

// What one line of the script must leave in the log.
struct Expected {
  // The text up to the first blank is the command's name. The test cuts it out twice, for the
  // coverage set and for the "command" field of the result. A line without blanks, such as
  // "login", counts whole, because find then gives npos and substr takes everything.
  const char* line;
  const char* operation;
  int position;  // 0 for an operation of the core
  // Negative means failure: the test expects the record's "failed" to be exactly result < 0, so an
  // entry needs no field of its own for it.
  int32_t result;
  // The list is compared whole, so an empty one demands that the line caused no event at all.
  std::vector<const char*> events;                                // in order
  // It gets all records of the line, the result and any "received" ones included, so a check that
  // walks them has to pick by type. Left out, it stays null and is skipped.
  std::function<void(const std::vector<json>&)> check = nullptr;  // more about those records
};

// Copies the matching records and keeps their log order, which the checks on event order rely on.
// Each record is expected to have a "type".
std::vector<json> OfType(const std::vector<json>& records, const char* type) {
  std::vector<json> of;
  for (const json& record : records) {
    if (record["type"] == type) of.push_back(record);
  }
  return of;
}

// The value of parameter `position` (1-based) of the first event in `records` named `event`.
json Param(const std::vector<json>& records, const char* event, int position) {
  for (const json& record : records) {
    // The order of the two conditions matters: records of other types need not have an "event"
    // field, and the && keeps them from being asked for it.
    if (record["type"] == "event" && record["event"] == event) {
      // Parameters are counted from 1 in the tests but from 0 in the JSON array, so position 3
      // reads params[2]. The position has to lie within the event's parameters.
      return record["params"][position - 1]["value"];
    }
  }
  // The failure is recorded without ending the test, and the caller gets a JSON null. As that null
  // is returned by value and is not const, a further subscript such as ["id"] on it gives null
  // again instead of aborting, so the comparison there fails as well and the script's later lines
  // are still checked.
  ADD_FAILURE() << "no event " << event;
  return nullptr;
}

// E_NOTIMPL. The log holds results as signed 32-bit numbers, so the constant is cast to compare
// equal: 0x80004001 becomes -2147467263, which is below zero and so counts as failed.
const int32_t kNotImpl = static_cast<int32_t>(0x80004001u);

class CommandModeTest : public HostRunTest {};

// The script is one session and its entries build on each other: "friends" is made, filled,
// renamed, listed, emptied of carol and removed, and data.bin is used by four lines. An entry's
// place also gives its line number in the log, so moving one can break both later entries and the
// line number expected on standard error at the end.
TEST_F(CommandModeTest, EveryCommandOnceWithItsResultAndEvents) {
  // The length is given because the data holds a zero byte: built from the literal alone, the
  // string would end after "PNG". The six bytes come back below as hex 89504e470001, which shows
  // that neither the zero nor the byte above 0x7f is lost on the way.
  WriteFile("data.bin", std::string("\x89PNG\0\x01", 6));
  const std::vector<Expected> script = {
      {"peer-appear bob available 'at my desk'", "AddRemotePeer(bob)", 0, 0, {}},
      {"login",
       "Login",
       2,
       0,
       {"Login", "UserStatusChanged", "MyStatusChanged"},
       [](const std::vector<json>& r) {
         // The same event reports both ends of a session: its first parameter is 0 here and 1 in
         // the logout entry.
         EXPECT_EQ(Param(r, "Login", 1), 0);
         EXPECT_EQ(Param(r, "Login", 3)["id"], "alice");
       }},
      {"status away 'back soon'",
       "ChangeMyStatus",
       5,
       0,
       {"UserStatusChanged", "MyStatusChanged"},
       [](const std::vector<json>& r) {
         // The word "away" has become code 1, and the quotes around the description are gone.
         EXPECT_EQ(Param(r, "MyStatusChanged", 1), 1);
         EXPECT_EQ(Param(r, "MyStatusChanged", 2), "back soon");
       }},
      {"add-group friends",
       "AddPrivateGroupInBuddyList",
       10,
       0,
       {"BuddyListGroup"},
       [](const std::vector<json>& r) {
         // The first parameter tells the kind of change: 0 for the group added here, 1 when
         // remove-group takes it away.
         EXPECT_EQ(Param(r, "BuddyListGroup", 1), 0);
         EXPECT_EQ(Param(r, "BuddyListGroup", 2)["id"], "friends");
       }},
      {"add-public-group public", "AddPublicGroupInBuddyList", 11, 0, {}},
      {"add-users friends bob carol",
       "AddUsersInBuddyListGroup",
       13,
       0,
       {"BuddyListUser", "BuddyListUser"},
       [](const std::vector<json>& r) {
         // Param finds only the first event of a name, and this line causes two BuddyListUser
         // events, so they are taken by index, in the order the users were typed.
         const std::vector<json> events = OfType(r, "event");
         // Guards the indexing below. A fatal assertion in a check leaves only that lambda; the
         // loop over the script goes on with the next entry.
         ASSERT_EQ(events.size(), 2u);
         EXPECT_EQ(events[0]["params"][1]["value"]["id"], "bob");
         EXPECT_EQ(events[0]["params"][1]["value"]["status"], 0) << "bob is online";
         EXPECT_EQ(events[1]["params"][1]["value"]["id"], "carol");
         EXPECT_EQ(events[1]["params"][1]["value"]["status"], 5) << "carol is not";
       }},
      {"rename-user friends bob Bobby",
       "RenameUserInBuddyList",
       16,
       0,
       {"BuddyListUser"},
       [](const std::vector<json>& r) {
         // 2 marks a changed user, where the remove-users entry expects 1 for a removed one.
         EXPECT_EQ(Param(r, "BuddyListUser", 1), 2);
         EXPECT_EQ(Param(r, "BuddyListUser", 5), "Bobby");
       }},
      {"rename-group friends pals",
       "RenameGroupInBuddyList",
       15,
       0,
       {"BuddyListGroup"},
       [](const std::vector<json>& r) { EXPECT_EQ(Param(r, "BuddyListGroup", 5), "pals"); }},
      {"expanded friends", "RequestBuddyListExpanded", 17, 0, {"BuddyListExpanded"}},
      {"buddy-list",
       "RequestBuddyList",
       9,
       0,
       {"BuddyList"},
       [](const std::vector<json>& r) {
         const json groups = Param(r, "BuddyList", 2);
         ASSERT_EQ(groups.size(), 2u);
         // The default group comes first, so "friends" is at index 1. Renaming changed its name to
         // "pals" but not its id, which is why later lines still call it "friends".
         EXPECT_EQ(groups[1]["id"], "friends");
         EXPECT_EQ(groups[1]["name"], "pals");
         // bob was added before carol and so is the first user; his display name is the one given
         // by rename-user.
         EXPECT_EQ(groups[1]["users"][0]["display_name"], "Bobby");
       }},
      {"group friends r1",
       "RequestGroupContent",
       8,
       0,
       {"GroupContent"},
       [](const std::vector<json>& r) {
         EXPECT_EQ(Param(r, "GroupContent", 1), 0);
         // The request's own token comes back with the answer.
         EXPECT_EQ(Param(r, "GroupContent", 3), "r1");
       }},
      {"find-users bo",
       "ResolveAllMatchedUsers",
       6,
       0,
       {"UsersResolved"},
       [](const std::vector<json>& r) {
         EXPECT_EQ(Param(r, "UsersResolved", 3), json::array({"bob"}));
       }},
      {"find-groups pa", "ResolveAllMatchedGroups", 7, kNotImpl, {"GroupsResolved"}},
      {"watch watchers dora", "AddUsersInWatchList", 18, 0, {"WatchListUser"}},
      // Born (Available), then the status it appeared with, as on the networked core.
      {"peer-appear dora busy",
       "AddRemotePeer(dora)",
       0,
       0,
       {"UserStatusChanged", "UserStatusChanged"},
       [](const std::vector<json>& r) {
         // Statuses are collected in order, since the entry is about a sequence: both events have
         // the same name and only the order tells the birth from the status that follows.
         std::vector<int> statuses;
         for (const json& record : r) {
           // The line's result record is among these too and has no event parameters to read.
           if (record["type"] != "event") continue;
           // The first parameter is itself a list of users, hence the extra [0].
           const json& user = record["params"][0]["value"][0];
           EXPECT_EQ(user["id"], "dora") << "watched, so reported";
           statuses.push_back(user["status"].get<int>());
         }
         // 0 is Available and 4 is busy. The codes do not simply follow the order in which the
         // refusal message names the words: dnd is 2, busy 4.
         EXPECT_EQ(statuses, (std::vector<int>{0, 4}));
       }},
      {"peer-status bob dnd 'in a call'",
       "SetRemoteStatus(bob)",
       0,
       0,
       {"UserStatusChanged"},
       [](const std::vector<json>& r) {
         EXPECT_EQ(Param(r, "UserStatusChanged", 1)[0]["status"], 2);
         EXPECT_EQ(Param(r, "UserStatusChanged", 1)[0]["description"], "in a call");
       }},
      {"peer-send bob hello",
       "SendFromRemote(bob)",
       0,
       0,
       {"InstantMessageReceived"},
       [](const std::vector<json>& r) {
         EXPECT_EQ(Param(r, "InstantMessageReceived", 3), "hello");
       }},
      {"peer-send-data bob image/png data.bin",
       "SendFromRemote(bob)",
       0,
       0,
       {"SplittedDataReceived"},
       [](const std::vector<json>& r) {
         // All six bytes of data.bin, zero byte included.
         EXPECT_EQ(Param(r, "SplittedDataReceived", 4)["hex"], "89504e470001");
         // The last parameter separates the two ways of sending data: false for peer-send-data,
         // true for peer-send-typed in the next entry.
         EXPECT_EQ(Param(r, "SplittedDataReceived", 7), false);
       }},
      {"peer-send-typed bob whiteboard data.bin",
       "SendFromRemote(bob)",
       0,
       0,
       {"SplittedDataReceived"},
       [](const std::vector<json>& r) {
         EXPECT_EQ(Param(r, "SplittedDataReceived", 3), "whiteboard");
         EXPECT_EQ(Param(r, "SplittedDataReceived", 7), true);
       }},
      {"peer-session bob 3 1",
       "OpenSessionFromRemote(bob)",
       0,
       0,
       {"Session"},
       [](const std::vector<json>& r) {
         EXPECT_EQ(Param(r, "Session", 1), 3);
         EXPECT_EQ(Param(r, "Session", 2), 2);
       }},
      {"send bob 'hi there'",
       "SendMessage",
       21,
       0,
       {},
       [](const std::vector<json>& r) {
         // Sending causes no event on the local client. What shows that the message arrived is the
         // "received" record, written for the peer's side within the same line.
         const std::vector<json> received = OfType(r, "received");
         ASSERT_EQ(received.size(), 1u);
         EXPECT_EQ(received[0]["peer"], "bob");
         EXPECT_EQ(received[0]["sender"], "alice");
         // The kind is logged as a string, so it is compared with "0" and not with a number. Text
         // is "0", data "1" and typed data "2".
         EXPECT_EQ(received[0]["kind"], "0");
         EXPECT_EQ(received[0]["text"], "hi there");
         // "hi there" has 8 characters, and 8 times 4 bytes makes 32.
         EXPECT_EQ(received[0]["count"], 32) << "four bytes per character";
       }},
      {"send-data bob image/png data.bin",
       "SendData",
       22,
       0,
       {},
       [](const std::vector<json>& r) {
         const std::vector<json> received = OfType(r, "received");
         ASSERT_EQ(received.size(), 1u);
         EXPECT_EQ(received[0]["kind"], "1");
         EXPECT_EQ(received[0]["data_type"], "image/png");
         EXPECT_EQ(received[0]["hex"], "89504e470001");
       }},
      {"send-typed bob whiteboard data.bin",
       "SendTypedData",
       24,
       0,
       {},
       [](const std::vector<json>& r) {
         const std::vector<json> received = OfType(r, "received");
         ASSERT_EQ(received.size(), 1u);
         EXPECT_EQ(received[0]["kind"], "2");
         EXPECT_EQ(received[0]["data_type"], "whiteboard");
       }},
      {"find-session 0 carol", "FindSession", 20, 0, {}},
      {"close-session 0 carol", "CloseSession", 29, 0, {}},
      {"unwatch watchers", "RemoveWatchList", 19, 0, {"WatchList"}},
      {"remove-users friends carol",
       "RemoveUsersFromBuddyList",
       14,
       0,
       {"BuddyListUser"},
       [](const std::vector<json>& r) { EXPECT_EQ(Param(r, "BuddyListUser", 1), 1); }},
      {"remove-group friends",
       "RemoveGroupFromBuddyList",
       12,
       0,
       {"BuddyListGroup"},
       [](const std::vector<json>& r) { EXPECT_EQ(Param(r, "BuddyListGroup", 1), 1); }},
      {"archives bob", "RequestArchives", 35, kNotImpl, {}},
      {"clean-archives bob", "CleanArchives", 36, kNotImpl, {}},
      {"start-call 0 bob v=0", "StartCall", 37, kNotImpl, {}},
      {"end-call 0 bob", "EndCall", 38, kNotImpl, {}},
      {"accept-call 0 1 bob", "AcceptCall", 39, kNotImpl, {}},
      {"send-sdp bob v=0", "SendSDP", 40, kNotImpl, {}},
      {"send-ice bob candidate:1 0", "SendWebRTCIceCandidate", 41, kNotImpl, {}},
      {"set-volume 50 50", "SetVolumeInfos", 44, 0, {}},
      {"operation 23", "operation 23 (unnamed)", 23, kNotImpl, {}},
      {"peer-vanish dora", "RemoveRemotePeer(dora)", 0, 0, {}},
      // The in-process core knows no identities.
      {"trust bob 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "Trust", 0,
       kNotImpl, {}},
      {"logout",
       "Logout",
       4,
       0,
       {"Login"},
       [](const std::vector<json>& r) { EXPECT_EQ(Param(r, "Login", 1), 1); }},
  };
  std::string text;
  std::set<std::string> covered;
  for (const Expected& e : script) {
    // Exactly one script line per entry: this is what lets the loop below take entry i for line i
    // + 1.
    text += std::string(e.line) + "\n";
    covered.insert(std::string(e.line).substr(0, std::string(e.line).find(' ')));
  }
  // Goes through the program's own command table, so a command added there fails this test until
  // the script has an entry for it.
  for (const KOVHostCommand& command : KOVHostCommands()) {
    EXPECT_TRUE(covered.count(command.name)) << command.name << " is not tried here";
  }
  WriteFile("all.txt", text);

  const HostRun run =
      Run({"--script", "all.txt", "--keep-going", "--events", "events.jsonl", "--prefs", "p"});
  EXPECT_EQ(run.status, 1) << "the operations this backend does not carry fail\n" << run.err;
  const std::vector<json> log = Log();
  for (size_t i = 0; i < script.size(); ++i) {
    const Expected& e = script[i];
    SCOPED_TRACE(e.line);
    const std::vector<json> records = OfLine(log, static_cast<int>(i + 1));
    const std::vector<json> results = OfType(records, "result");
    // Fatal, because results[0] is read right below.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["operation"], e.operation);
    EXPECT_EQ(results[0]["command"], std::string(e.line).substr(0, std::string(e.line).find(' ')));
    // A record without a position reads as 0, the value the entries give for operations of the
    // core.
    EXPECT_EQ(results[0].value("position", 0), e.position);
    EXPECT_EQ(results[0]["result"], e.result);
    EXPECT_EQ(results[0]["failed"], e.result < 0);
    std::vector<std::string> events;
    for (const json& event : OfType(records, "event")) {
      events.push_back(event["event"]);
      // The script logs in only once, so all its events, the one of the logout included, belong to
      // session 1.
      EXPECT_EQ(event["session"], 1);
    }
    // The expected names are turned into strings first; compared as const char*, they would be
    // compared by address.
    EXPECT_EQ(events, std::vector<std::string>(e.events.begin(), e.events.end()));
    if (e.check) e.check(records);
  }
  // Every record is numbered in order, and the clock never goes back.
  for (size_t i = 1; i < log.size(); ++i) {
    // Numbers have no gaps, so a record lost or written twice would show. The clock check after it
    // allows equal times, as two records can fall on the same tick.
    EXPECT_EQ(log[i]["seq"], log[i - 1]["seq"].get<long long>() + 1);
    EXPECT_GE(log[i]["monotonic_ns"], log[i - 1]["monotonic_ns"]);
  }
  // The operations not carried are errors the module traces: each one is on standard error.
  EXPECT_EQ(LinesWith(run.err, "kovrtc-host: error: ExitHR KOVRTCClientP2PImpl::StartCall"), 1);
  EXPECT_EQ(LinesWith(run.err, "kovrtc-host: line 31: StartCall -> 0x80004001 (E_NOTIMPL): failed"),
            1);
}

TEST_F(CommandModeTest, BadLinesAreRefusedWithTheirReasonAndChangeNothing) {
  const struct {
    // Backslashes are doubled for C++, so the script itself holds the escape and the host decodes
    // it: $'caf\\xe9' is written as $'caf\xe9' and becomes four bytes, the fourth of which is
    // refused.
    const char* line;
    // The whole reason, expected word for word both in the log's record and on standard error
    // after "line N: ".
    const char* message;
  } bad[] = {
      {"frob", "unknown command 'frob' (help lists them)"},
      {"add-group", "add-group: missing arguments (usage: add-group NAME [ID])"},
      {"add-group a b c", "add-group: too many arguments (usage: add-group NAME [ID])"},
      {"set-volume 1", "set-volume: missing arguments (usage: set-volume INPUT OUTPUT)"},
      {"status happy",
       "status: STATUS must be one of available, away, dnd, busy, absent, unknown or a code "
       "from 0 to 6, not \"happy\""},
      {"status 99999999999 x",
       "status: STATUS must be one of available, away, dnd, busy, absent, unknown or a code "
       "from 0 to 6, not \"99999999999\""},
      {"status 99",
       "status: STATUS must be one of available, away, dnd, busy, absent, unknown "
       "or a code from 0 to 6, not \"99\""},
      {"peer-status bob -1",
       "peer-status: STATUS must be one of available, away, dnd, busy, "
       "absent, unknown or a code from 0 to 6, not \"-1\""},
      {"find-session text bob",
       "find-session: SESSION-TYPE must be 0 (text) or 1 (data), not \"text\""},
      {"close-session 2 bob",
       "close-session: SESSION-TYPE must be 0 (text) or 1 (data), not \"2\""},
      {"send bob 'unfinished", "cannot read the line: unterminated ' quote"},
      {"send bob $'\\q'", "cannot read the line: unknown escape \\q in $'...'"},
      {"remove-group friends\\", "cannot read the line: backslash at the end of the line"},
      {"send bob $'caf\\xe9'", "send: TEXT is not valid UTF-8 (byte 4 of 'caf\\xe9')"},
      {"add-users friends $'\\xc3'", "add-users: USER is not valid UTF-8 (byte 1 of '\\xc3')"},
      {"peer-send $'\\xff' hi", "peer-send: NAME is not valid UTF-8 (byte 1 of '\\xff')"},
      {"send-data bob t missing.bin",
       "send-data: FILE \"missing.bin\" cannot be read: No such file or directory"},
      {"peer-session bob 0 7",
       "peer-session: SESSION-TYPE must be 0 (text) or 1 (data), not \"7\""},
      {"operation 5",
       "operation: POSITION must be one of the unnamed operations 1, 3, 23, 25-28, "
       "30-34, 42, 43, not \"5\""},
      {"quit now", "quit: takes no arguments"},
      {"help frob", "help: unknown command frob"},
  };
  // A first run stores a buddy list; the second, of bad lines, must leave it as it is.
  const HostRun setUp = Run({"--prefs", "p"}, "login\nadd-group friends\nadd-users friends bob\n");
  ASSERT_EQ(setUp.status, 0) << setUp.err;
  // The file in which the run above stored its buddy list. Its bytes are kept here to compare them
  // after the run of bad lines.
  const std::string file = RepositoryFile("p");
  ASSERT_NE(file, "");
  const std::string stored = ReadFile(file);
  ASSERT_FALSE(stored.empty());
  std::string text = "login\nbuddy-list\n";
  const int firstBad = 3;
  // Each bad line is followed by a buddy-list, so a change is pinned to the line that made it and
  // not merely seen at the end.
  for (const auto& b : bad) text += std::string(b.line) + "\nbuddy-list\n";
  WriteFile("bad.txt", text);

  // Uses the same --prefs as the first run, so it starts from the stored list, and --keep-going so
  // that it gets past the first refusal.
  const HostRun run =
      Run({"--script", "bad.txt", "--keep-going", "--events", "events.jsonl", "--prefs", "p"});
  EXPECT_EQ(run.status, 1);
  const std::vector<json> log = Log();
  const json listBefore = Param(OfLine(log, 2), "BuddyList", 2);
  ASSERT_EQ(listBefore.size(), 2u) << "the default group and friends";
  for (size_t i = 0; i < std::size(bad); ++i) {
    SCOPED_TRACE(bad[i].line);
    const int line = firstBad + 2 * static_cast<int>(i);
    const std::vector<json> records = OfLine(log, line);
    ASSERT_EQ(records.size(), 1u) << "a rejection and nothing else: no result, no event";
    EXPECT_EQ(records[0]["type"], "rejected");
    EXPECT_EQ(records[0]["message"], bad[i].message);
    EXPECT_EQ(
        LinesWith(run.err, "kovrtc-host: line " + std::to_string(line) + ": " + bad[i].message), 1);
    EXPECT_EQ(Param(OfLine(log, line + 1), "BuddyList", 2), listBefore) << "the list is as before";
  }
  // The second run did log in, so this also holds the login and the list requests to leaving the
  // stored bytes alone.
  EXPECT_EQ(ReadFile(file), stored) << "the stored list is as it was";
  // Looks at the whole log: none of the refused send lines reached a peer.
  EXPECT_TRUE(OfType(log, "received").empty());
}

TEST_F(CommandModeTest, AScriptStopsAtItsFirstFailingLine) {
  const struct {
    const char* name;
    std::string script;
    std::vector<std::string> args;
    int status;
    int lastLineRun;
  } cases[] = {
      {"a rejected line", "login\nfrob\nadd-group friends\n", {}, 1, 2},
      {"a failing operation", "login\nstart-call 0 bob\nadd-group friends\n", {}, 1, 2},
      {"with --keep-going", "login\nfrob\nadd-group friends\n", {"--keep-going"}, 1, 3},
      {"all good until quit", "login\nadd-group friends\nquit\nfrob\n", {}, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--events", "events.jsonl", "--prefs", "p"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const HostRun run = Run(args, c.script);  // from standard input, which is no terminal
    EXPECT_EQ(run.status, c.status) << run.err;
    int last = 0;
    // Records that belong to no line read as 0 and cannot raise the maximum.
    for (const json& record : Log()) last = std::max(last, record.value("line", 0));
    EXPECT_EQ(last, c.lastLineRun);
    // The message is due only when a line failed and the run was to stop there. The only extra
    // argument among the cases is --keep-going, so empty args mean the run stops; in both such
    // cases the failing line is the second.
    EXPECT_EQ(LinesWith(run.err, "stopped after line 2 failed"),
              c.status != 0 && c.args.empty() ? 1 : 0);
    EXPECT_EQ(run.out.find("kovrtc>"), std::string::npos) << "no prompt without a terminal";
    // Takes away what this case stored, so the next one can add "friends" to a fresh buddy list.
    Remove("p");
  }
}

TEST_F(CommandModeTest, APeersHostileTextIsLoggedAsValidJson) {
  // Newlines, quotes, a tab, control bytes, an escape sequence, DEL, and bytes that are no
  // UTF-8 at all: a stray continuation, an invalid lead byte and a truncated sequence.
  const std::string script =
      "peer-appear 'bob \"the\" builder'\n"
      "login\n"
      "peer-send 'bob \"the\" builder' $'line one\\nline \"two\"\\t\\x01\\x1b[2J\\x7f \\x80 \\xff "
      "\\xe2\\x82 end'\n";
  const HostRun run = Run({"--events", "events.jsonl", "--prefs", "p"}, script);
  ASSERT_EQ(run.status, 0) << run.err;
  struct stat info;
  ASSERT_EQ(stat(Path("events.jsonl").c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the log holds what people wrote to each other";
  const std::string raw = ReadFile("events.jsonl");
  for (char byte : raw) {
    // The newline that ends each record is the one control byte allowed to stand raw in the log.
    if (byte != '\n') {
      // The cast is needed where char is signed: the bytes of U+FFFD, such as 0xEF, would
      // otherwise be negative and fail the comparison.
      EXPECT_GE(static_cast<unsigned char>(byte), 0x20) << "escaped in JSON";
    }
  }
  const std::vector<json> log = Log();  // every line parses
  const std::vector<json> records = OfLine(log, 3);
  EXPECT_EQ(Param(records, "InstantMessageReceived", 1), "bob \"the\" builder");
  // Each byte that is no UTF-8 became U+FFFD on its way into the module's text; the log
  // writes that text as it is.
  const std::string replacement = "\xEF\xBF\xBD";
  // Three replacements for four bad bytes: \x80 and \xff give one each, and the truncated pair
  // \xe2\x82 gives one together. The valid control bytes come through unchanged.
  EXPECT_EQ(Param(records, "InstantMessageReceived", 3),
            "line one\nline \"two\"\t\x01\x1b[2J\x7f " + replacement + " " + replacement + " " +
                replacement + " end");
  // The screen line stays one line with the controls escaped.
  EXPECT_EQ(LinesWith(run.out, "event InstantMessageReceived"), 1);
  // On the screen the same controls appear as visible escapes, so a terminal does not act on the
  // \x1b[2J. The text searched for ends at \x7f, before the replaced bytes.
  EXPECT_NE(run.out.find("ts-string \"line one\\nline \\\"two\\\"\\t\\x01\\x1b[2J\\x7f"),
            std::string::npos)
      << run.out;
}

TEST_F(CommandModeTest, ItsOwnFilesAreRefusedBeforeAnythingRuns) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {"script missing",
       {"--script", "missing.txt"},
       "kovrtc-host: cannot open the script missing.txt: No such file or directory\n"},
      {"event log in a missing directory",
       {"--events", "no/such/events.jsonl"},
       "kovrtc-host: cannot open the event log no/such/events.jsonl: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = Run(c.args, "login\n");
    // 3 is apart from the 1 of a run in which a line failed, so a caller can tell that no line was
    // run.
    EXPECT_EQ(run.status, 3);
    // Compared whole, so the one sentence must be all that is said.
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "") << "the plug-in was not even loaded";
  }
}
TEST_F(CommandModeTest, APeerThatAppearsWithAStatusIsFollowedByItBeforeAndAfterTheLogin) {
  // Both are watched from the first line, and the login lies between their appearances: bob's
  // birth and status are there before it, carol's come after it.
  const HostRun run = Run({"--prefs", "prefs"},
                          "watch team bob carol\npeer-appear bob away 'at lunch'\nlogin\n"
                          "peer-appear carol dnd 'on the train'\n");
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string name : {"bob", "carol"}) {
    SCOPED_TRACE(name);
    // The name goes into the text searched for, so one peer's birth cannot be taken for the
    // other's.
    const size_t born = run.out.find("(user list [{id \"" + name + "\", status 0 Available");
    ASSERT_NE(born, std::string::npos) << run.out;
    const std::string status = name == "bob"
                                   ? "status 1 Away, description \"at lunch\""
                                   : "status 2 DoNotDisturb, description \"on the train\"";
    // The search starts at the birth, so a status printed only before it would not be found.
    const size_t then = run.out.find("(user list [{id \"" + name + "\", " + status, born);
    EXPECT_NE(then, std::string::npos) << "its status after its birth\n" << run.out;
  }
}

TEST_F(CommandModeTest, TheDhtSaysWhomItFollowsOncePerChange) {
  // The bootstrap address is never answered: what is said does not wait for the DHT.
  const HostRun run = Run({"--prefs", "prefs", "--listen", "127.0.0.1:0", "--no-discovery",
                           "--dht-bootstrap", "127.0.0.1:9"},
                          "watch team bob\nlogin\nlogout\nlogin\nwatch team carol\n",
                          {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + Path("no-bus")}});
  EXPECT_EQ(run.status, 0) << run.err;
  // The first login says "bob"; logging out and in again changes nothing and so adds no line;
  // watching carol says "bob, carol". That makes two lines for two logins and two watch commands.
  EXPECT_EQ(LinesWith(run.out, "DHT: follows "), 2) << run.out;
  EXPECT_NE(run.out.find("DHT: follows bob"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("DHT: follows bob, carol"), std::string::npos) << run.out;
}

TEST_F(CommandModeTest, AGroupThatIsNotThereIsExplainedInAPersonsWords) {
  const struct {
    const char* before;  // lines run first
    const char* line;
    const char* sentence;  // on standard error after the module's failure
  } cases[] = {
      {"", "add-users ~ bob",
       "kovrtc-host: add-users: the default group \"~\" exists from the login on: log in first "
       "(login)"},
      {"", "add-users nosuchgroup bob",
       "kovrtc-host: add-users: there is no group \"nosuchgroup\": the buddy list and its groups "
       "are there from the login on"},
      {"login\nadd-group friends\n", "add-users nosuchgroup bob",
       "kovrtc-host: add-users: there is no group \"nosuchgroup\" in the buddy list; its groups "
       "are \"~\", \"friends\" (add-group NAME makes one)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + c.line);
    // Each case starts without a stored list, or the groups named in the sentence would depend on
    // the cases before it.
    Remove("prefs");
    const HostRun run = Run({"--prefs", "prefs"}, std::string(c.before) + c.line + "\n");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(LinesWith(run.err, c.sentence), 1) << run.err;
    // The sentence comes in addition to the module's own failure line and does not replace it.
    EXPECT_EQ(LinesWith(run.err, "AddUsersInBuddyListGroup -> 0x80004005 (E_FAIL): failed"), 1)
        << "the module's result stays\n"
        << run.err;
  }
  // Where the group is there, the failure is another one: no sentence.
  const HostRun run = Run({"--prefs", "other"}, "login\nadd-users ~ bob\nadd-users ~ bob\n");
  // The default group exists after the login, and adding bob again is what fails. The module's
  // line names the operation AddUsersInBuddyListGroup, so "add-users: " would match only an
  // explaining sentence.
  EXPECT_EQ(LinesWith(run.err, "add-users: "), 0) << run.err;
}

}  // namespace
