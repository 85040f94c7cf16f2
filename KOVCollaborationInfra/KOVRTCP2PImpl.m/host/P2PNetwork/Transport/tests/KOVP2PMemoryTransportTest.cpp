// The in-memory transport keeps the byte-stream contract that TLS relies on, and TLS runs
// over it as over TCP: no socket anywhere in this file.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "Transport/KOVP2PMemoryTransport.h"
#include "Transport/KOVP2PTls.h"
#include "tests/NetworkTestFiles.h"
#include "tests/TraceCapture.h"

namespace {
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Two executors, as two cores' network threads are, both run by the test's thread.
struct TwoSides {
  asio::io_context a, b;
  // Runs both until `done` holds or `timeout` passes; true when it held.
  bool RunUntil(const std::function<bool()>& done, milliseconds timeout = milliseconds(5000)) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      a.restart();
      b.restart();
      if (a.poll() + b.poll() == 0) std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
  }
};

// One completion of a read or write: not yet, or its error and count.
struct Outcome {
  bool done = false;
  asio::error_code error;
  size_t bytes = 0;
  KOVP2PByteStream::Handler Handler() {
    return [this](const asio::error_code& e, size_t n) {
      done = true;
      error = e;
      bytes = n;
    };
  }
};

TEST(KOVP2PMemoryStream, BytesArriveInOrderOnTheReadersExecutorAndNeverInsideTheCall) {
  TwoSides sides;
  auto ends = KOVP2PMemoryNetwork::Pair(sides.a.get_executor(), sides.b.get_executor(), "b", "a");
  EXPECT_EQ(ends.first->Remote(), "b");
  EXPECT_EQ(ends.second->Remote(), "a");

  // An empty read completes with 0 bytes, later: what TLS uses to defer its own handler.
  Outcome empty;
  ends.first->AsyncReadSome(asio::mutable_buffer(), empty.Handler());
  EXPECT_FALSE(empty.done);
  ASSERT_TRUE(sides.RunUntil([&] { return empty.done; }));
  EXPECT_FALSE(empty.error);
  EXPECT_EQ(empty.bytes, 0u);

  std::thread::id readOn;
  char got[4] = {};
  Outcome read;
  ends.second->AsyncReadSome(asio::buffer(got), [&](const asio::error_code& e, size_t n) {
    readOn = std::this_thread::get_id();
    read.Handler()(e, n);
  });
  const std::string text = "hello, world";
  Outcome write;
  ends.first->AsyncWriteSome(asio::buffer(text), write.Handler());
  EXPECT_FALSE(write.done || read.done);
  // Only side b's executor delivers b's read.
  sides.a.restart();
  sides.a.poll();
  EXPECT_TRUE(write.done);
  EXPECT_FALSE(read.done);
  ASSERT_TRUE(sides.RunUntil([&] { return read.done; }));
  EXPECT_EQ(readOn, std::this_thread::get_id());
  EXPECT_EQ(write.bytes, text.size());
  EXPECT_EQ(std::string(got, read.bytes), "hell");  // at most what the buffer holds
  std::string rest(32, '\0');
  Outcome more;
  ends.second->AsyncReadSome(asio::buffer(rest), more.Handler());
  ASSERT_TRUE(sides.RunUntil([&] { return more.done; }));
  EXPECT_EQ(rest.substr(0, more.bytes), "o, world");
}

TEST(KOVP2PMemoryStream, AWriterWhoseReaderStopsReadingStallsAtTheCapacity) {
  TwoSides sides;
  auto ends =
      KOVP2PMemoryNetwork::Pair(sides.a.get_executor(), sides.b.get_executor(), "b", "a", 10);
  const std::string text(25, 'x');
  Outcome first, second;
  ends.first->AsyncWriteSome(asio::buffer(text), first.Handler());
  ASSERT_TRUE(sides.RunUntil([&] { return first.done; }));
  EXPECT_EQ(first.bytes, 10u);
  ends.first->AsyncWriteSome(asio::buffer(text), second.Handler());
  sides.RunUntil([] { return false; }, milliseconds(50));  // nothing comes while nobody reads
  EXPECT_FALSE(second.done);
  char got[64];
  Outcome read;
  ends.second->AsyncReadSome(asio::buffer(got), read.Handler());
  ASSERT_TRUE(sides.RunUntil([&] { return read.done && second.done; }));
  EXPECT_EQ(read.bytes, 10u);
  EXPECT_EQ(second.bytes, 10u);
}

