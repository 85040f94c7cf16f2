/*
 * Builds one table of commands and serves lookup, argument checking and help from it, so the three
 * cannot disagree. The table is joined on first use from the client's commands and the simulated
 * peers' commands, and stays unchanged afterwards. Usage text is derived from each command's
 * declared arguments, and both the help and the argument count errors print it. Reading arguments
 * checks the number of words first and only then converts them one by one.
 */
#include <algorithm>

#include "CommandArgs.h"
#include "Commands.h"

namespace {
// Where help puts a blank line and a heading: before the first command of each part.
const struct {
  // Must equal a command's name exactly; a heading whose name matches no command is silently left
  // out of the help.
  const char* first;
  const char* heading;
} kHeadings[] = {
    {"login", "Session"},
    {"trust", "Identities"},
    {"add-group", "Buddy-list groups"},
    {"add-users", "Buddy-list users"},
    {"buddy-list", "Queries"},
    {"watch", "Watch lists"},
    {"send", "Messages and sessions"},
    {"start-call", "Calls and unnamed operations (not carried by this backend)"},
    {"peer-appear", "Simulated peers (the in-process core only)"},
};

// Help fits a terminal of 80 columns: usages on the left, summaries wrapped on the right.
constexpr size_t kUsageColumn = 34;
// Leaves 79 - 34 = 45 characters for each piece of a summary.
constexpr size_t kWidth = 79;

// `summary` after `usage`, wrapped at word boundaries; a usage too long for its column
// gets the summary on the lines below it.
void AddEntry(std::vector<std::string>& lines, const std::string& usage,
              const std::string& summary) {
  std::string line = "  " + usage;
  // The two leading blanks count, and one blank must remain before the summary: a usage of 31
  // characters still shares its line (2 + 31 + 1 = 34), one of 32 does not.
  if (line.size() + 1 > kUsageColumn) {
    lines.push_back(line);
    line.clear();
  }
  size_t start = 0;
  while (start < summary.size()) {
    line.resize(kUsageColumn, ' ');
    size_t end = summary.size();
    if (end - start > kWidth - kUsageColumn) {
      // The search starts one past the last column that fits, because the blank found there is not
      // printed: a piece may fill all 45 columns.
      end = summary.rfind(' ', start + (kWidth - kUsageColumn));
      // A word longer than the column has no usable blank, so it is cut at the full width; without
      // this the loop would not advance.
      if (end == std::string::npos || end <= start) end = start + (kWidth - kUsageColumn);
    }
    line += summary.substr(start, end - start);
    lines.push_back(line);
    line.clear();
    start = end;
    while (start < summary.size() && summary[start] == ' ') ++start;
  }
}
}  // namespace

const std::vector<KOVHostCommand>& KOVHostCommands() {
  // Built once and never changed, so the pointers that KOVHostFindCommand returns stay valid.
  static const std::vector<KOVHostCommand> commands = [] {
    std::vector<KOVHostCommand> all = KOVHostClientCommands();
    for (KOVHostCommand& command : KOVHostPeerCommands()) {
      command.simulated = true;
      all.push_back(std::move(command));
    }
    return all;
  }();
  return commands;
}

const KOVHostCommand* KOVHostFindCommand(const std::string& name) {
  const std::vector<KOVHostCommand>& all = KOVHostCommands();
  auto found = std::find_if(all.begin(), all.end(),
                            [&](const KOVHostCommand& command) { return name == command.name; });
  return found == all.end() ? nullptr : &*found;
}

std::string KOVHostCommandUsage(const KOVHostCommand& command) {
  std::string usage = command.name;
  // Brackets of optional arguments close together at the end, since a later one can be given only
  // after the earlier ones: optional A then B gives "[A [B]]".
  std::string closing;
  for (const KOVHostArgument& argument : command.arguments) {
    switch (argument.count) {
      case KOVHostArgument::One:
        usage += std::string(" ") + argument.name;
        break;
      case KOVHostArgument::Optional:
        usage += std::string(" [") + argument.name;
        closing += "]";
        break;
      case KOVHostArgument::Many:
        usage += std::string(" ") + argument.name + "...";
        break;
      case KOVHostArgument::Any:
        usage += std::string(" [") + argument.name + "...]";
        break;
    }
  }
  return usage + closing;
}

KOVListValKOVUnicodeString KOVHostArgs::Texts(int from) const {
  KOVListValKOVUnicodeString texts;
  for (int i = from; i < Count(); ++i) texts.Append(values_[i].text);
  return texts;
}

bool KOVHostReadArgs(const KOVHostCommand& command, const std::vector<std::string>& words,
                     KOVHostArgs& args, std::string& error) {
  const std::vector<KOVHostArgument>& declared = command.arguments;
  size_t least = 0;
  bool unlimited = false;
  for (const KOVHostArgument& argument : declared) {
    // One and Many each need at least one word; for "add-users GROUP USER..." least is 2 and
    // unlimited is true.
    least += argument.count == KOVHostArgument::One || argument.count == KOVHostArgument::Many;
    unlimited |= argument.count == KOVHostArgument::Many || argument.count == KOVHostArgument::Any;
  }
  const std::string usage = " (usage: " + KOVHostCommandUsage(command) + ")";
  if (words.size() < least) {
    error = "missing arguments" + usage;
    return false;
  }
  if (!unlimited && words.size() > declared.size()) {
    error = "too many arguments" + usage;
    return false;
  }
  // One value per word and none for omitted arguments, which is how Has tells whether an optional
  // one was given.
  args.Values().assign(words.size(), KOVHostArgs::Value());
  for (size_t i = 0; i < words.size(); ++i) {
    // Words past the last declared argument are read as that argument: with GROUP USER... and four
    // words, the indexes are 0, 1, 1, 1. A command without arguments never gets here, as any word
    // was already refused as too many.
    const KOVHostArgument& argument = declared[std::min(i, declared.size() - 1)];
    if (!kovhost::ReadArg(words[i], argument, args.Values()[i], error)) return false;
  }
  return true;
}

std::vector<std::string> KOVHostHelpLines(bool simulation) {
  std::vector<std::string> lines = {
      "Commands, one per line; arguments in CAPITALS, [optional], ... repeatable.",
      "Groups and users are named by identifier. After each command the core's",
      "notifications are delivered and their events printed.",
      "The buddy list always has the group ~, its default group: it exists from the",
      "login on (add-users ~ NAME then puts NAME there), beside the groups you add."};
  for (const KOVHostCommand& command : KOVHostCommands()) {
    for (const auto& heading : kHeadings) {
      if (std::string(heading.first) == command.name) {
        lines.push_back("");
        lines.push_back(heading.heading);
      }
    }
    std::string summary = command.summary;
    // Added before wrapping, so that the mark counts towards the width.
    if (command.simulated && !simulation) summary += " [not on this core]";
    AddEntry(lines, KOVHostCommandUsage(command), summary);
  }
  lines.push_back("");
  lines.push_back("Other");
  AddEntry(lines, "help [COMMAND]", "this list, or one command");
  AddEntry(lines, "quit", "end (also: exit, or the end of the input)");
  const char* rest[] = {
      "",
      "Quote as in a shell: 'single' keeps every character, \"double\" takes \\\" and \\\\,",
      "$'...' takes \\n \\t \\xHH \\uHHHH and the other C escapes; # starts a comment.",
  };
  lines.insert(lines.end(), std::begin(rest), std::end(rest));
  return lines;
}
