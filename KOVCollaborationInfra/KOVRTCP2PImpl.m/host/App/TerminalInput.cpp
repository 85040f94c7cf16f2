/*
 * Connects libedit to the line input's waiting, so that other events can be handled while a line
 * is being typed. el_gets in Next asks ReadCharacter for each character, and that calls
 * WaitForInput before it reads. OnWake clears the line, lets the base class do its part and has
 * libedit draw the line again. Both static callbacks find their object through EL_CLIENTDATA.
 */
#include "TerminalInput.h"

#include <histedit.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "HostText.h"

namespace {
// One byte from standard input: 1, 0 at its end, -1 on an error.
int ReadByte(unsigned char& byte) {
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 1) return 1;
    if (got == 0) return 0;
    // A signal that interrupts the read is no error: the read is tried again.
    if (errno != EINTR) return -1;
  }
}
}  // namespace

bool KOVHostUseUtf8Locale() {
  if (std::setlocale(LC_CTYPE, "") && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) {
    return true;
  }
  return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
}

KOVHostTerminalInput::KOVHostTerminalInput(const std::string& prompt) : prompt_(prompt) {
  el_ = el_init("kovrtc-host", stdin, stdout, stderr);
  history_ = history_init();
  HistEvent event;
  history(history_, &event, H_SETSIZE, 1000);
  history(history_, &event, H_SETUNIQUE, 1);
  // Set before the callbacks are installed, as Prompt and ReadCharacter get their object from it.
  el_set(el_, EL_CLIENTDATA, this);
  el_set(el_, EL_EDITOR, "emacs");
  el_set(el_, EL_SIGNAL, 1);  // the terminal is put back before a signal ends the process
  el_set(el_, EL_PROMPT, &KOVHostTerminalInput::Prompt);
  el_set(el_, EL_HIST, history, history_);
  el_set(el_, EL_GETCFN, &KOVHostTerminalInput::ReadCharacter);
}

KOVHostTerminalInput::~KOVHostTerminalInput() {
  // The editor goes first because it still refers to the history.
  el_end(el_);
  history_end(history_);
}

char* KOVHostTerminalInput::Prompt(editline* el) {
  void* self = nullptr;
  el_get(el, EL_CLIENTDATA, &self);
  return const_cast<char*>(static_cast<KOVHostTerminalInput*>(self)->prompt_.c_str());
}

int KOVHostTerminalInput::ReadCharacter(editline* el, wchar_t* out) {
  void* data = nullptr;
  el_get(el, EL_CLIENTDATA, &data);
  auto* self = static_cast<KOVHostTerminalInput*>(data);
  // A wait that gives no input is passed on as a read error, which makes el_gets return null and
  // Next end the input.
  if (!self->WaitForInput(STDIN_FILENO)) return -1;
  unsigned char byte = 0;
  int got = ReadByte(byte);
  if (got <= 0) return got;
  const int more = KOVUtf8SequenceLength(byte) - 1;  // -1: a byte that leads none
  if (more < 0) {
    *out = 0xFFFD;
    return 1;
  }
  // The mask keeps the lead byte's payload bits. For E2 82 AC, more is 2 and the mask 0x0F, so c
  // goes from 0x2 to 0x82 to 0x20AC.
  char32_t c = more == 0 ? byte : byte & (0x3F >> more);
  for (int i = 0; i < more; ++i) {
    got = ReadByte(byte);
    if (got <= 0) return got;
    if ((byte & 0xC0) != 0x80) {
      *out = 0xFFFD;
      return 1;
    }
    c = (c << 6) | (byte & 0x3F);
  }
  *out = static_cast<wchar_t>(c);
  return 1;
}

void KOVHostTerminalInput::OnWake() {
  // Back to the first column, then erase to the end of the line; flushed so that it takes effect
  // before the events are printed.
  std::fputs("\r\x1b[K", stdout);
  std::fflush(stdout);
  KOVHostLineInput::OnWake();
  el_set(el_, EL_REFRESH);
}

bool KOVHostTerminalInput::Next(std::string& line) {
  int count = 0;
  const char* got = el_gets(el_, &count);
  if (!got || count <= 0) {
    std::fputc('\n', stdout);  // Ctrl-D leaves the cursor after the prompt
    std::fflush(stdout);
    return false;
  }
  line.assign(got, static_cast<size_t>(count));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) {
    HistEvent event;
    history(history_, &event, H_ENTER, line.c_str());
  }
  return true;
}
