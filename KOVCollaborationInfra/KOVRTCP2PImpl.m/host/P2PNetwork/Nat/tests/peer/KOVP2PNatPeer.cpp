// kovp2p-nat-peer: one host's side of the NAT tests and benchmarks. It maps its TCP port on
// the router if asked, gathers ICE candidates, writes its offer (its certificate's
// fingerprint and its description) to a file, reads the other side's from another, connects
// (TCP to a mapped port when one side has one, ICE otherwise), runs TLS 1.3 checking the
// fingerprint it was told, and exchanges numbered messages and a large one both ways. With
// --bench it then measures round trips and a 16 MiB transfer. Events are JSON lines on stdout:
//   {"event":"mapping","what":"mapped|renewed|lost|failed|removed",...}
//   {"event":"offer"}  {"event":"connected","path":"ice-direct|relay|mapped|forwarded",
//   "family":"IPv4|IPv6","remote":"...","ms":N}  {"event":"exchanged","messages":N,"bytes":N}
//   {"event":"bench","rtt_us":N,"mib_s":X}  {"event":"done"}  {"event":"failed","why":"..."}
// Exit status 0 after "done" (or, with --map-only, after SIGTERM removed the mapping), 1
// after "failed". Every wait is bounded by --timeout-s.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../NatTls.h"
#include "KOVP2PGlibLoop.h"
#include "KOVP2PIceAgent.h"
#include "KOVP2PPortMapper.h"
#include "KOVP2PSecretFile.h"

namespace {

using Clock = std::chrono::steady_clock;
using Tls = asio::ssl::stream<KOVP2PStreamLayer>;
constexpr std::size_t kMaxFrame = (1 << 20) + 16;  // what a frame header may announce
constexpr int kRoundTrips = 200;
constexpr std::size_t kBenchBytes = 16 << 20;
constexpr std::size_t kBenchChunk = 64 << 10;

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void Emit(const std::string& event, const std::string& fields = "") {
  std::cout << "{\"event\":" << Json(event) << (fields.empty() ? "" : ",") << fields << "}"
            << std::endl;
}

std::string Pattern(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed) >> 3);
  return data;
}

std::string Frame(char kind, const std::string& payload) {
  const uint32_t size = static_cast<uint32_t>(payload.size() + 1);
  std::string frame = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                       static_cast<char>(size >> 8), static_cast<char>(size), kind};
  return frame + payload;
}

// A plain TCP socket as the byte-stream seam, for the mapped and forwarded paths.
class TcpStream : public KOVP2PByteStream {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  asio::any_io_executor Executor() override { return socket_.get_executor(); }
  void AsyncReadSome(asio::mutable_buffer buffer, Handler handler) override {
    socket_.async_read_some(buffer, std::move(handler));
  }
  void AsyncWriteSome(asio::const_buffer buffer, Handler handler) override {
    socket_.async_write_some(buffer, std::move(handler));
  }
  void Close() override {
    asio::error_code ignored;
    socket_.close(ignored);
  }
  std::string Remote() const override {
    asio::error_code e;
    auto endpoint = socket_.remote_endpoint(e);
    return e ? "?" : KOVP2PNatEndpoint{endpoint.address().to_string(), endpoint.port()}.ToString();
  }

 private:
  asio::ip::tcp::socket socket_;
};

struct Settings {
  bool controlling = false;
  std::string offerOut, offerIn;
  KOVP2PIceOptions ice;
  std::string listen;  // ADDR:PORT for the mapped path's listener
  KOVP2PPortMappingMode mapping = KOVP2PPortMappingMode::kOff;
  std::chrono::seconds lifetime{3600};
  std::string dial;  // a forwarded port to dial instead of anything else (the baseline)
  bool accept = false;  // the other end of it: accept on --listen
  int messages = 1000;
  std::size_t bulk = 1 << 20;
  bool bench = false;
  bool mapOnly = false;
  int timeoutS = 30;
};

class Peer {
 public:
  Peer(asio::io_context& io, Settings settings)
      : io_(io), s_(std::move(settings)), timer_(io), signals_(io, SIGTERM, SIGINT),
        acceptor_(io), mapper_([this](KOVP2PPortMapper::Event e, const KOVP2PPortMapping& m,
                                      const std::string& why) {
          asio::post(io_, [this, e, m, why] { OnMapping(e, m, why); });
        }) {}

