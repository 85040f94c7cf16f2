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
  size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
}
}  // namespace

KOVHostReport::KOVHostReport(std::ostream& out, std::ostream& err, KOVHostEventLog* log)
    : out_(out),
      err_(err),
      log_(log && log->IsOpen() ? log : nullptr),
      subscription_(KOVRTCEventMsgDispatcher::AddSubscriber([this](KOVRTCEventMessage* message) {
        if (message) Event(*message);
      })),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

KOVHostReport::~KOVHostReport() {
  KOVRTCEventMsgDispatcher::RemoveSubscriber(subscription_);
  Flush();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void KOVHostReport::SetLine(int line) {
  line_ = line;
  if (log_) log_->SetLine(line);
}

void KOVHostReport::Say(const std::string& text) { out_ << text << '\n'; }

void KOVHostReport::Event(const KOVRTCEventMessage& message) {
  out_ << KOVHostDescribeEvent(message) << '\n';
  Log("event", [&] { return KOVHostJsonEvent(message); });
}

void KOVHostReport::Result(const std::string& command, const std::string& operation, int position,
                           HRESULT hr) {
  out_ << KOVHostDescribeResult(operation, hr) << '\n';
  Log("result", [&] {
    nlohmann::ordered_json fields = {{"command", command}, {"operation", operation}};
    if (position > 0) fields["position"] = position;
    fields["result"] = static_cast<int32_t>(hr);
    if (const char* name = KOVHostResultName(hr)) fields["result_name"] = name;
    fields["failed"] = FAILED(hr);
    return fields;
  });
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
  if (received.kind == '0') {
    line += std::to_string(count) + " bytes, text " +
            KOVHostQuote(KOVStringOfUtf8(TextOf(received.bytes)));
  } else {
    line += "bytes " + KOVHostDescribeBytes(received.bytes.data(), count);
  }
  out_ << line << '\n';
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
    out_ << notice.text << '\n';
  }
  Log("network", [&] {
    nlohmann::ordered_json fields = {{"what", notice.what}};
    for (const auto& field : notice.fields) fields[field.first] = field.second;
    if (!fields.contains("text")) fields["text"] = notice.text;
    return fields;
  });
}

void KOVHostReport::ErrorTrace(const std::string& text) {
  ++errors_;
  if (log_) log_->Write("error", {{"source", "trace"}, {"text", text}});
  if (!KOVHostErrorCopyWanted(copyErrorTraces_) || (shownElsewhere_ && shownElsewhere_())) {
    return;
  }
  const std::string line = KOVHostErrorCopy(text);
  if (std::this_thread::get_id() == owner_ || wakeFd_ < 0) {
    out_.flush();
    err_ << line << std::endl;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(deferredMutex_);
    deferred_.push_back(line);
  }
  const uint64_t one = 1;
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void KOVHostReport::ShowDeferredErrors() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(deferredMutex_);
    lines.swap(deferred_);
    uint64_t count;
    if (wakeFd_ >= 0) (void)!::read(wakeFd_, &count, sizeof count);
  }
  if (lines.empty()) return;
  out_.flush();
  for (const std::string& line : lines) err_ << line << '\n';
  err_.flush();
}

void KOVHostReport::Notice(const std::string& text) {
  out_.flush();
  err_ << kProgram << KOVHostOneLine(text) << std::endl;
}

void KOVHostReport::HostError(const std::string& text) {
  ++errors_;
  if (log_) log_->Write("error", {{"source", "kovrtc-host"}, {"text", text}});
  Notice(text);
}

void KOVHostReport::Complain(const std::string& text) {
  out_.flush();
  err_ << kProgram;
  if (showLineNumbers_ && line_ > 0) err_ << "line " << line_ << ": ";
  err_ << KOVHostOneLine(text) << std::endl;
}

void KOVHostReport::CheckLog() {
  const std::string failure = log_->TakeFailure();
  if (!failure.empty()) {
    HostError("the event log " + log_->Path() + " cannot be written (" + failure +
              "); nothing more is logged");
  }
}

void KOVHostReport::Flush() {
  if (std::this_thread::get_id() == owner_) ShowDeferredErrors();
  out_.flush();
}
