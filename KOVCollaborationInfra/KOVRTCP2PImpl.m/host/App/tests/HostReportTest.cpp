// What the report prints and logs: events while it is subscribed, results with their failure
// line, rejected lines with their number, error traces, and an event log that stops working.
#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ErrorTraces.h"
#include "EventLog.h"
#include "EventTestSupport.h"
#include "HostReport.h"
#include "KOVRTCTrace.h"
#include "KOVRTCTraceTarget.h"
#include "tests/NetworkTestFiles.h"

namespace {
// Drives a KOVHostReport with events, results, rejected lines and error traces, then compares
// three outputs: the text for standard output, the text for standard error and the JSON lines of
// the event log. The two streams are string streams and the log is a file in a temporary
// directory, opened by SetUp before a report uses it. Records reads that file back while log_
// still has it open, so it depends on records being written out at once. Several tests close the
// report in an inner scope first, which ends its subscription.
class HostReportTest : public EventTest {
 protected:
  void SetUp() override {
    // The base class notes the live user and group counts here and its TearDown compares against
    // them, so this call must not be dropped.
    EventTest::SetUp();
    std::string error;
    ASSERT_TRUE(log_.Open(dir_ + "/events.jsonl", error)) << error;
  }
  std::vector<nlohmann::json> Records() {
    std::vector<nlohmann::json> records;
    std::ifstream in(dir_ + "/events.jsonl");
    std::string line;
    while (std::getline(in, line)) records.push_back(nlohmann::json::parse(line));
    return records;
  }
  kovnet_test::TempDir temporary_;
  const std::string dir_ = temporary_.path();
  KOVHostEventLog log_;
  std::ostringstream out_, err_;
};

TEST_F(HostReportTest, PrintsAndLogsEventsWhileSubscribedOnly) {
  // One message is dispatched three times; the test keeps its own reference until Release, after
  // the last dispatch.
  KOVRTCEventMessage* m = Message("BuddyListGroup", 9, {new KOVRTCParam(3)});
  {
    KOVHostReport report(out_, err_, &log_);
    report.SetLine(4);
    EXPECT_EQ(KOVRTCEventMsgDispatcher::Dispatch(m), S_OK);
    report.SetLine(0);
    EXPECT_EQ(KOVRTCEventMsgDispatcher::Dispatch(m), S_OK);
  }
  // The report is gone by now. Dispatching still succeeds with nobody listening, and the third
  // event must show up neither in out_ nor in the log.
  EXPECT_EQ(KOVRTCEventMsgDispatcher::Dispatch(m), S_OK);
  m->Release();
  const std::string line =
      "event BuddyListGroup session=9 (int 3 (not added: that identifier exists))\n";
  EXPECT_EQ(out_.str(), line + line);
  EXPECT_EQ(err_.str(), "");
  const std::vector<nlohmann::json> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["seq"], 1);
  EXPECT_EQ(records[1]["seq"], 2);
  // Equal times are allowed, since two events close together can read the same clock value; seq
  // gives the order.
  EXPECT_LE(records[0]["monotonic_ns"].get<long long>(),
            records[1]["monotonic_ns"].get<long long>());
  EXPECT_EQ(records[0]["type"], "event");
  EXPECT_EQ(records[0]["line"], 4);
  EXPECT_FALSE(records[1].contains("line")) << "outside a command line no line is named";
  EXPECT_EQ(records[0]["event"], "BuddyListGroup");
  EXPECT_EQ(records[0]["session"], 9);
  EXPECT_EQ(records[0]["params"],
            nlohmann::json::parse(
                R"([{"kind":"int","value":3,"meaning":"not added: that identifier exists"}])"));
}