  int Run() {
    identity_ = nattls::MakeIdentity(s_.controlling ? "controlling" : "controlled");
    timer_.expires_after(std::chrono::seconds(s_.timeoutS));
    timer_.async_wait([this](const asio::error_code& e) {
      if (!e) Fail("timed out after " + std::to_string(s_.timeoutS) + " s");
    });
    signals_.async_wait([this](const asio::error_code& e, int) {
      if (e) return;
      mapper_.Stop();  // removes the mapping before we go
      Emit("stopped");
      Finish(0);
    });
    if (!s_.listen.empty() && !Listen()) return 1;
    if (s_.mapOnly) {
      timer_.cancel();  // runs until SIGTERM
    } else if (mapping_wanted_) {
      mapping_timer_ = std::make_unique<asio::steady_timer>(io_, std::chrono::seconds(5));
      mapping_timer_->async_wait([this](const asio::error_code& e) {
        if (!e) Gather();  // no answer in time: go on without a mapping
      });
    } else {
      Gather();
    }
    io_.run();
    return status_;
  }

 private:
  bool Listen() {
    KOVP2PNatEndpoint at;
    if (!KOVP2PParseEndpoint(s_.listen, at)) return Fail("--listen: not ADDR:PORT"), false;
    asio::error_code e;
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address(at.address, e), at.port);
    if (!e) acceptor_.open(endpoint.protocol(), e);
    if (!e) acceptor_.set_option(asio::socket_base::reuse_address(true), e);
    if (!e) acceptor_.bind(endpoint, e);
    if (!e) acceptor_.listen(8, e);
    if (e) return Fail("cannot listen on " + s_.listen + ": " + e.message()), false;
    const uint16_t port = acceptor_.local_endpoint().port();
    Emit("listening", "\"port\":" + std::to_string(port));
    mapping_wanted_ = mapper_.Start({s_.mapping, at.address, port, s_.lifetime});
    return true;
  }

  void OnMapping(KOVP2PPortMapper::Event event, const KOVP2PPortMapping& m, const std::string& why) {
    static const char* kNames[] = {"mapped", "renewed", "lost", "failed", "removed"};
    Emit("mapping", "\"what\":" + Json(kNames[static_cast<int>(event)]) +
                        ",\"address\":" + Json(m.publicAddress) +
                        ",\"port\":" + std::to_string(m.publicPort) + ",\"via\":" + Json(m.via) +
                        ",\"lifetime\":" + std::to_string(m.lifetime.count()) +
                        ",\"why\":" + Json(why));
    if (event == KOVP2PPortMapper::Event::kMapped) {
      s_.ice.mapped = {{m.publicAddress, m.publicPort}};
    }
    if ((event == KOVP2PPortMapper::Event::kMapped || event == KOVP2PPortMapper::Event::kFailed) &&
        mapping_timer_ && !s_.mapOnly) {
      mapping_timer_->cancel();
      mapping_timer_.reset();
      Gather();
    }
  }

  void Gather() {
    if (gathering_) return;
    gathering_ = true;
    agent_ = std::make_unique<KOVP2PIceAgent>(loop_, io_.get_executor(), s_.ice);
    agent_->Gather([this](const asio::error_code& e, const KOVP2PIceDescription& local) {
      if (e) return Fail("gathering failed: " + e.message());
      local_ = local;
      if (!WriteOffer()) return;
      Emit("offer", "\"candidates\":" + std::to_string(local.candidates.size()));
      WaitForOffer();
    });
  }

  bool WriteOffer() {
    const std::string temporary = s_.offerOut + ".part";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << "fp " << identity_.fingerprint << "\n" << local_.Format();
      if (!out) return Fail("cannot write " + temporary), false;
    }
    if (std::rename(temporary.c_str(), s_.offerOut.c_str()) != 0) {
      return Fail("cannot rename the offer into place"), false;
    }
    return true;
  }

  // Polls for the other side's offer (the files are the test's stand-in for the DHT).
  void WaitForOffer() {
    std::ifstream in(s_.offerIn, std::ios::binary);
    if (!in) {
      poll_ = std::make_unique<asio::steady_timer>(io_, std::chrono::milliseconds(20));
      poll_->async_wait([this](const asio::error_code& e) {
        if (!e) WaitForOffer();
      });
      return;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 8192) return Fail("the other side's offer is too long");
    const auto newline = text.find('\n');
    if (text.compare(0, 3, "fp ") != 0 || newline == std::string::npos || newline != 67) {
      return Fail("the other side's offer has no fingerprint line");
    }
    remote_fp_ = text.substr(3, 64);
    std::string why;
    if (!KOVP2PIceDescription::Parse(text.substr(newline + 1), remote_, why)) {
      return Fail("the other side's offer: " + why);
    }
    started_ = Clock::now();
    ConnectSomehow();
  }

  // One way, chosen the same on both sides: a forwarded port when the test says so, else a
  // mapped port when either side has one (the side without it, or the controlling side when
  // both have one, dials), else ICE. Racing them is the core's business, not this program's.
  void ConnectSomehow() {
    if (!s_.dial.empty()) {
      KOVP2PNatEndpoint forwarded;
      if (!KOVP2PParseEndpoint(s_.dial, forwarded)) return Fail("--dial: not ADDR:PORT");
      return Dial(forwarded, "forwarded");
    }
    if (s_.accept) return Accept("forwarded");
    const bool dial = !remote_.mapped.empty() && (local_.mapped.empty() || s_.controlling);
    if (dial) return Dial(remote_.mapped.front(), "mapped");
    if (!local_.mapped.empty()) return Accept("mapped");
    agent_->Connect(remote_, [this](const asio::error_code& e, const std::string& why,
                                    std::unique_ptr<KOVP2PIceStream> stream) {
      if (e) return Fail(why.empty() ? e.message() : why);
      path_ = stream->Path();
      family_ = stream->Family();
      Secure(std::move(stream), s_.controlling);
    });
  }

  void Dial(const KOVP2PNatEndpoint& to, const std::string& path) {
    auto socket = std::make_shared<asio::ip::tcp::socket>(io_);
    asio::error_code e;
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address(to.address, e), to.port);
    if (e) return Fail("not an address: " + to.address);
    socket->async_connect(endpoint, [this, socket, path, endpoint](const asio::error_code& e) {
      if (e) return Fail("cannot connect to the " + path + " port: " + e.message());
      path_ = path;
      family_ = endpoint.address().is_v6() ? "IPv6" : "IPv4";
      Secure(std::make_unique<TcpStream>(std::move(*socket)), true);
    });
  }

  void Accept(const std::string& path) {
    acceptor_.async_accept([this, path](const asio::error_code& e, asio::ip::tcp::socket socket) {
      if (e) return Fail("accept: " + e.message());
      path_ = path;
      family_ = socket.remote_endpoint().address().is_v6() ? "IPv6" : "IPv4";
      Secure(std::make_unique<TcpStream>(std::move(socket)), false);
    });
  }

  void Secure(std::unique_ptr<KOVP2PByteStream> stream, bool client) {
    client_ = client;
    remote_text_ = stream->Remote();
    context_ = nattls::MakeContext(identity_, remote_fp_);
    tls_ = std::make_unique<Tls>(KOVP2PStreamLayer(std::move(stream)), *context_);
    tls_->async_handshake(client ? asio::ssl::stream_base::client : asio::ssl::stream_base::server,
                          [this](const asio::error_code& e) {
                            if (e) return Fail("TLS: " + e.message());
                            const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(
                                                Clock::now() - started_).count() / 1000.0;
                            Emit("connected", "\"path\":" + Json(path_) + ",\"family\":" +
                                                  Json(family_) + ",\"remote\":" +
                                                  Json(remote_text_) + ",\"ms\":" +
                                                  std::to_string(ms) + ",\"tls\":" +
                                                  Json(SSL_get_version(tls_->native_handle())));
                            Exchange();
                          });
  }

  // --- Frames: a 4-byte big-endian length (kind byte included), a kind, a payload.

  void ReadFrame(std::function<void(char kind, const std::string& payload)> then) {
    asio::async_read(*tls_, asio::buffer(header_), [this, then](const asio::error_code& e, std::size_t) {
      if (e) return Fail("reading: " + e.message());
      const uint32_t size = (uint32_t(uint8_t(header_[0])) << 24) | (uint32_t(uint8_t(header_[1])) << 16) |
                            (uint32_t(uint8_t(header_[2])) << 8) | uint32_t(uint8_t(header_[3]));
      if (size == 0 || size > kMaxFrame) return Fail("a frame of " + std::to_string(size) + " bytes");
      payload_.resize(size);
      asio::async_read(*tls_, asio::buffer(payload_), [this, then](const asio::error_code& e, std::size_t) {
        if (e) return Fail("reading: " + e.message());
        then(payload_[0], payload_.substr(1));
      });
    });
  }

  void Write(std::string bytes, std::function<void()> then) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    asio::async_write(*tls_, asio::buffer(*data), [this, data, then](const asio::error_code& e, std::size_t) {
      if (e) return Fail("writing: " + e.message());
      then();
    });
  }

  void Exchange() {
    std::string out;
    for (int i = 0; i < s_.messages; ++i) out += Frame('m', "message " + std::to_string(i));
    out += Frame('b', Pattern(s_.bulk, s_.controlling ? 1 : 2));
    out += Frame('e', "");
    Write(std::move(out), [this] {
      wrote_ = true;
      Exchanged();
    });
    ReadExchange();
  }

  void ReadExchange() {
    ReadFrame([this](char kind, const std::string& payload) {
      if (received_ < s_.messages) {
        if (kind != 'm' || payload != "message " + std::to_string(received_)) {
          return Fail("message " + std::to_string(received_) + " out of order or damaged");
        }
        ++received_;
        return ReadExchange();
      }
      if (!got_bulk_) {
        if (kind != 'b' || payload != Pattern(s_.bulk, s_.controlling ? 2 : 1)) {
          return Fail("the large message is missing or damaged");
        }
        got_bulk_ = true;
        return ReadExchange();
      }
      if (kind != 'e') return Fail("no end after the large message");
      read_all_ = true;
      Exchanged();
    });
  }

  void Exchanged() {
    if (!wrote_ || !read_all_) return;
    Emit("exchanged", "\"messages\":" + std::to_string(received_) +
                          ",\"bytes\":" + std::to_string(s_.bulk));
    if (!s_.bench) return Goodbye();
    if (client_) {
      Ping(0);
    } else {
      Serve();
    }
  }

  // --- The benchmark: the TLS client measures, the server echoes and counts.

  void Ping(int done) {
    if (done == kRoundTrips) return Bulk();
    const auto sent = Clock::now();
    Write(Frame('p', std::string(64, 'p')), [this, done, sent] {
      ReadFrame([this, done, sent](char kind, const std::string&) {
        if (kind != 'q') return Fail("no echo");
        rtts_.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count());
        Ping(done + 1);
      });
    });
  }

  void Bulk() {
    const auto start = Clock::now();
    std::string out;
    const std::string chunk = Frame('b', Pattern(kBenchChunk, 3));
    for (std::size_t sent = 0; sent < kBenchBytes; sent += kBenchChunk) out += chunk;
    out += Frame('f', "");
    Write(std::move(out), [this, start] {
      ReadFrame([this, start](char kind, const std::string&) {
        if (kind != 'q') return Fail("no receipt of the bulk transfer");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::sort(rtts_.begin(), rtts_.end());
        char mib[32];
        std::snprintf(mib, sizeof mib, "%.2f", kBenchBytes / 1048576.0 / seconds);
        Emit("bench", "\"path\":" + Json(path_) + ",\"rtt_us\":" + std::to_string(rtts_[rtts_.size() / 2]) +
                          ",\"mib_s\":" + mib);
        Write(Frame('x', ""), [this] {
          ReadFrame([this](char kind, const std::string&) {
            if (kind != 'x') return Fail("no finish");
            Goodbye();
          });
        });
      });
    });
  }

  void Serve() {
    ReadFrame([this](char kind, const std::string& payload) {
      switch (kind) {
        case 'p':
          return Write(Frame('q', payload), [this] { Serve(); });
        case 'b':
          bench_received_ += payload.size();
          return Serve();
        case 'f':
          if (bench_received_ != kBenchBytes) return Fail("the bulk transfer came short");
          return Write(Frame('q', ""), [this] { Serve(); });
        case 'x':
          return Write(Frame('x', ""), [this] { Goodbye(); });
        default:
          return Fail("an unknown frame in the benchmark");
      }
    });
  }

  // The TLS goodbye ends the conversation (an ICE stream has no close of its own).
  void Goodbye() {
    tls_->async_shutdown([this](const asio::error_code&) {
      Emit("done");
      Finish(0);
    });
  }

  void Fail(const std::string& why) {
    if (finished_) return;
    Emit("failed", "\"why\":" + Json(why));
    Finish(1);
  }

  void Finish(int status) {
    if (finished_) return;
    finished_ = true;
    status_ = status;
    timer_.cancel();
    signals_.cancel();
    if (poll_) poll_->cancel();
    if (mapping_timer_) mapping_timer_->cancel();
    if (tls_) tls_->next_layer().stream().Close();
    agent_.reset();
    acceptor_.close();
    mapper_.Stop();
    // Handlers still queued run with their cancellations, then run() returns.
    asio::post(io_, [this] { tls_.reset(); });
  }

  asio::io_context& io_;
  Settings s_;
  asio::steady_timer timer_;
  asio::signal_set signals_;
  asio::ip::tcp::acceptor acceptor_;
  KOVP2PGlibLoop loop_;
  KOVP2PPortMapper mapper_;
  std::unique_ptr<asio::steady_timer> mapping_timer_, poll_;
  std::unique_ptr<KOVP2PIceAgent> agent_;
  nattls::Identity identity_;
  std::shared_ptr<asio::ssl::context> context_;
  std::unique_ptr<Tls> tls_;
  KOVP2PIceDescription local_, remote_;
  std::string remote_fp_, path_, family_, remote_text_;
  Clock::time_point started_;
  bool mapping_wanted_ = false, gathering_ = false, client_ = false;
  bool wrote_ = false, read_all_ = false, got_bulk_ = false, finished_ = false;
  int received_ = 0, status_ = 1;
  std::size_t bench_received_ = 0;
  std::vector<long long> rtts_;
  char header_[4] = {};
  std::string payload_;
};