TEST(KOVP2PMemoryStream, CloseEndsBothWaysAndAbortsWhatIsUnderWay) {
  TwoSides sides;
  auto ends = KOVP2PMemoryNetwork::Pair(sides.a.get_executor(), sides.b.get_executor(), "b", "a");
  char mine[8];
  Outcome pending, written;
  ends.first->AsyncReadSome(asio::buffer(mine), pending.Handler());
  ends.first->AsyncWriteSome(asio::buffer(std::string("last")), written.Handler());
  ASSERT_TRUE(sides.RunUntil([&] { return written.done; }));
  ends.first->Close();
  ends.first->Close();  // idempotent
  ASSERT_TRUE(sides.RunUntil([&] { return pending.done; }));
  EXPECT_EQ(pending.error, asio::error::operation_aborted);

  // The other end reads what was written before, then the end of the stream.
  char theirs[8];
  Outcome last, end, refused;
  ends.second->AsyncReadSome(asio::buffer(theirs), last.Handler());
  ASSERT_TRUE(sides.RunUntil([&] { return last.done; }));
  EXPECT_EQ(std::string(theirs, last.bytes), "last");
  ends.second->AsyncReadSome(asio::buffer(theirs), end.Handler());
  ends.second->AsyncWriteSome(asio::buffer(std::string("late")), refused.Handler());
  ASSERT_TRUE(sides.RunUntil([&] { return end.done && refused.done; }));
  EXPECT_EQ(end.error, asio::error::eof);
  EXPECT_EQ(refused.error, asio::error::connection_reset);
}

TEST(KOVP2PMemoryNetwork, DialsReachListenersByPortUntilTheyClose) {
  TwoSides sides;
  kovnet_test::TraceCapture traces;
  auto network = KOVP2PMemoryNetwork::Make();
  auto listener = network->Listen(sides.b.get_executor(), {"127.0.0.1", 0});
  ASSERT_TRUE(listener);
  EXPECT_NE(listener->Port(), 0);
  EXPECT_FALSE(network->Listen(sides.b.get_executor(), {"127.0.0.1", listener->Port()}));
  EXPECT_TRUE(traces.Has(3, "cannot listen on 127.0.0.1:" + std::to_string(listener->Port()) +
                                ": Address already in use"));
  std::vector<std::unique_ptr<KOVP2PByteStream>> accepted;
  auto dialer = network->MakeDialer(sides.a.get_executor());
  // Opened before the listener starts: kept, as a backlog is.
  std::unique_ptr<KOVP2PByteStream> dialed;
  dialer->Dial({"anywhere", listener->Port()}, Clock::now(),
               [&](const asio::error_code& error, std::unique_ptr<KOVP2PByteStream> stream) {
                 EXPECT_FALSE(error);
                 dialed = std::move(stream);
               });
  listener->Start([&](std::unique_ptr<KOVP2PByteStream> stream) {
    accepted.push_back(std::move(stream));
  });
  ASSERT_TRUE(sides.RunUntil([&] { return dialed && accepted.size() == 1; }));
  EXPECT_EQ(network->StreamsOpened(), 1u);

  asio::error_code refused, aborted;
  listener->Close();
  dialer->Dial({"anywhere", listener->Port()}, Clock::now(),
               [&](const asio::error_code& error, std::unique_ptr<KOVP2PByteStream> stream) {
                 refused = error;
                 EXPECT_FALSE(stream);
               });
  ASSERT_TRUE(sides.RunUntil([&] { return !!refused; }));
  EXPECT_EQ(refused, asio::error::connection_refused);
  dialer->Dial({"anywhere", 9}, Clock::now(),
               [&](const asio::error_code& error, std::unique_ptr<KOVP2PByteStream>) {
                 aborted = error;
               });
  dialer->CancelAll();
  ASSERT_TRUE(sides.RunUntil([&] { return !!aborted; }));
  EXPECT_EQ(aborted, asio::error::operation_aborted);
}

