// Two ICE agents of one process on loopback (host candidates on 127.0.0.1 only: nothing
// leaves the machine): the stream they hand over, TLS over it, its bounds and its close.
// Handlers run on the test's own io_context, which the test runs until what it waits for.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Transport/KOVP2PGlibLoop.h"
#include "Transport/KOVP2PIceAgent.h"
#include "NatTls.h"

namespace {

using namespace std::chrono_literals;

class KOVP2PIceStreamTest : public ::testing::Test {
 protected:
  // Runs the io_context until `done` or `timeout`; true when done.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      io_.run_one_for(10ms);
    }
    return true;
  }

  KOVP2PIceOptions Options(bool controlling) {
    KOVP2PIceOptions options;
    options.controlling = controlling;
    options.localAddresses = {"127.0.0.1"};
    options.connectTimeout = 5s;
    return options;
  }

  // Two agents gathered, introduced and connected: the streams, or a test failure.
  void Connect() {
    a_ = std::make_unique<KOVP2PIceAgent>(loop_, io_.get_executor(), Options(true));
    b_ = std::make_unique<KOVP2PIceAgent>(loop_, io_.get_executor(), Options(false));
    KOVP2PIceParameters da, db;
    int gathered = 0;
    a_->Gather([&](const asio::error_code& e, const KOVP2PIceParameters& d) {
      EXPECT_FALSE(e) << e.message();
      da = d;
      ++gathered;
    });
    b_->Gather([&](const asio::error_code& e, const KOVP2PIceParameters& d) {
      EXPECT_FALSE(e) << e.message();
      db = d;
      ++gathered;
    });
    ASSERT_TRUE(RunUntil([&] { return gathered == 2; }));
    ASSERT_FALSE(da.candidates.empty());
    auto take = [](std::unique_ptr<KOVP2PIceStream>& into) {
      return [&into](const asio::error_code& e, const std::string& w,
                     std::unique_ptr<KOVP2PIceStream> s) {
        EXPECT_FALSE(e) << w;
        into = std::move(s);
      };
    };
    a_->Connect(db, take(sa_));
    b_->Connect(da, take(sb_));
    ASSERT_TRUE(RunUntil([&] { return sa_ && sb_; }));
  }

  void TearDown() override {
    sa_.reset();
    sb_.reset();
    a_.reset();
    b_.reset();
    io_.run_for(50ms);  // the aborted handlers
    loop_.Stop();
  }

  asio::io_context io_;
  // Handlers come from the loop's thread: the io_context must not stop for lack of work.
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  KOVP2PGlibLoop loop_;
  std::unique_ptr<KOVP2PIceAgent> a_, b_;
  std::unique_ptr<KOVP2PIceStream> sa_, sb_;
};

std::string Pattern(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed) >> 3);
  return data;
}

