// Lines typed at a terminal, through libedit: a prompt, emacs-style line editing, and the
// history of this session (up and down arrows). Events that arrive while a line is being
// typed are printed above it and the line is drawn again.
#pragma once
#include <string>

#include "LineInput.h"

struct editline;
struct history;

class KOVHostTerminalInput : public KOVHostLineInput {
 public:
  // Edits on standard input and output, which must be a terminal. The locale's character
  // type should be UTF-8 (KOVHostUseUtf8Locale) so that any character can be typed.
  explicit KOVHostTerminalInput(const std::string& prompt);
  ~KOVHostTerminalInput() override;
  KOVHostTerminalInput(const KOVHostTerminalInput&) = delete;
  KOVHostTerminalInput& operator=(const KOVHostTerminalInput&) = delete;

  // The next line (Ctrl-D on an empty line ends the input). Non-empty lines enter the history.
  bool Next(std::string& line) override;

 protected:
  // Events printed by a wake-up go above the line being typed: the line is cleared first,
  // and the prompt and the line are drawn again after.
  void OnWake() override;

 private:
  static char* Prompt(editline* el);
  static int ReadCharacter(editline* el, wchar_t* out);

  std::string prompt_;
  struct editline* el_ = nullptr;
  struct history* history_ = nullptr;
};

// Makes the locale's character type UTF-8: the environment's when it is UTF-8, else C.UTF-8.
// False when neither is available.
bool KOVHostUseUtf8Locale();