TEST_F(HostReportTest, ResultsRejectionsAndNoticesGoWhereTheyBelong) {
  {
    KOVHostReport report(out_, err_, &log_);
    report.SetLine(2);
    report.Result("login", "Login", 2, S_OK);
    report.SetLine(3);
    report.Result("send", "SendMessage", 21, E_FAIL);
    // Position 0 stands for an operation that has no position, and the record then leaves the
    // field out.
    report.Result("peer-vanish", "RemoveRemotePeer(bob)", 0, E_FAIL);
    report.SetLine(5);
    report.Rejected("frob", "unknown command 'frob'");
    report.ShowLineNumbers(false);
    report.Rejected("", "cannot read the line: unterminated ' quote");
    report.Notice("stopped");
    EXPECT_EQ(report.ErrorCount(), 0) << "failed lines are not reported errors";
  }
  EXPECT_EQ(out_.str(),
            "Login -> 0x00000000 (S_OK)\nSendMessage -> 0x80004005 (E_FAIL)\n"
            "RemoveRemotePeer(bob) -> 0x80004005 (E_FAIL)\n");
  EXPECT_EQ(err_.str(),
            "kovrtc-host: line 3: SendMessage -> 0x80004005 (E_FAIL): failed\n"
            "kovrtc-host: line 3: RemoveRemotePeer(bob) -> 0x80004005 (E_FAIL): failed\n"
            "kovrtc-host: line 5: unknown command 'frob'\n"
            "kovrtc-host: cannot read the line: unterminated ' quote\n"
            "kovrtc-host: stopped\n");
  const std::vector<nlohmann::json> records = Records();
  // Three results and two rejections make five; the notice goes to standard error only and is not
  // logged.
  ASSERT_EQ(records.size(), 5u);
  // The time cannot be known beforehand, so it is copied from the record itself. Comparing the
  // whole object this way also catches a field too many or too few.
  EXPECT_EQ(records[0], nlohmann::json::parse(R"({"seq":1,"monotonic_ns":)" +
                                              records[0]["monotonic_ns"].dump() +
                                              R"(,"type":"result","line":2,"command":"login",
      "operation":"Login","position":2,"result":0,"result_name":"S_OK","failed":false})"));
  // The code is logged as a signed 32-bit number, so 0x80004005 appears as -2147467259.
  EXPECT_EQ(records[1]["result"], static_cast<int32_t>(E_FAIL));
  EXPECT_EQ(records[1]["failed"], true);
  EXPECT_FALSE(records[2].contains("position")) << "an operation of the core has none";
  EXPECT_EQ(records[3]["type"], "rejected");
  EXPECT_EQ(records[3]["command"], "frob");
  EXPECT_EQ(records[3]["message"], "unknown command 'frob'");
}

TEST_F(HostReportTest, ErrorTracesAreCopiedOneLineEachAndCounted) {
  // With traces already going to standard error, a copy would show each error twice, so there is
  // nothing to compare in that setting.
  if (KOVRTCTraceTarget::FromEnvironment().GetKind() == KOVRTCTraceTarget::Kind::Stderr) {
    GTEST_SKIP() << "KOVRTC_TRACE=stderr: the copy is left out by design";
  }
  KOVHostReport report(out_, err_, &log_);
  {
    // The sink refers to the report, so the report is declared outside this scope and outlives it.
    // Closing the scope ends the copying, which the trace after it checks.
    KOVHostErrorTraces traces([&report](const std::string& line) { report.ErrorTrace(line); });
    KOVRTCTrace::Trace(1, 1, "information is not copied");
    KOVRTCTrace::Trace(1, 3, "saving %s failed", "/x/\nfake\x1b[2J");
  }
  KOVRTCTrace::Trace(1, 3, "after the sink went: not seen");
  // Turns off only the printing; the next error is still logged and counted, which brings the
  // count to 2.
  report.CopyErrorTraces(false);
  report.ErrorTrace("counted and logged, not printed");
  // Control characters are printed as escapes, so a newline in a traced text cannot start what
  // looks like a line of its own, nor can an escape sequence reach the terminal. The log keeps the
  // original text, as JSON does its own escaping.
  EXPECT_EQ(err_.str(), "kovrtc-host: error: saving /x/\\x0afake\\x1b[2J failed\n");
  EXPECT_EQ(report.ErrorCount(), 2);
  const std::vector<nlohmann::json> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["type"], "error");
  EXPECT_EQ(records[0]["source"], "trace");
  EXPECT_EQ(records[0]["text"], "saving /x/\nfake\x1b[2J failed");
  EXPECT_EQ(records[1]["text"], "counted and logged, not printed");
}

