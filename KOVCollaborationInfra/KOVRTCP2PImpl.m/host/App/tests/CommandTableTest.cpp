// The command table: usages written from the declared arguments, how many words each
// command takes, and a help that lists every command.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Commands.h"

namespace {
// A required argument is a bare capitalised name, an optional one sits in brackets, and "..."
// marks one that repeats. Optional arguments nest, since a later one can be given only after the
// earlier: peer-appear closes both brackets at the end, as in "NAME [STATUS [DESCRIPTION]]".
TEST(KOVHostCommandUsage, WritesOptionalAndRepeatedArguments) {
  const struct {
    const char* command;
    const char* usage;
  } cases[] = {
      {"login", "login"},
      {"status", "status STATUS [DESCRIPTION]"},
      {"expanded", "expanded [ID...]"},
      {"add-users", "add-users GROUP USER..."},
      {"peer-appear", "peer-appear NAME [STATUS [DESCRIPTION]]"},
      {"send-data", "send-data PEER DATA-TYPE FILE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const KOVHostCommand* command = KOVHostFindCommand(c.command);
    // This must be a fatal check, because the next line dereferences the pointer.
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(KOVHostCommandUsage(*command), c.usage);
  }
  // An unknown name gives a null pointer, so callers have to test the result before using it.
  EXPECT_EQ(KOVHostFindCommand("frob"), nullptr);
}

// The rows sit on both sides of the limits: login takes exactly no words, expanded none or more,
// add-users at least two, peer-appear one to three, and status at least one.
TEST(KOVHostReadArgs, TakesTheDeclaredNumberOfWords) {
  const struct {
    const char* command;
    std::vector<std::string> words;
    bool accepted;
  } cases[] = {
      {"login", {}, true},
      {"login", {"x"}, false},
      {"expanded", {}, true},
      {"expanded", {"a", "b", "c"}, true},
      {"add-users", {"friends"}, false},
      {"add-users", {"friends", "a", "b", "c"}, true},
      {"peer-appear", {"bob"}, true},
      {"peer-appear", {"bob", "away", "out", "more"}, false},
      {"status", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " with " + std::to_string(c.words.size()));
    KOVHostArgs args;
    std::string error;
    // The lookup is dereferenced unchecked, so each row must name a command that exists in the
    // table. The error text is printed if the answer is not the expected one.
    EXPECT_EQ(KOVHostReadArgs(*KOVHostFindCommand(c.command), c.words, args, error), c.accepted)
        << error;
    if (c.accepted) {
      // Count covers the words given, including those taken by a repeated argument: "friends a b
      // c" counts 4 although add-users declares two arguments.
      EXPECT_EQ(args.Count(), static_cast<int>(c.words.size()));
    }
  }
}

// The same args object is read into three times, so each read has to replace what the last one
// left: position 1 is a status for peer-appear, then raw bytes for peer-send.
TEST(KOVHostReadArgs, ReadsEachKind) {
  KOVHostArgs args;
  std::string error;
  // The name is split into two literals because a hex escape takes every hex digit that follows,
  // so the "b" would otherwise become part of \xB6.
  ASSERT_TRUE(KOVHostReadArgs(*KOVHostFindCommand("peer-appear"),
                              {"b\xC3\xB6"
                               "b",
                               "DND", "x y"},
                              args, error))
      << error;
  EXPECT_EQ(args.Text(0), KOVUnicodeString("b\xC3\xB6"
                                           "b"));
  EXPECT_EQ(args.Int(1), 2) << "status names in any case";
  // Texts(1) gathers the words from position 1 to the end, here "DND" and "x y", whatever kind
  // position 1 was declared as.
  EXPECT_EQ(args.Texts(1).Size(), 2);
  // The byte 0xFF can never occur in valid UTF-8, so this word passes only if a bytes argument is
  // left unchecked.
  ASSERT_TRUE(KOVHostReadArgs(*KOVHostFindCommand("peer-send"), {"bob", "\xFF"}, args, error));
  EXPECT_EQ(args.Bytes(1), "\xFF") << "bytes as typed, no UTF-8 needed";
  ASSERT_TRUE(
      KOVHostReadArgs(*KOVHostFindCommand("peer-session"), {"bob", "-3", "1"}, args, error));
  EXPECT_EQ(args.Int(1), -3);
  // The last argument of peer-session is kept as the character code, so the word "1" reads as 49
  // and not as the number 1.
  EXPECT_EQ(args.Int(2), '1');
}

TEST(KOVHostHelpLines, ListEveryCommandAndMarkTheSimulatedOnesWhereThereAreNone) {
  for (bool simulation : {true, false}) {
    SCOPED_TRACE(simulation ? "in-process core" : "a core without simulated peers");
    const std::vector<std::string> lines = KOVHostHelpLines(simulation);
    std::string text;
    for (const std::string& line : lines) {
      // Help lines have to fit a terminal of 80 columns, so a long new usage or description can
      // fail here.
      EXPECT_LE(line.size(), 80u) << line;
      text += line + "\n";
    }
    std::set<std::string> names;
    for (const KOVHostCommand& command : KOVHostCommands()) {
      // insert reports false in second when the name is already in the set, which is how a command
      // declared twice is caught.
      EXPECT_TRUE(names.insert(command.name).second) << command.name << " twice";
      // The two leading spaces tie the match to the start of an entry, so a usage is not found by
      // accident inside a longer name such as one beginning with "peer-".
      EXPECT_NE(text.find("  " + KOVHostCommandUsage(command)), std::string::npos) << command.name;
    }
    // The mark must be present exactly when there is no simulation, so this one comparison checks
    // both passes of the loop.
    EXPECT_EQ(text.find("[not on this core]") != std::string::npos, !simulation);
  }
}
}  // namespace