TEST_F(KOVP2PIceStreamTest, TlsRunsOverTheStreamBothWaysInOrder) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(sa_->Path(), "ice-direct");
  EXPECT_EQ(sa_->Family(), "IPv4");
  EXPECT_EQ(sa_->Remote().rfind("127.0.0.1:", 0), 0u) << sa_->Remote();
  EXPECT_EQ(sa_->Executor(), asio::any_io_executor(io_.get_executor()));

  nattls::Identity ia = nattls::MakeIdentity("a"), ib = nattls::MakeIdentity("b");
  auto ca = nattls::MakeContext(ia, ib.fingerprint), cb = nattls::MakeContext(ib, ia.fingerprint);
  asio::ssl::stream<KOVP2PStreamLayer> ta(KOVP2PStreamLayer(std::move(sa_)), *ca);
  asio::ssl::stream<KOVP2PStreamLayer> tb(KOVP2PStreamLayer(std::move(sb_)), *cb);
  int handshakes = 0;
  ta.async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& e) {
    EXPECT_FALSE(e) << e.message();
    ++handshakes;
  });
  tb.async_handshake(asio::ssl::stream_base::server, [&](const asio::error_code& e) {
    EXPECT_FALSE(e) << e.message();
    ++handshakes;
  });
  ASSERT_TRUE(RunUntil([&] { return handshakes == 2; }));
  EXPECT_EQ(std::string(SSL_get_version(ta.native_handle())), "TLSv1.3");

  // 1,000 small numbered messages and 1 MiB, each way at once.
  std::string messages;
  for (int i = 0; i < 1000; ++i) {
    std::string m = "message " + std::to_string(i);
    messages += std::string(1, static_cast<char>(m.size())) + m;
  }
  const std::string out_a = messages + Pattern(1 << 20, 1), out_b = messages + Pattern(1 << 20, 2);
  std::string in_a(out_b.size(), '\0'), in_b(out_a.size(), '\0');
  int done = 0;
  auto count = [&](const asio::error_code& e, std::size_t) {
    EXPECT_FALSE(e) << e.message();
    ++done;
  };
  asio::async_write(ta, asio::buffer(out_a), count);
  asio::async_write(tb, asio::buffer(out_b), count);
  asio::async_read(ta, asio::buffer(in_a), count);
  asio::async_read(tb, asio::buffer(in_b), count);
  ASSERT_TRUE(RunUntil([&] { return done == 4; }, 30s));
  EXPECT_TRUE(in_a == out_b);
  EXPECT_TRUE(in_b == out_a);

  // The TLS goodbye is how a conversation ends: each side sees the other's.
  int goodbyes = 0;
  ta.async_shutdown([&](const asio::error_code&) { ++goodbyes; });
  tb.async_shutdown([&](const asio::error_code&) { ++goodbyes; });
  ASSERT_TRUE(RunUntil([&] { return goodbyes == 2; }));
  ta.next_layer().stream().Close();
  tb.next_layer().stream().Close();
}

// A reader that does not read stops the writer: the receiving stream holds at most its bound
// and pseudo-TCP's window closes on the sender. All of it arrives, in order, once read.
TEST_F(KOVP2PIceStreamTest, AReaderThatDoesNotReadStopsTheWriter) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::string out = Pattern(4 << 20, 7);
  std::size_t written = 0;
  bool write_done = false;
  std::function<void()> write_more = [&] {
    sa_->AsyncWriteSome(asio::buffer(out.data() + written, out.size() - written),
                        [&](const asio::error_code& e, std::size_t n) {
                          ASSERT_FALSE(e) << e.message();
                          written += n;
                          if (written < out.size()) {
                            write_more();
                          } else {
                            write_done = true;
                          }
                        });
  };
  write_more();
  io_.run_for(1500ms);
  // The bound, pseudo-TCP's buffers on both sides and one write chunk: far below 4 MiB.
  EXPECT_LT(written, std::size_t{1} << 20);
  EXPECT_GT(written, 0u);
  EXPECT_FALSE(write_done);

  std::string in;
  std::vector<char> buffer(20000);
  bool read_failed = false;
  std::function<void()> read_more = [&] {
    sb_->AsyncReadSome(asio::buffer(buffer), [&](const asio::error_code& e, std::size_t n) {
      if (e) {
        read_failed = true;
        return;
      }
      in.append(buffer.data(), n);
      if (in.size() < out.size()) read_more();
    });
  };
  read_more();
  ASSERT_TRUE(RunUntil([&] { return (write_done && in.size() == out.size()) || read_failed; }, 30s));
  EXPECT_FALSE(read_failed);
  EXPECT_TRUE(in == out);
}

