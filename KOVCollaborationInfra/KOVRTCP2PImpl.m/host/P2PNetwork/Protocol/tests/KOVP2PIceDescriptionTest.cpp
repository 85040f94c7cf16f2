// The text form of one side's ICE parameters, as it travels inside offers and answers: what
// is written reads back the same, and every malformed form is refused whole.
#include <gtest/gtest.h>

#include <string>

#include "Protocol/KOVP2PIceDescription.h"

namespace {

// Four characters, the shortest ufrag ICE allows; kPwd has 22, the shortest pwd. Both sit on the
// lower bound, so the round trip covers it too.
const std::string kUfrag = "Ab3+";
const std::string kPwd = "0123456789abcdefABCDEF";
const std::string kHost = "candidate:1 1 UDP 2013266431 10.201.1.2 40000 typ host";
const std::string kRelay =
    "candidate:4 1 UDP 16777215 198.51.101.2 49200 typ relay raddr 198.51.101.11 rport 5000";

// A valid beginning, so that a case built on it is refused for what it appends.
std::string Header() { return "ice1\nufrag " + kUfrag + "\npwd " + kPwd + "\n"; }

TEST(KOVP2PIceDescriptionTest, FormatThenParseGivesTheSameDescription) {
  KOVP2PIceParameters d;
  d.ufrag = kUfrag;
  d.pwd = kPwd;
  d.candidates = {kHost, kRelay};
  const std::string text = KOVP2PFormatIceDescription(d);
  // Pins the exact text: the credentials first, then the candidates in the order given, each line
  // ended by a new line.
  EXPECT_EQ(text, Header() + "cand " + kHost + "\ncand " + kRelay + "\n");
  KOVP2PIceParameters back;
  std::string why;
  ASSERT_TRUE(KOVP2PParseIceDescription(text, back, why)) << why;
  EXPECT_EQ(back.ufrag, d.ufrag);
  EXPECT_EQ(back.pwd, d.pwd);
  EXPECT_EQ(back.candidates, d.candidates);
}

TEST(KOVP2PIceDescriptionTest, MalformedDescriptionsAreRefusedAndLeaveTheTargetAlone) {
  std::string many;
  // The bound is inclusive, so this makes one candidate more than kMaxCandidates.
  for (std::size_t i = 0; i <= KOVP2PIceParameters::kMaxCandidates; ++i) many += "cand " + kHost + "\n";
  // Several cases miss a rule by a single step: "abc" is one character short of a ufrag, the pwd
  // with "-" is long enough and fails on that character, and "candidate:" (10 characters) with 247
  // more makes 257.
  const struct {
    const char* what;
    std::string text;
  } kCases[] = {
      {"empty", ""},
      {"no final new line", Header() + "cand " + kHost},
      {"another version", "ice2\nufrag " + kUfrag + "\npwd " + kPwd + "\n"},
      {"credentials only in part", "ice1\nufrag " + kUfrag + "\n"},
      {"short ufrag", "ice1\nufrag abc\npwd " + kPwd + "\n"},
      {"short pwd", "ice1\nufrag " + kUfrag + "\npwd short\n"},
      {"a pwd with a character outside ICE's", "ice1\nufrag " + kUfrag + "\npwd " + kPwd + "-\n"},
      {"lines out of order", "ice1\npwd " + kPwd + "\nufrag " + kUfrag + "\n"},
      {"a candidate without its prefix", Header() + "cand 1 1 UDP 1 10.0.0.1 1 typ host\n"},
      {"a candidate with a control character", Header() + "cand " + kHost + "\t\n"},
      {"a candidate with a double space", Header() + "cand candidate:1  1 UDP\n"},
      {"a candidate of 257 characters", Header() + "cand candidate:" + std::string(247, 'x') + "\n"},
      {"too many candidates", Header() + many},
      {"an unknown line", Header() + "note hello\n"},
      {"a line the description no longer has", Header() + "mapped 198.51.101.11:7001\n"},
      {"an empty line", Header() + "\n"},
      {"over 4 KiB", Header() + std::string(4096, 'x') + "\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    KOVP2PIceParameters target;
    // A marker no case contains: if it survives and the candidates stay empty, the parser wrote
    // nothing to the target, even where valid lines came before the bad one.
    target.ufrag = "kept";
    // New for each case, so a text found in it comes from this call and not from an earlier
    // refusal.
    std::string why;
    EXPECT_FALSE(KOVP2PParseIceDescription(c.text, target, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(target.ufrag, "kept");
    EXPECT_TRUE(target.candidates.empty());
  }
}

}  // namespace
