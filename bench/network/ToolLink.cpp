/*
 * Runs kovrtc-host as a child process and drives it with texts from a networked core in this
 * process, judging the result solely by what the child prints. The constructor must go in order:
 * log bob in, read his port from his output, let alice dial it, then pass one text through the
 * whole path. Each batch ends with a uniquely numbered text, and ReadUntil counts event lines
 * until that mark shows up. Unread output carries over between calls in output_.
 */
#include "network/ToolLink.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "KOVIP2PPeer.h"

#ifndef KOVRTC_HOST_PROGRAM
#error "KOVRTC_HOST_PROGRAM must name the built kovrtc-host"
#endif

namespace {
using Clock = std::chrono::steady_clock;
// Each wait counts its own deadline from this: the connection, every Send and every ReadUntil.
constexpr auto kDeadline = std::chrono::seconds(20);
// The trailing space keeps an event whose name merely starts like this from being counted.
const char kEventLine[] = "event InstantMessageReceived ";
const char kListening[] = "listening on 127.0.0.1:";

// How many times `what` occurs in [begin, end).
long long Occurrences(const char* begin, const char* end, const char* what) {
  const size_t length = std::strlen(what);
  long long count = 0;
  while (const void* at = memmem(begin, static_cast<size_t>(end - begin), what, length)) {
    ++count;
    // Continues past the whole match, so matches never overlap and the range shrinks each time.
    begin = static_cast<const char*>(at) + length;
  }
  return count;
}
}  // namespace

ToolLink::ToolLink(bool eventLog) {
  const std::string& dir = directory_.Path();
  std::vector<std::string> args = {"--user",        "bob",          "--listen", "127.0.0.1:0",
                                   "--no-discovery", "--keep-going", "--prefs",  dir + "/bob"};
  if (eventLog) args.insert(args.end(), {"--events", dir + "/bob.jsonl"});
  // No system bus: nothing started here may reach an avahi-daemon of the machine.
  bob_ = std::make_unique<FarEnd>(
      KOVRTC_HOST_PROGRAM, args,
      std::vector<std::string>{"HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config",
                               "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir + "/no-system-bus"});
  if (!bob_->Write("login\n")) throw std::runtime_error("kovrtc-host took no input");
  long long none = 0;
  if (!ReadUntil(kListening, none)) throw std::runtime_error("kovrtc-host did not start listening");
  // The mark ends at the colon, so after_ starts with the port's digits and atoi stops at the
  // first character that is not one.
  const std::string port = std::to_string(std::atoi(after_.c_str()));

  KOVP2PNetworkConfig config;
  config.userName = "alice";
  config.storageDirectory = dir + "/alice";
  config.listenHost = "127.0.0.1";
  config.listenPort = 0;
  config.peers = {"127.0.0.1:" + port};
  alice_ = std::make_unique<KOVP2PNetworkCore>(config);
  if (FAILED(alice_->LocalPeer()->Initialize())) throw std::runtime_error("alice cannot start");
  const auto deadline = Clock::now() + kDeadline;
  while (alice_->AgreedConnectionCount() == 0) {
    if (Clock::now() > deadline) throw std::runtime_error("alice never reached kovrtc-host");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    alice_->DeliverPending();
  }
  // A batch of 0 still sends its closing text, so exactly one event must come back.
  if (!SendAndWait(0)) throw std::runtime_error("kovrtc-host never showed alice's text");
}

ToolLink::~ToolLink() {
  alice_.reset();
  bob_.reset();  // its input closed: it logs out and ends
}

bool ToolLink::Send(const std::string& text) {
  // As the module sends a text: its UTF-8 form, zero-padded to four bytes a character.
  std::vector<unsigned char> payload(4 * text.size(), 0);
  std::memcpy(payload.data(), text.data(), text.size());
  const KOVUnicodeString bob("bob"), none;
  const auto deadline = Clock::now() + kDeadline;
  KOVIP2PPeer* peer = alice_->LocalPeer();
  while (FAILED(peer->SendToPeer(bob, '0', none, payload.data(),
                                 static_cast<int>(payload.size())))) {
    // Alice's queue is full: bob is that far behind.
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

bool ToolLink::SendAndWait(int count) {
  const std::string text(kTextLength, 'm');
  for (int i = 0; i < count; ++i) {
    if (!Send(text)) return false;
  }
  char mark[32];  // 16 characters, as the others
  // "end of " is 7 characters and the padded number 9, so batch 42 gives "end of 000000042"; the
  // modulo keeps the number within nine digits.
  std::snprintf(mark, sizeof mark, "end of %09d", static_cast<int>(++batches_ % 1000000000));
  long long events = 0;
  if (!Send(mark) || !ReadUntil(mark, events)) return false;
  alice_->DeliverPending();
  // The closing text raises an event too: 20000 messages must show 20001.
  return events == count + 1;
}

bool ToolLink::ReadUntil(const std::string& mark, long long& events) {
  const auto deadline = Clock::now() + kDeadline;
  while (true) {
    // Only whole lines are looked at; the rest waits for its end.
    const size_t end = output_.rfind('\n');
    if (end != std::string::npos) {
      const char* lines = output_.data();
      // Counted before the mark is looked for, so the chunk that holds the mark is included.
      events += Occurrences(lines, lines + end, kEventLine);
      const auto* at = static_cast<const char*>(memmem(lines, end, mark.data(), mark.size()));
      if (at) after_.assign(at + mark.size(), lines + end);  // the rest of its line, and more
      // Must follow the copy into after_, since `at` points into this buffer. Removing the lines
      // keeps them from being counted twice, while an unfinished last line stays for the next
      // read.
      output_.erase(0, end + 1);
      if (at) return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !bob_->ReadSome(output_, left)) return false;
  }
}
