// Reading kovrtc-host's command line in tests: one line of arguments, and tables of lines
// that must be refused with their exact sentence.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostOptions.h"

namespace kovhost_test {

// `args` without the program's name.
inline bool Parse(std::vector<const char*> args, KOVHostOptions& options, std::string& error) {
  args.insert(args.begin(), "kovrtc-host");
  return KOVHostParseOptions(static_cast<int>(args.size()), args.data(), options, error);
}

struct RefusedLine {
  std::vector<const char*> args;
  std::string error;
};

inline void ExpectRefused(const std::vector<RefusedLine>& lines) {
  for (const RefusedLine& c : lines) {
    std::string line;
    for (const char* arg : c.args) line += std::string(arg) + " ";
    SCOPED_TRACE(line);
    KOVHostOptions options;
    std::string error;
    EXPECT_FALSE(Parse(c.args, options, error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace kovhost_test