TEST_F(KOVP2PIceStreamTest, CloseAbortsWhatIsUnderWayAndEveryLaterCall) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  char byte;
  std::vector<asio::error_code> results;
  bool inside = true;
  sa_->AsyncReadSome(asio::buffer(&byte, 1), [&](const asio::error_code& e, std::size_t n) {
    EXPECT_FALSE(inside) << "a handler ran inside the call that started it";
    EXPECT_EQ(n, 0u);
    results.push_back(e);
  });
  sa_->Close();
  sa_->Close();  // idempotent
  sa_->AsyncReadSome(asio::buffer(&byte, 1),
                     [&](const asio::error_code& e, std::size_t) { results.push_back(e); });
  sa_->AsyncWriteSome(asio::buffer("x", 1),
                      [&](const asio::error_code& e, std::size_t) { results.push_back(e); });
  inside = false;
  ASSERT_TRUE(RunUntil([&] { return results.size() == 3; }));
  for (const auto& e : results) EXPECT_EQ(e, asio::error::operation_aborted);
  // Empty buffers complete at once with nothing, as with a socket.
  std::size_t got = 99;
  sb_->AsyncReadSome(asio::mutable_buffer(), [&](const asio::error_code& e, std::size_t n) {
    EXPECT_FALSE(e);
    got = n;
  });
  ASSERT_TRUE(RunUntil([&] { return got == 0; }));
}

// Keepalives hold a quiet stream open for as long as both sides run; once one side is gone
// without a word (as a killed process is: nothing travels over UDP), the other fails within
// its silence limit.
TEST_F(KOVP2PIceStreamTest, AQuietStreamLivesAndOneWhosePeerFellSilentFails) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  char byte = 0;
  asio::error_code ended;
  bool over = false;
  sb_->AsyncReadSome(asio::buffer(&byte, 1), [&](const asio::error_code& e, std::size_t) {
    ended = e;
    over = true;
  });
  // Quiet for several silence limits: nothing ends.
  io_.run_for(3 * Options(false).silenceLimit);
  ASSERT_FALSE(over) << ended.message();
  // One side's agent released without closing anything on the wire: the other is left alone.
  sa_.reset();
  a_.reset();
  const auto gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunUntil([&] { return over; }, 5s));
  EXPECT_TRUE(ended == asio::error::connection_reset || ended == asio::error::eof)
      << ended.message();
  EXPECT_LT(std::chrono::steady_clock::now() - gone, Options(false).silenceLimit + 1s);
}

TEST_F(KOVP2PIceStreamTest, AFailedRunEndsWithinItsTimeAndAnAbandonedOneAborts) {
  KOVP2PIceOptions options = Options(true);
  options.connectTimeout = 1500ms;
  KOVP2PIceAgent agent(loop_, io_.get_executor(), options);
  bool gathered = false;
  agent.Gather([&](const asio::error_code& e, const KOVP2PIceParameters&) {
    EXPECT_FALSE(e);
    gathered = true;
  });
  ASSERT_TRUE(RunUntil([&] { return gathered; }));
  // A peer that never answers: its only candidate is a port where nothing listens.
  KOVP2PIceParameters silent;
  silent.ufrag = "abcd";
  silent.pwd = "0123456789abcdefghijkl";
  silent.candidates = {"candidate:1 1 UDP 2013266431 127.0.0.1 9 typ host"};
  std::string why;
  const auto start = std::chrono::steady_clock::now();
  bool failed = false;
  agent.Connect(silent, [&](const asio::error_code& e, const std::string& w,
                            std::unique_ptr<KOVP2PIceStream> s) {
    EXPECT_TRUE(e);
    EXPECT_EQ(s, nullptr);
    why = w;
    failed = true;
  });
  ASSERT_TRUE(RunUntil([&] { return failed; }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(why.rfind("no way through", 0), 0u) << why;

  // An agent destroyed while it gathers hands its handler operation_aborted, later.
  asio::error_code aborted;
  {
    KOVP2PIceAgent doomed(loop_, io_.get_executor(), Options(false));
    doomed.Gather([&](const asio::error_code& e, const KOVP2PIceParameters&) { aborted = e; });
  }
  ASSERT_TRUE(RunUntil([&] { return bool(aborted); }));
  EXPECT_EQ(aborted, asio::error::operation_aborted);
}

}  // namespace