int Usage(const std::string& why) {
  std::cerr << "kovp2p-nat-peer: " << why << "\n"
            << "usage: kovp2p-nat-peer --role controlling|controlled --offer-out PATH --offer-in PATH\n"
               "  [--stun HOST:PORT] [--turn turn:USER@HOST:PORT[?transport=tcp] --turn-secret-file PATH]\n"
               "  [--local ADDR]... [--listen ADDR:PORT [--port-mapping auto|natpmp|upnp|off]\n"
               "  [--mapping-lifetime S] [--map-only] [--accept]] [--dial ADDR:PORT] [--messages N] [--bulk BYTES]\n"
               "  [--bench] [--connect-timeout-ms N] [--timeout-s N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  std::string turn_url, secret_file;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--bench") {
      s.bench = true;
    } else if (a == "--map-only") {
      s.mapOnly = true;
    } else if (a == "--accept") {
      s.accept = true;
    } else if (!value(v)) {
      return Usage("unknown option or missing value: " + a);
    } else if (a == "--role") {
      if (v != "controlling" && v != "controlled") return Usage("--role: controlling or controlled");
      s.controlling = s.ice.controlling = v == "controlling";
    } else if (a == "--offer-out") {
      s.offerOut = v;
    } else if (a == "--offer-in") {
      s.offerIn = v;
    } else if (a == "--stun") {
      KOVP2PNatEndpoint stun;
      if (!KOVP2PParseEndpoint(v, stun)) return Usage("--stun: not HOST:PORT with a numeric host");
      s.ice.stun = stun;
    } else if (a == "--turn") {
      turn_url = v;
    } else if (a == "--turn-secret-file") {
      secret_file = v;
    } else if (a == "--local") {
      s.ice.localAddresses.push_back(v);
    } else if (a == "--listen") {
      s.listen = v;
    } else if (a == "--port-mapping") {
      if (!KOVP2PParsePortMappingMode(v, s.mapping)) return Usage("--port-mapping: auto, natpmp, upnp or off");
    } else if (a == "--mapping-lifetime") {
      s.lifetime = std::chrono::seconds(std::stoi(v));
    } else if (a == "--dial") {
      s.dial = v;
    } else if (a == "--messages") {
      s.messages = std::stoi(v);
    } else if (a == "--bulk") {
      s.bulk = std::min<std::size_t>(std::stoul(v), 1 << 20);
    } else if (a == "--connect-timeout-ms") {
      s.ice.connectTimeout = std::chrono::milliseconds(std::stoi(v));
    } else if (a == "--timeout-s") {
      s.timeoutS = std::stoi(v);
    } else {
      return Usage("unknown option: " + a);
    }
  }
  if (!turn_url.empty()) {
    KOVP2PTurnServer turn;
    if (!KOVP2PParseTurnUrl(turn_url, turn)) return Usage("--turn: not turn:USER@HOST:PORT[?transport=tcp]");
    std::string why;
    if (secret_file.empty()) return Usage("--turn needs --turn-secret-file");
    if (!KOVP2PReadSecretFile(secret_file, turn.secret, why)) return Usage(why);
    s.ice.turn.push_back(turn);
  }
  if (!s.mapOnly && (s.offerOut.empty() || s.offerIn.empty())) return Usage("--offer-out and --offer-in are needed");
  if ((s.mapOnly || s.accept) && s.listen.empty()) return Usage("--map-only and --accept need --listen");
  signal(SIGPIPE, SIG_IGN);
  asio::io_context io;
  Peer peer(io, std::move(s));
  return peer.Run();
}
