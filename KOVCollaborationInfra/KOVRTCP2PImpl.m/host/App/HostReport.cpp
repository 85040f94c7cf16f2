/*
 * Turns results, events and failures into lines of text and, with a log open, into records. Lines
 * for standard output gather in out_, and whatever writes to err_ flushes out_ first so that the
 * two streams keep their order. Events come in through the dispatcher subscription. Error traces
 * may come from other threads: those leave their line in deferred_ and signal wakeFd_, and the
 * owner's thread shows it later.
 */
#include "HostReport.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "ErrorTraces.h"
#include "EventJson.h"
#include "EventPrinter.h"
#include "HostText.h"

namespace {
const char kProgram[] = "kovrtc-host: ";

// The text a text message carries: the bytes before the sender's zero padding.
std::string TextOf(const std::vector<unsigned char>& bytes) {
  // Only zeros at the end are cut: 'h', 'i', 0, 0 gives "hi", a zero between other bytes stays,
  // and nothing but zeros gives an empty string.
  size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
}
}  // namespace

// A log that is not open is kept as null, so a test of log_ alone decides whether records are
// made.
KOVHostReport::KOVHostReport(std::ostream& out, std::ostream& err, KOVHostEventLog* log)
    : stream_(out),
      out_([this](std::string_view lines, std::string&) {
        // A failure of standard output is not ours to report: it is its reader's end.
        stream_.write(lines.data(), static_cast<std::streamsize>(lines.size()));
        stream_.flush();
        return true;
      }),
      err_(err),
      log_(log && log->IsOpen() ? log : nullptr),
      subscription_(KOVRTCEventMsgDispatcher::AddSubscriber([this](KOVRTCEventMessage* message) {
        if (message) Event(*message);
      })),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