// A cut network loses what was in its pipes and fails both ends at once, whatever they were
// doing; it still takes new streams.
TEST(KOVP2PMemoryNetwork, CuttingEndsEveryOpenStreamAtOnceAndNewOnesStillWork) {
  TwoSides sides;
  auto network = KOVP2PMemoryNetwork::Make();
  auto listener = network->Listen(sides.b.get_executor(), {"memory", 0});
  ASSERT_TRUE(listener);
  std::vector<std::unique_ptr<KOVP2PByteStream>> accepted;
  listener->Start([&](std::unique_ptr<KOVP2PByteStream> stream) {
    accepted.push_back(std::move(stream));
  });
  auto dialer = network->MakeDialer(sides.a.get_executor());
  std::vector<std::unique_ptr<KOVP2PByteStream>> dialed;
  auto dial = [&] {
    dialer->Dial({"memory", listener->Port()}, Clock::now(),
                 [&](const asio::error_code& error, std::unique_ptr<KOVP2PByteStream> stream) {
                   EXPECT_FALSE(error);
                   dialed.push_back(std::move(stream));
                 });
    const size_t before = accepted.size();
    return sides.RunUntil([&] { return dialed.size() == before + 1 && accepted.size() == before + 1; });
  };
  ASSERT_TRUE(dial());
  Outcome unread, waiting, late;
  dialed[0]->AsyncWriteSome(asio::buffer(std::string("lost")), unread.Handler());
  ASSERT_TRUE(sides.RunUntil([&] { return unread.done; }));
  char buffer[8];
  dialed[0]->AsyncReadSome(asio::buffer(buffer), waiting.Handler());
  network->CutAll();
  accepted[0]->AsyncReadSome(asio::buffer(buffer), late.Handler());
  ASSERT_TRUE(sides.RunUntil([&] { return waiting.done && late.done; }));
  EXPECT_EQ(waiting.error, asio::error::connection_reset);
  EXPECT_EQ(late.error, asio::error::connection_reset) << "what was written is lost";
  Outcome refused;
  dialed[0]->AsyncWriteSome(asio::buffer(std::string("after")), refused.Handler());
  ASSERT_TRUE(sides.RunUntil([&] { return refused.done; }));
  EXPECT_EQ(refused.error, asio::error::connection_reset);

  ASSERT_TRUE(dial());
  Outcome sent, received;
  dialed[1]->AsyncWriteSome(asio::buffer(std::string("new")), sent.Handler());
  accepted[1]->AsyncReadSome(asio::buffer(buffer), received.Handler());
  ASSERT_TRUE(sides.RunUntil([&] { return received.done; }));
  EXPECT_FALSE(received.error);
  EXPECT_EQ(std::string(buffer, received.bytes), "new");
}

// Each side's TLS context with an identity of its own, as the core sets it up, offering and
// accepting `applicationProtocol` when given.
struct TlsSide {
  explicit TlsSide(const std::string& name, const char* applicationProtocol = nullptr)
      : context(asio::ssl::context::tls) {
    EXPECT_EQ(S_OK, identity.LoadOrCreate(storage.path(), name));
    std::string key = identity.PrivateKeyPem();
    EXPECT_EQ(S_OK, KOVP2PSetUpTls(context, identity.CertificatePem(), key, applicationProtocol));
    EXPECT_TRUE(key.empty()) << "the key text is wiped once in the context";
  }
  kovnet_test::TempDir storage;
  KOVP2PIdentity identity;
  asio::ssl::context context;
};

// A TLS connection over an in-memory pair, `dialing` the client, `listening` the server,
// each direction holding `capacity` bytes, its handshake done on both ends.
struct TlsPair {
  TlsPair(TwoSides& sides, TlsSide& dialing, TlsSide& listening,
          size_t capacity = KOVP2PMemoryNetwork::kDefaultCapacity)
      : ends(KOVP2PMemoryNetwork::Pair(sides.a.get_executor(), sides.b.get_executor(), "b", "a",
                                       capacity)),
        client(KOVP2PStreamLayer(std::move(ends.first)), dialing.context),
        server(KOVP2PStreamLayer(std::move(ends.second)), listening.context) {
    asio::error_code clientError = asio::error::would_block,
                     serverError = asio::error::would_block;
    client.async_handshake(asio::ssl::stream_base::client,
                           [&](const asio::error_code& e) { clientError = e; });
    server.async_handshake(asio::ssl::stream_base::server,
                           [&](const asio::error_code& e) { serverError = e; });
    EXPECT_TRUE(sides.RunUntil([&] {
      return clientError != asio::error::would_block && serverError != asio::error::would_block;
    }));
    EXPECT_FALSE(clientError) << clientError.message();
    EXPECT_FALSE(serverError) << serverError.message();
    done = !clientError && !serverError;
  }
  std::pair<std::unique_ptr<KOVP2PByteStream>, std::unique_ptr<KOVP2PByteStream>> ends;
  KOVP2PTlsStream client;
  KOVP2PTlsStream server;
  bool done = false;
};

