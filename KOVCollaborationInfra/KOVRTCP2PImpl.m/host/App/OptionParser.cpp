#include "OptionParser.h"

#include <algorithm>
#include <memory>
#include <sstream>

#include "HostText.h"

namespace {
constexpr size_t kWidth = 80;       // columns of a line of help, words permitting
constexpr size_t kHelpColumn = 21;  // where an option's help starts

// `words` filled into lines of at most kWidth columns: the first goes on after `lead`, the
// others start with `indent` spaces.
std::string Wrap(const std::string& lead, const std::string& words, size_t indent) {
  std::string out = lead, line = lead;
  std::istringstream in(words);
  std::string word;
  bool first = true;
  while (in >> word) {
    const bool fits = line.size() + (first ? 0 : 1) + word.size() <= kWidth;
    if (!first && !fits) {
      out += '\n';
      line = std::string(indent, ' ');
      out += line;
      first = true;
    }
    const std::string piece = (first ? "" : " ") + word;
    out += piece;
    line += piece;
    first = false;
  }
  return out + '\n';
}

// "--help, -h"
std::string Names(const CLI::Option* option) {
  std::string names;
  for (const std::string& name : option->get_lnames())
    names += (names.empty() ? "--" : ", --") + name;
  for (const std::string& name : option->get_snames())
    names += (names.empty() ? "-" : ", -") + name;
  return names;
}

// The help CLI11 prints for --help, laid out as a terminal reads it.
class HelpFormatter : public CLI::FormatterBase {
 public:
  HelpFormatter(std::string usage, std::string footer)
      : usage_(std::move(usage)), footer_(std::move(footer)) {}

  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    std::string out = usage_ + '\n' + Wrap("", app->get_description(), 0);
    for (const std::string& group : app->get_groups()) {
      const auto options =
          app->get_options([&group](const CLI::Option* o) { return o->get_group() == group; });
      if (options.empty()) continue;
      out += '\n' + Wrap("", group + ":", 0);
      for (const CLI::Option* option : options) out += Line(option);
    }
    return out + '\n' + footer_;
  }

 private:
  static std::string Line(const CLI::Option* option) {
    std::string left = "  " + Names(option);
    if (option->get_items_expected_max() != 0) left += ' ' + option->get_type_name();
    left += left.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - left.size(), ' ') : "  ";
    std::string help = option->get_description();
    if (!option->get_default_str().empty()) help += " [" + option->get_default_str() + "]";
    // The lead is already past the column when the names are long: Wrap goes on after it.
    return Wrap(left, help, kHelpColumn);
  }

  std::string usage_;
  std::string footer_;
};

bool IsFlag(const CLI::Option* option) { return option->get_items_expected_max() == 0; }
// A vector takes any number of values; an option with one value is given once.
bool Repeatable(const CLI::Option* option) { return option->get_items_expected_max() > 1; }
}  // namespace

KOVHostOptionParser::KOVHostOptionParser(std::string usage, std::string description,
                                         std::string footer)
    : app_(std::move(description), "kovrtc-host") {
  app_.formatter(std::make_shared<HelpFormatter>(std::move(usage), std::move(footer)));
  app_.set_help_flag();  // declared where the caller wants it, by HelpAndVersion
}

void KOVHostOptionParser::Group(std::string heading) { group_ = std::move(heading); }

void KOVHostOptionParser::HelpAndVersion(const std::string& version) {
  app_.set_help_flag("-h,--help", "this text")->group(group_);
  app_.set_version_flag("--version", version, "print the version and end")->group(group_);
}

CLI::Option* KOVHostOptionParser::Finish(CLI::Option* option, const CLI::Validator& check) {
  const std::string name = option->get_name();
  // Refused here rather than by CLI11, which takes whatever follows an option as its value.
  CLI::Validator value(
      [this, name, check](std::string& text) -> std::string {
        if (text.empty()) return "needs a non-empty value";
        const std::string named = text.substr(0, text.find('='));
        if (text[0] == '-' && named.size() > 1 && app_.get_option_no_throw(named)) {
          return "needs a value, and '" + KOVHostOneLine(text) + "' is not taken as one (write " +
                 name + "=VALUE for a value starting with '-')";
        }
        return check(text);
      },
      "");
  // CLI11's policy for a single value already refuses a second one.
  return option->transform(value)->group(group_);
}