TEST_F(HostReportTest, AnErrorTraceOfAnotherThreadIsShownByTheHostsThread) {
  if (KOVRTCTraceTarget::FromEnvironment().GetKind() == KOVRTCTraceTarget::Kind::Stderr) {
    GTEST_SKIP() << "KOVRTC_TRACE=stderr: the copy is left out by design";
  }
  KOVHostReport report(out_, err_, &log_);
  ASSERT_GE(report.WakeDescriptor(), 0);
  // The polls below use a timeout of 0: they ask for the state at this moment and never wait.
  pollfd wake = {report.WakeDescriptor(), POLLIN, 0};
  EXPECT_EQ(0, poll(&wake, 1, 0)) << "quiet while nothing waits";
  // A network thread's error: logged and counted at once, its line left for the host's
  // thread, which the descriptor wakes.
  std::thread([&] { report.ErrorTrace("connection 3 failed"); }).join();
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(report.ErrorCount(), 1);
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(1, poll(&wake, 1, 0));
  report.ShowDeferredErrors();
  EXPECT_EQ(err_.str(), "kovrtc-host: error: connection 3 failed\n");
  EXPECT_EQ(0, poll(&wake, 1, 0)) << "quiet again once shown";
  // The host's own thread shows its errors at once; what another thread left before goes
  // out at the latest with the report's last flush.
  report.ErrorTrace("saving failed");
  std::thread([&] { report.ErrorTrace("connection 4 failed"); }).join();
  EXPECT_EQ(err_.str(),
            "kovrtc-host: error: connection 3 failed\nkovrtc-host: error: saving failed\n");
  // "connection 4" was left by the other thread and comes out only now, after "saving failed",
  // which the host's own thread had printed at once.
  report.Flush();
  EXPECT_EQ(err_.str(),
            "kovrtc-host: error: connection 3 failed\nkovrtc-host: error: saving failed\n"
            "kovrtc-host: error: connection 4 failed\n");
}

TEST_F(HostReportTest, ALogThatCannotBeWrittenIsSaidOnceAndCounted) {
  KOVHostEventLog full;
  std::string error;
  // On Linux /dev/full opens normally but every write fails for lack of space, so the trouble
  // begins with the first record and not with Open.
  ASSERT_TRUE(full.Open("/dev/full", error)) << error;
  KOVHostReport report(out_, err_, &full);
  report.Result("login", "Login", 2, S_OK);
  report.Result("logout", "Logout", 4, S_OK);
  EXPECT_EQ(out_.str(), "Login -> 0x00000000 (S_OK)\nLogout -> 0x00000000 (S_OK)\n");
  EXPECT_EQ(err_.str(),
            "kovrtc-host: the event log /dev/full cannot be written (No space left on device); "
            "nothing more is logged\n");
  // The failed log counts as one error however many records are lost after it, and results are
  // still printed.
  EXPECT_EQ(report.ErrorCount(), 1);
}

TEST_F(HostReportTest, WhatASimulatedPeerReceivedIsShownAndLoggedWhole) {
  KOVHostPeerReceived text;
  text.peer = KOVUnicodeString("bob");
  text.sender = KOVUnicodeString("alice");
  text.kind = '0';
  // Three characters and nine zero bytes. The count covers all 12, while the text shown ends
  // before the zeros.
  text.bytes = {'h', 'i', '\n', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Copies the peer and sender too, so only the kind, type and bytes differ. Kind '0' is shown as
  // text, kind '1' as hex: 'P' appears as 50 and the closing zero byte is kept.
  KOVHostPeerReceived data = text;
  data.kind = '1';
  data.type = KOVUnicodeString("image/png");
  data.bytes = {0x89, 'P', 'N', 'G', 0};
  {
    KOVHostReport report(out_, err_, &log_);
    report.Received(text);
    report.Received(data);
  }
  EXPECT_EQ(out_.str(),
            "bob received kind '0' type \"\", 12 bytes, text \"hi\\n\"\n"
            "bob received kind '1' type \"image/png\", bytes 5 [89 50 4e 47 00]\n");
  const std::vector<nlohmann::json> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["peer"], "bob");
  EXPECT_EQ(records[0]["sender"], "alice");
  EXPECT_EQ(records[0]["kind"], "0");
  EXPECT_EQ(records[0]["count"], 12);
  EXPECT_EQ(records[0]["text"], "hi\n");
  EXPECT_EQ(records[1]["data_type"], "image/png");
  EXPECT_EQ(records[1]["hex"], "89504e4700");
  EXPECT_FALSE(records[1].contains("text"));
}
}  // namespace