TEST(KOVP2PMemoryStream, MutualTlsRunsOverItAndProvesEachSidesIdentity) {
  TwoSides sides;
  TlsSide alice("alice"), bob("bob");
  TlsPair pair(sides, alice, bob);
  ASSERT_TRUE(pair.done);
  KOVP2PTlsStream& client = pair.client;
  KOVP2PTlsStream& server = pair.server;
  std::string fingerprint, name;
  const char* problem = nullptr;
  ASSERT_TRUE(KOVP2PTlsPeerIdentity(server, fingerprint, name, problem));
  EXPECT_EQ(fingerprint, alice.identity.Fingerprint());
  EXPECT_EQ(name, "alice");
  ASSERT_TRUE(KOVP2PTlsPeerIdentity(client, fingerprint, name, problem));
  EXPECT_EQ(fingerprint, bob.identity.Fingerprint());
  EXPECT_EQ(name, "bob");

  // A large message goes through in pieces, as TLS records over a pipe that holds 256 KiB.
  const std::string sent(1 << 20, 'm');
  bool wrote = false;
  asio::async_write(client, asio::buffer(sent),
                    [&](const asio::error_code& e, size_t) { wrote = !e; });
  std::string received(sent.size(), '\0');
  bool read = false;
  asio::async_read(server, asio::buffer(received),
                   [&](const asio::error_code& e, size_t) { read = !e; });
  ASSERT_TRUE(sides.RunUntil([&] { return wrote && read; }));
  EXPECT_EQ(received, sent);
}

// Both ends agree on the application protocol only when the dialing side offers it and the
// listening side speaks it; otherwise on none, and the handshake succeeds all the same (how
// a peer of protocol version 2 meets one of version 1).
TEST(KOVP2PMemoryStream, AnApplicationProtocolIsAgreedOnlyWhenBothEndsSpeakIt) {
  const struct {
    const char* dialing;
    const char* listening;
    const char* agreed;
  } cases[] = {
      {"kovp2p/2", "kovp2p/2", "kovp2p/2"},
      {"kovp2p/2", nullptr, ""},
      {nullptr, "kovp2p/2", ""},
      {"kovp2p/2", "kovp2p/3", ""},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dialing ? c.dialing : "none") + " to " +
                 (c.listening ? c.listening : "none"));
    TwoSides sides;
    TlsSide alice("alice", c.dialing), bob("bob", c.listening);
    TlsPair pair(sides, alice, bob);
    ASSERT_TRUE(pair.done);
    EXPECT_EQ(KOVP2PTlsApplicationProtocol(pair.client), c.agreed);
    EXPECT_EQ(KOVP2PTlsApplicationProtocol(pair.server), c.agreed);
  }
}

TEST(KOVP2PMemoryStream, ATlsSideMeetingPlainBytesFailsItsHandshake) {
  TwoSides sides;
  TlsSide bob("bob");
  auto ends = KOVP2PMemoryNetwork::Pair(sides.a.get_executor(), sides.b.get_executor(), "b", "a");
  KOVP2PTlsStream server(KOVP2PStreamLayer(std::move(ends.second)), bob.context);
  asio::error_code serverError = asio::error::would_block;
  server.async_handshake(asio::ssl::stream_base::server,
                         [&](const asio::error_code& e) { serverError = e; });
  const std::vector<uint8_t> plain = {1, 1, 0, 0, 0, 4, 'h', 'e', 'l', 'o'};
  Outcome written;
  ends.first->AsyncWriteSome(asio::buffer(plain), written.Handler());
  ASSERT_TRUE(sides.RunUntil([&] { return serverError != asio::error::would_block; }));
  EXPECT_TRUE(serverError);
}

// A side whose write stalls (its reader stopped) still reads what comes: a connection that
// cannot be written to is ended by its write timeout, not taken for silent.
TEST(KOVP2PMemoryStream, AStalledWriteDoesNotStallTheReadsOfItsSide) {
  TwoSides sides;
  TlsSide alice("alice"), bob("bob");
  TlsPair pair(sides, alice, bob, 64 * 1024);
  ASSERT_TRUE(pair.done);
  KOVP2PTlsStream& client = pair.client;
  KOVP2PTlsStream& server = pair.server;
  // The server writes more than the pipe holds; the client never reads.
  const std::string big(1 << 20, 'w');
  bool wrote = false;
  asio::async_write(server, asio::buffer(big),
                    [&](const asio::error_code&, size_t) { wrote = true; });
  sides.RunUntil([] { return false; }, milliseconds(200));
  ASSERT_FALSE(wrote);
  // The client writes to the server, which reads.
  std::string received(1000, '\0');
  bool read = false;
  asio::async_read(server, asio::buffer(received),
                   [&](const asio::error_code& e, size_t) { read = !e; });
  const std::string small(1000, 's');
  asio::async_write(client, asio::buffer(small), [&](const asio::error_code&, size_t) {});
  EXPECT_TRUE(sides.RunUntil([&] { return read; }, milliseconds(2000)));
  EXPECT_EQ(received, small);
  EXPECT_FALSE(wrote);
}

}  // namespace