CLI::Option* KOVHostOptionParser::Flag(const std::string& name, bool& target,
                                       const std::string& help, bool whenGiven) {
  return app_.add_flag(whenGiven ? name : name + "{false}", target, help)
      ->disable_flag_override()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->group(group_);
}

void KOVHostOptionParser::Excludes(CLI::Option* option, CLI::Option* other, std::string why) {
  option->excludes(other);
  rules_.push_back({option, other, true, std::move(why)});
}

void KOVHostOptionParser::Needs(CLI::Option* option, CLI::Option* other, std::string why) {
  option->needs(other);
  rules_.push_back({option, other, false, std::move(why)});
}

KOVHostOptionParser::Outcome KOVHostOptionParser::Parse(int argc, const char* const* argv,
                                                        std::string& error) {
  const std::vector<std::string> line(argv + 1, argv + argc);
  // CLI11 reads the arguments from the back of the vector, taking each as it goes: what
  // remains after a refusal tells which argument it was reading.
  std::vector<std::string> rest(line.rbegin(), line.rend());
  try {
    app_.parse(rest);
    return Outcome::kRun;
  } catch (const CLI::CallForHelp&) {
    return Outcome::kHelp;
  } catch (const CLI::CallForVersion&) {
    return Outcome::kVersion;
  } catch (const CLI::ParseError& refusal) {
    error = RenderRefusal(refusal, rest, line);
    return Outcome::kRefused;
  }
}

std::string KOVHostOptionParser::RenderRefusal(const CLI::ParseError& refusal,
                                               const std::vector<std::string>& rest,
                                               const std::vector<std::string>& line) const {
  const std::string what = refusal.what();
  if (dynamic_cast<const CLI::ValidationError*>(&refusal)) {
    // "--name: needs ..." as CLI11 prefixes the check's sentence: "--name needs ...".
    const size_t colon = what.find(": ");
    return colon == std::string::npos ? what : what.substr(0, colon) + ' ' + what.substr(colon + 2);
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&refusal) ||
      dynamic_cast<const CLI::RequiresError*>(&refusal)) {
    for (const Rule& rule : rules_) {
      if (Given(rule.option) && Given(rule.other) == rule.excludes) return rule.why;
    }
    return what;
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&refusal)) {
    for (const CLI::Option* option : app_.get_options()) {
      if (!Repeatable(option) && option->count() > 1) {
        return option->get_name() + " is given more than once";
      }
    }
    // Refused while reading an argument: the last one CLI11 took.
    if (rest.size() < line.size()) {
      const std::string& argument = line[line.size() - rest.size() - 1];
      const size_t equals = argument.find('=');
      const std::string name = argument.substr(0, equals);
      const CLI::Option* option = app_.get_option_no_throw(name);
      if (option && equals != std::string::npos) {
        return name + (IsFlag(option) ? " takes no value" : " needs a non-empty value");
      }
      if (option) return name + " needs a value";
    }
  }
  return what;
}

std::string KOVHostOptionParser::Help() const { return app_.help(); }

std::vector<std::string> KOVHostOptionParser::Names() const {
  std::vector<std::string> names;
  for (const CLI::Option* option : app_.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

CLI::Validator KOVHostOptionParser::Anything() {
  return CLI::Validator([](std::string&) { return std::string(); }, "");
}

CLI::Validator KOVHostOptionParser::WholeNumber(int low, int high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        int value = 0;
        if (KOVHostParseInt32(text, value) && value >= low && value <= high) {
          text = std::to_string(value);  // the form CLI11 converts as written
          return "";
        }
        return "needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
               ", not '" + KOVHostOneLine(text) + "'";
      },
      "");
}

CLI::Validator KOVHostOptionParser::Int32() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        int value = 0;
        if (KOVHostParseInt32(text, value)) {
          text = std::to_string(value);
          return "";
        }
        return "needs a 32-bit integer, not '" + KOVHostOneLine(text) + "'";
      },
      "");
}
