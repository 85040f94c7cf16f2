// The commands of kovrtc-host: one per operation of the client and one per thing a simulated
// peer can do. Each command declares its arguments; all of a line's words are read into
// values before anything is called, and only a line read whole runs its operation. So a bad
// word changes nothing.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostCore.h"
#include "KOVCollections.h"
#include "KOVIRTCClientEx.h"
#include "KOVResult.h"
#include "KOVUnicodeString.h"

// What commands act on; borrowed, valid while the commands run.
struct KOVHostCommandContext {
  KOVIRTCClientEx* client = nullptr;
  KOVHostCore* core = nullptr;
};

// One operation made ready from a command's words.
struct KOVHostCall {
  std::string operation;  // as printed: "Login", "AddRemotePeer(bob)", "operation 23 (unnamed)"
  int position = 0;       // in the client interface (1..44); 0 for an operation of the core
  std::function<HRESULT()> run;  // owns what the operation is given (objects, bytes)
};

// How one argument is written and read.
enum class KOVHostArgKind {
  Text,         // well-formed UTF-8
  Bytes,        // any bytes, as typed (what a simulated peer may send)
  Int,          // a decimal 32-bit integer
  Status,       // a number or available, away, dnd, busy, absent, unknown
  Session,      // a session type character: 0 (text) or 1 (data)
  SessionType,  // a session type number: 0 (text) or 1 (data)
  Unnamed,      // the position of an unnamed operation
  File,         // a file name; the value is the file's content
};

struct KOVHostArgument {
  const char* name;  // as help and errors write it: "NAME"
  KOVHostArgKind kind;
  // Many (one or more) and Any (none or more) only for the last argument.
  enum Count { One, Optional, Many, Any } count = One;
};

// A line's arguments, read: one value per word, in order.
class KOVHostArgs {
 public:
  struct Value {
    KOVUnicodeString text;  // Text
    std::string bytes;      // Bytes and File (the content), and the word as typed
    int number = 0;         // Int, Status, Unnamed; Session as its character
  };
  int Count() const { return static_cast<int>(values_.size()); }
  bool Has(int i) const { return i < Count(); }
  const KOVUnicodeString& Text(int i) const { return values_[i].text; }
  const std::string& Bytes(int i) const { return values_[i].bytes; }
  int Int(int i) const { return values_[i].number; }
  // The texts from position `from` to the end.
  KOVListValKOVUnicodeString Texts(int from) const;
  std::vector<Value>& Values() { return values_; }

 private:
  std::vector<Value> values_;
};

// The bytes of an argument as operations take them, held by the prepared call that keeps
// them (a file's content is not copied again with the call).
inline std::shared_ptr<const std::vector<unsigned char>> KOVHostBytesOf(const std::string& bytes) {
  return std::make_shared<const std::vector<unsigned char>>(bytes.begin(), bytes.end());
}

struct KOVHostCommand {
  const char* name;
  std::vector<KOVHostArgument> arguments;
  const char* summary;  // one line: what it does and the operation it calls
  // Makes the call from arguments read according to `arguments`. Calls nothing.
  KOVHostCall (*prepare)(const KOVHostArgs& args, KOVHostCommandContext& context);
  // After the call answered a failure: a sentence saying why in a person's words when an
  // everyday mistake explains it (the module's own trace and result stay as they are), or
  // empty. Null for commands that need none.
  std::string (*explainFailure)(const KOVHostArgs& args, KOVHostCommandContext& context) = nullptr;
  // Needs the simulated peers of the in-process core: set by KOVHostCommands for those of
  // KOVHostPeerCommands.
  bool simulated = false;
};

// Every command in the order help lists them.
const std::vector<KOVHostCommand>& KOVHostCommands();
// The command called `name`, or null.
const KOVHostCommand* KOVHostFindCommand(const std::string& name);
// "name ARGUMENTS" as help writes it: "status STATUS [DESCRIPTION]", "add-users GROUP USER...".
std::string KOVHostCommandUsage(const KOVHostCommand& command);
// Reads `words` (those after the command's name) as `command` declares. False with `error`
// naming what is wrong ("missing arguments (usage: ...)", "STATUS must be ..."); `args` is
// not to be used then.
bool KOVHostReadArgs(const KOVHostCommand& command, const std::vector<std::string>& words,
                     KOVHostArgs& args, std::string& error);
// The help text: every command with its arguments and summary, then how to quote. Commands
// of the simulation are marked when `simulation` is false (they will be refused).
std::vector<std::string> KOVHostHelpLines(bool simulation);

// Commands of each kind, for the table above (`simulated` is left false).
std::vector<KOVHostCommand> KOVHostClientCommands();
std::vector<KOVHostCommand> KOVHostPeerCommands();