KOVHostReport::~KOVHostReport() {
  // Unsubscribing comes first, so that no event reaches a report that is being taken down. The
  // descriptor is closed last because Flush may still read it in ShowDeferredErrors.
  KOVRTCEventMsgDispatcher::RemoveSubscriber(subscription_);
  Flush();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void KOVHostReport::SetLine(int line) {
  line_ = line;
  if (log_) log_->SetLine(line);
}

void KOVHostReport::Say(const std::string& text) { Print(text); }

void KOVHostReport::Event(const KOVRTCEventMessage& message) {
  eventLine_.clear();
  eventFields_.clear();
  // The line and the record's fields are made in one pass over the message; without a log a null
  // writer is passed and only the line is made.
  KOVHostJsonWriter fields(eventFields_);
  KOVHostFormatEvent(message, eventLine_, log_ ? &fields : nullptr);
  Print(eventLine_);
  if (log_) {
    log_->Write("event", eventFields_);
    CheckLog();
  }
}

void KOVHostReport::Result(const std::string& command, const std::string& operation, int position,
                           HRESULT hr) {
  Print(KOVHostDescribeResult(operation, hr));
  Log("result", [&] {
    nlohmann::ordered_json fields = {{"command", command}, {"operation", operation}};
    if (position > 0) fields["position"] = position;
    // The cast keeps the sign in the log: 0x80004005 is recorded as -2147467259, not as
    // 2147500037.
    fields["result"] = static_cast<int32_t>(hr);
    if (const char* name = KOVHostResultName(hr)) fields["result_name"] = name;
    fields["failed"] = FAILED(hr);
    return fields;
  });
  // The command is answered: what it printed goes out now.
  FlushOutput();
  if (FAILED(hr)) Complain(KOVHostDescribeResult(operation, hr) + ": failed");
}

void KOVHostReport::Rejected(const std::string& command, const std::string& message) {
  Log("rejected", [&] {
    return nlohmann::ordered_json{{"command", command}, {"message", message}};
  });
  Complain(message);
}

void KOVHostReport::Received(const KOVHostPeerReceived& received) {
  const std::string kind(1, received.kind);
  std::string line = std::string(received.peer.ConvertToChar()) + " received kind '" +
                     KOVHostOneLine(kind) + "' type " + KOVHostQuote(received.type) + ", ";
  const int count = static_cast<int>(received.bytes.size());
  // The count includes the padding, the text does not: 'h', 'i', 0, 0 is shown as 4 bytes with the
  // text "hi". Other kinds are described as bytes.
  if (received.kind == '0') {
    line += std::to_string(count) + " bytes, text " +
            KOVHostQuote(KOVStringOfUtf8(TextOf(received.bytes)));
  } else {
    line += "bytes " + KOVHostDescribeBytes(received.bytes.data(), count);
  }
  Print(line);
  Log("received", [&] {
    nlohmann::ordered_json fields = {
        {"peer", KOVHostJsonText(received.peer)},
        {"sender", KOVHostJsonText(received.sender)},
        {"kind", kind},
        {"data_type", KOVHostJsonText(received.type)},
        {"count", count},
        {"hex", KOVHex(received.bytes.data(), received.bytes.size())},
    };
    if (received.kind == '0') fields["text"] = TextOf(received.bytes);
    return fields;
  });
}

void KOVHostReport::Network(const KOVHostCoreNotice& notice) {
  if (!notice.shown) {
    // The event log only.
  } else if (notice.problem) {
    Notice(notice.text);
  } else {
    Print(notice.text);
  }
  Log("network", [&] {
    nlohmann::ordered_json fields = {{"what", notice.what}};
    for (const auto& field : notice.fields) fields[field.first] = field.second;
    // A "text" among the notice's own fields wins; the shown text only fills the gap, so the
    // record has the field either way.
    if (!fields.contains("text")) fields["text"] = notice.text;
    return fields;
  });
}

void KOVHostReport::ErrorTrace(const std::string& text) {
  ++errors_;
  // Counting and logging come before the choice whether to copy the line, so a trace that is not
  // shown still counts. CheckLog is not called here, because it may write to both streams and this
  // method may be on any thread.
  if (log_) {
    log_->Write("error", KOVHostJsonMembers({{"source", "trace"}, {"text", text}}));
    log_->Flush();
  }
  if (!KOVHostErrorCopyWanted(copyErrorTraces_) || (shownElsewhere_ && shownElsewhere_())) {
    return;
  }
  const std::string line = KOVHostErrorCopy(text);
  if (std::this_thread::get_id() == owner_ || wakeFd_ < 0) {
    out_.Flush();
    err_ << line << std::endl;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(deferredMutex_);
    deferred_.push_back(line);
  }
  // The line is queued before the signal, so whoever is woken by it finds the line there. An
  // eventfd adds up what is written: three traces before the owner looks become one wake-up with a
  // count of 3. Only a write cut short by a signal is repeated.
  const uint64_t one = 1;
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void KOVHostReport::ShowDeferredErrors() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(deferredMutex_);
    lines.swap(deferred_);
    // Reading sets the eventfd back to zero, and as it is non-blocking it returns at once when
    // nothing was signalled. It happens under the same lock as the swap: a line queued after the
    // swap is signalled after this read, so its wake-up is not lost.
    uint64_t count;
    if (wakeFd_ >= 0) (void)!::read(wakeFd_, &count, sizeof count);
  }
  // A thread that had queued its line but not yet signalled leads to a later wake-up with nothing
  // left to show.
  if (lines.empty()) return;
  // The lines are written after the lock is released, so a slow terminal does not hold up threads
  // that trace meanwhile.
  out_.Flush();
  for (const std::string& line : lines) err_ << line << '\n';
  err_.flush();
}

void KOVHostReport::Notice(const std::string& text) {
  out_.Flush();
  err_ << kProgram << KOVHostOneLine(text) << std::endl;
}

void KOVHostReport::HostError(const std::string& text) {
  ++errors_;
  if (log_) {
    log_->Write("error", KOVHostJsonMembers({{"source", "kovrtc-host"}, {"text", text}}));
    log_->Flush();
  }
  Notice(text);
}

void KOVHostReport::Complain(const std::string& text) {
  out_.Flush();
  err_ << kProgram;
  if (showLineNumbers_ && line_ > 0) err_ << "line " << line_ << ": ";
  err_ << KOVHostOneLine(text) << std::endl;
}

void KOVHostReport::CheckLog() {
  // HostError writes to the log directly and does not come back here, so a log that fails again
  // while the failure is reported starts no loop.
  const std::string failure = log_->TakeFailure();
  if (!failure.empty()) {
    HostError("the event log " + log_->Path() + " cannot be written (" + failure +
              "); nothing more is logged");
  }
}

void KOVHostReport::FlushOutput() {
  out_.Flush();
  if (!log_) return;
  // Records wait in batches, so a failure to write them may show only at this flush; hence the
  // check after it.
  log_->Flush();
  CheckLog();
}

void KOVHostReport::WriteThrough() {
  // What already waits goes out before the switch, so that lines written through afterwards follow
  // it.
  Flush();
  out_.WriteThrough();
  if (log_) log_->WriteThrough();
}

void KOVHostReport::Flush() {
  if (std::this_thread::get_id() == owner_) ShowDeferredErrors();
  FlushOutput();
}
