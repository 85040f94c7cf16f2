// kovrtc-host's command line, declared once in CLI11: each option with its placeholder, its
// help, its default, the checks of its value, and the options it needs or excludes with the
// sentence a person reads when the line breaks the rule. The help text and every refusal
// are made from these declarations; nothing reads the arguments but CLI11.
#pragma once
#include <CLI/CLI.hpp>
#include <string>
#include <type_traits>
#include <vector>

class KOVHostOptionParser {
 public:
  // `usage` is the usage lines, `description` the paragraph under them, `footer` what ends
  // the help (environment, exit status); each ends in a newline.
  KOVHostOptionParser(std::string usage, std::string description, std::string footer);
  KOVHostOptionParser(const KOVHostOptionParser&) = delete;
  KOVHostOptionParser& operator=(const KOVHostOptionParser&) = delete;

  // A group of options under `heading` in the help; the options declared next belong to it.
  void Group(std::string heading);

  // An option with a value, stored in `target` (a string, an integer or a vector of strings,
  // which makes the option repeatable). `placeholder` names the value in the help ("FILE").
  // Every value is refused when it is empty or when it is one of the declared options (a
  // value forgotten: "--prefs --demo"); `check` (optional) then reads the value, and may
  // rewrite it into the form CLI11 converts (a canonical decimal). An option not repeatable
  // is refused when given twice.
  template <typename T>
  CLI::Option* Value(const std::string& name, T& target, const std::string& placeholder,
                     const std::string& help, CLI::Validator check = Anything()) {
    CLI::Option* option = app_.add_option(name, target, help)->type_name(placeholder);
    if constexpr (!std::is_same_v<T, std::vector<std::string>>) option->capture_default_str();
    return Finish(option, check);
  }

  // --help (and -h) and --version, which prints `version`, in the current group.
  void HelpAndVersion(const std::string& version);

  // A flag that takes no value; `target` becomes `whenGiven`.
  CLI::Option* Flag(const std::string& name, bool& target, const std::string& help,
                    bool whenGiven = true);

  // `option` cannot be given with `other`: the line is refused with `why`.
  void Excludes(CLI::Option* option, CLI::Option* other, std::string why);
  // `option` needs `other` on the line: refused with `why` otherwise.
  void Needs(CLI::Option* option, CLI::Option* other, std::string why);

  enum class Outcome { kRun, kHelp, kVersion, kRefused };
  // Reads argv[1..argc-1] into the targets. kRefused with `error` saying what was wrong, in
  // one line naming the option; the targets are not to be used then. kHelp for --help or -h,
  // kVersion for --version (the targets are not all read then).
  Outcome Parse(int argc, const char* const* argv, std::string& error);

  // Whether `option` appeared on the line Parse read.
  static bool Given(const CLI::Option* option) { return option->count() > 0; }

  // The help: usage, description, every group with its options (each with its placeholder,
  // its help and its default in brackets), then the footer; lines fit 90 columns.
  std::string Help() const;
  // The long names of every declared option ("--demo", ...), --help and --version included.
  std::vector<std::string> Names() const;

  // Value checks for Value(); each refusal reads "<option> needs ..., not '<value>'".
  // A decimal from `low` to `high`.
  static CLI::Validator WholeNumber(int low, int high);
  // A decimal 32-bit integer, optionally signed.
  static CLI::Validator Int32();
  // Any value, as it stands (the default).
  static CLI::Validator Anything();

 private:
  struct Rule {
    CLI::Option* option;
    CLI::Option* other;
    bool excludes;  // else needs
    std::string why;
  };
  CLI::Option* Finish(CLI::Option* option, const CLI::Validator& check);
  std::string RenderRefusal(const CLI::ParseError& refusal, const std::vector<std::string>& rest,
                            const std::vector<std::string>& line) const;

  CLI::App app_;
  std::string usage_;
  std::string group_ = "Options";
  std::vector<Rule> rules_;
};
