// Who may connect and under which name: connections that do not authenticate or misbehave
// are closed while the others go on; a pinned name is not taken over; strict mode; claims
// of discovery sources; two peers dialing each other at once end with one connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Identity/KOVP2PNetworkIdentity.h"
#include "Identity/KOVP2PNetworkKnownPeers.h"
#include "Identity/KOVP2PUserFiles.h"
#include "NetworkTestSupport.h"
#include "TraceCapture.h"

namespace {

using namespace kovnet_test;

// alice and bob, agreed, for tests where a third party comes and goes.
class Trust : public ::testing::Test {
 protected:
  void SetUp() override {
    alice = std::make_unique<NetPeer>("alice");
    Up(*alice);
    bob = std::make_unique<NetPeer>("bob",
                                    [&](KOVP2PNetworkConfig& c) { c.peers = {alice->Address()}; });
    Up(*bob);
    ASSERT_TRUE(WaitFor({alice.get(), bob.get()}, [&] {
      return alice->Count(kBirth, "bob") == 1 && bob->Count(kBirth, "alice") == 1;
    }));
  }
  // bob says something to alice, and it arrives as bob's.
  void ExpectBobStillTalks(const std::string& text) {
    const int before = alice->Count(kMessage, "bob");
    ASSERT_EQ(S_OK, bob->peer()->SendToPeer(U("alice"), '0', U(""),
                                            reinterpret_cast<const unsigned char*>(text.data()),
                                            static_cast<int>(text.size())));
    ASSERT_TRUE(WaitFor({alice.get(), bob.get()},
                        [&] { return alice->Count(kMessage, "bob") == before + 1; }));
    const Seen& last = alice->recorder->seen.back();
    EXPECT_EQ(last.name, "bob");
    EXPECT_EQ(std::string(last.bytes.begin(), last.bytes.end()), text);
    EXPECT_EQ(alice->Count(kDeath, "bob"), 0);
  }
  uint16_t AlicePort() const { return alice->core->BoundPort(); }

  std::unique_ptr<NetPeer> alice;
  std::unique_ptr<NetPeer> bob;
};

TEST_F(Trust, ConnectionsThatDoNotAuthenticateAreClosedAndNeverReachTheModule) {
  // Silence is ended by the time to agree, which alice keeps long (see QuickConfig): carol,
  // whom nobody else connects to, keeps a short one.
  NetPeer carol("carol", [](KOVP2PNetworkConfig& c) { c.handshakeTimeout = milliseconds(500); });
  Up(carol);
  struct Case {
    const char* what;
    std::function<bool(ScriptedPeer&)> act;  // true when alice closed the connection
    const char* traced;                      // what alice's error trace says
  } cases[] = {
      {"raw TCP garbage",
       [&](ScriptedPeer& p) {
         if (!p.ConnectTcp(AlicePort())) return false;
         p.SendRaw({'G', 'E', 'T', ' ', '/', '\r', '\n', '\r', '\n', 0, 1, 2, 255});
         return p.WaitClosed();
       },
       "TLS handshake failed"},
      {"raw TCP silence until the handshake deadline",
       [&](ScriptedPeer& p) { return p.ConnectTcp(carol.core->BoundPort()) && p.WaitClosed(); },
       "was not agreed in time"},
      {"TLS without a certificate",
       [&](ScriptedPeer& p) {
         // TLS 1.3 lets the client finish before the server has judged its (missing)
         // certificate; either way the connection ends without a frame.
         return !p.ConnectTls(AlicePort()) ||
                (p.KindsUntilClosed().empty() && p.WaitClosed(milliseconds(0)));
       },
       "TLS handshake failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceCapture traces;
    ScriptedPeer stranger;  // no identity
    EXPECT_TRUE(c.act(stranger));
    // The TLS layer may answer the stranger before alice's trace is written.
    EXPECT_TRUE(WaitFor({alice.get(), &carol}, [&] { return traces.Has(3, c.traced); }))
        << traces.All();
    ExpectBobStillTalks(std::string("after ") + c.what);
  }
  // Nothing of the strangers reached alice's or carol's subscribers.
  for (const Seen& s : alice->recorder->seen) EXPECT_TRUE(s.name == "alice" || s.name == "bob");
  for (const Seen& s : carol.recorder->seen) EXPECT_EQ(s.name, "carol");
}

TEST_F(Trust, AnAuthenticatedPeerSendingAMalformedFrameIsClosedAndDies) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* traced;
  } cases[] = {
      {"unknown kind", {1, 99, 0, 0, 0, 0}, "malformed frame: unknown frame kind"},
      {"short body", {1, 7, 0, 0, 0, 0}, "malformed frame: frame body too short"},
      {"over the size limit", {1, 3, 0x7F, 0xFF, 0xFF, 0xFF}, "frame larger than the limit"},
      {"a second hello", {}, "sent a hello frame out of place"},
  };
  TempDir malloryStorage;  // one identity for every case: the name stays hers
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceCapture traces;
    ScriptedPeer mallory("mallory", malloryStorage.path());
    mallory.SetCoreFingerprint(alice->core->Fingerprint());
    const int births = alice->Count(kBirth, "mallory");
    ASSERT_TRUE(mallory.ConnectTls(AlicePort()));
    ASSERT_TRUE(mallory.Introduce("mallory"));
    ASSERT_TRUE(
        WaitFor({alice.get()}, [&] { return alice->Count(kBirth, "mallory") == births + 1; }));
    if (c.bytes.empty()) {
      KOVP2PFrame hello;
      hello.kind = KOVP2PFrameKind::Hello;
      hello.protocolVersion = kKOVP2PProtocolVersion;
      hello.name = "mallory";
      mallory.Send(hello);
    } else {
      mallory.SendRaw(c.bytes);
    }
    EXPECT_TRUE(mallory.WaitClosed());
    ASSERT_TRUE(WaitFor({alice.get()}, [&] {
      return alice->Count(kDeath, "mallory") == alice->Count(kBirth, "mallory");
    }));
    EXPECT_TRUE(traces.Has(3, c.traced)) << traces.All();
    ExpectBobStillTalks(std::string("after ") + c.what);
  }
}

// A hello refused after TLS: an identity of its own that claims a name it may not have.
// Alice says goodbye (refused) and closes, traces why, tells her host a notice only where a
// pin was at stake, nobody is born under either name, and bob, connected all along, goes on.
TEST_F(Trust, HellosClaimingANameTheyMayNotHaveAreRefusedAndTheRealPeerGoesOn) {
  const std::string version = std::to_string(kKOVP2PProtocolVersion + 1);
  const struct {
    const char* what;
    const char* identity;  // the name its certificate holds (a key pair of its own)
    const char* hello;     // the name its hello claims
    uint16_t protocolVersion;
    std::string traced;
    bool pinNotice;  // a NameRefused notice naming bob's pin
  } cases[] = {
      {"a second identity claiming a pinned name", "bob", "bob", kKOVP2PProtocolVersion,
       "is not the one known for that name", true},
      {"a hello naming another than its certificate", "eve", "carol", kKOVP2PProtocolVersion,
       "its hello names \"carol\" but its certificate names \"eve\"", false},
      {"another protocol version", "gina", "gina", kKOVP2PProtocolVersion + 1,
       "refused: protocol version " + version, false},
      {"another identity using the local name", "alice", "alice", kKOVP2PProtocolVersion,
       "claims the local user's own name", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TraceCapture traces;
    const int identityBirths = alice->Count(kBirth, c.identity);
    const int helloBirths = alice->Count(kBirth, c.hello);
    ScriptedPeer peer(c.identity);
    ASSERT_NE(peer.Fingerprint(), bob->core->Fingerprint());
    ASSERT_TRUE(peer.ConnectTls(AlicePort()));
    KOVP2PFrame hello;
    hello.kind = KOVP2PFrameKind::Hello;
    hello.protocolVersion = c.protocolVersion;
    hello.name = c.hello;
    peer.Send(hello);
    EXPECT_EQ(peer.GoodbyeReason(), static_cast<int>(KOVP2PGoodbyeReason::Refused));
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_TRUE(traces.Has(3, c.traced)) << traces.All();
    // The refusal came before any agreement could: whatever alice queued is queued by now.
    DeliverOnce({alice.get()});
    EXPECT_EQ(traces.HasNoticeTrace(3), c.pinNotice) << traces.All();
    if (c.pinNotice) {
      ASSERT_EQ(alice->notices.size(), 1u);
      const KOVP2PNetworkNotice& notice = alice->notices[0];
      EXPECT_EQ(notice.kind, KOVP2PNetworkNotice::Kind::NameRefused);
      EXPECT_EQ(notice.name, c.hello);
      EXPECT_EQ(notice.fingerprint, peer.Fingerprint());
      EXPECT_EQ(notice.pinned, bob->core->Fingerprint());
    } else {
      EXPECT_TRUE(alice->notices.empty()) << alice->notices[0].name;
    }
    alice->notices.clear();
    EXPECT_EQ(alice->Count(kBirth, c.identity), identityBirths);
    EXPECT_EQ(alice->Count(kBirth, c.hello), helloBirths);
    ExpectBobStillTalks(std::string("after ") + c.what);
  }
}

// A name that a person cannot read, or could misread, is refused at hello, whatever the
// certificate says, before anything is pinned; names of any script with inner spaces are
// names like any other.
TEST_F(Trust, NamesNobodyCanReadAreRefusedAtHelloAndOthersAreAgreed) {
  const struct {
    const char* what;
    std::string name;
    const char* traced;  // null: agreed
  } cases[] = {
      {"a newline", "eve\nbob", "its hello names \"eve\\x0Abob\" (7 bytes), which holds a control"},
      {"a right-to-left override",
       "eve\xE2\x80\xAE"
       "gpj.exe",
       "(13 bytes), which holds an invisible format character: not a name a person can read"},
      {"only a space", " ", "\" \" (1 bytes), which starts with a blank"},
      {"a leading space", " bob", "which starts with a blank"},
      {"a trailing space", "bob ", "which ends with a blank"},
      {"257 bytes", std::string(257, 'e'), "(257 bytes), which is longer than 256 bytes"},
      {"256 bytes", std::string(256, 'e'), nullptr},
      {"inner spaces", "Ana Maria Lima", nullptr},
      {"Japanese with an inner space", "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E",
       nullptr},
      {"Arabic", "\xD9\x84\xD9\x8A\xD9\x84\xD9\x89 \xD8\xAD\xD8\xB3\xD9\x86", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TraceCapture traces;
    ScriptedPeer peer(c.name);
    peer.SetCoreFingerprint(alice->core->Fingerprint());
    ASSERT_TRUE(peer.ConnectTls(AlicePort()));
    const bool agreed = peer.Introduce(c.name);
    if (!c.traced) {
      EXPECT_TRUE(agreed);
      ASSERT_TRUE(WaitFor({alice.get()}, [&] { return alice->Count(kBirth, c.name) == 1; }));
      continue;
    }
    EXPECT_FALSE(agreed);
    EXPECT_EQ(peer.GoodbyeReason(), static_cast<int>(KOVP2PGoodbyeReason::Refused));
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_TRUE(traces.Has(3, c.traced)) << traces.All();
    DeliverOnce({alice.get()});
    EXPECT_EQ(alice->Count(kBirth, c.name), 0);
    EXPECT_EQ(alice->notices.size(), 0u) << "no pin, so no refusal of a pin";
  }
  KOVP2PKnownPeers pins;
  ASSERT_EQ(S_OK, pins.Load(alice->storage / KOVP2PUserFilesOf("alice").knownPeers));
  EXPECT_EQ(pins.Size(), 5u) << "bob and the four readable names";
  ExpectBobStillTalks("after strange names");
}

// The local user's own name follows the rule its peers hold it to: one they would refuse
// stops the start with a clear error, before any file is made for it.
TEST(KOVP2PNetworkTrust, ALocalNameNobodyCouldReadStopsTheStart) {
  const struct {
    std::string name;
    const char* traced;
  } cases[] = {
      {"", "name \"\" is empty"},
      {" alice", "name \" alice\" starts with a blank"},
      {"alice\n", "name \"alice\\x0A\" holds a control character"},
      {"al\xE2\x80\x8Bice", "\"al\\xE2\\x80\\x8Bice\" holds an invisible format character"},
      {std::string(257, 'a'), "is longer than 256 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.traced);
    TraceCapture traces;
    NetPeer alice(c.name);
    EXPECT_EQ(E_FAIL, alice.core->PrepareIdentity());
    EXPECT_EQ(E_FAIL, alice.peer()->Initialize());
    EXPECT_TRUE(traces.Has(3, "KOVP2PNetwork: cannot start: the local user's name \""))
        << traces.All();
    EXPECT_TRUE(traces.Has(3, c.traced)) << traces.All();
    EXPECT_FALSE(alice.core->IsUp());
    EXPECT_TRUE(Entries(alice.storage.path()).empty());
  }
}

TEST_F(Trust, ConnectionsWaitingForTheirHandshakeAreBoundedAndTheIdlestMakesRoom) {
  // Bounds of 2, in all or from one address (every connection here comes from 127.0.0.1):
  // the first connection has sent the beginning of a TLS record, the second nothing. A third
  // gets in, and the second goes for it, idle for less time than the first but silent.
  const std::function<void(KOVP2PNetworkConfig&)> bounds[] = {
      [](KOVP2PNetworkConfig& c) { c.maxUnagreedConnections = 2; },
      [](KOVP2PNetworkConfig& c) { c.maxUnagreedConnectionsPerSource = 2; },
  };
  for (const auto& bound : bounds) {
    TraceCapture traces;
    NetPeer carol("carol", [&](KOVP2PNetworkConfig& c) {
      bound(c);
      c.handshakeTimeout = milliseconds(20000);  // no silent one ends by itself meanwhile
    });
    Up(carol);
    ScriptedPeer first, second, third;
    ASSERT_TRUE(first.ConnectTcp(carol.core->BoundPort()));
    first.SendRaw({0x16, 0x03, 0x01});
    ASSERT_TRUE(second.ConnectTcp(carol.core->BoundPort()));
    ASSERT_TRUE(WaitFor({&carol}, [&] { return carol.core->OpenConnectionCount() == 2; }));
    ASSERT_TRUE(third.ConnectTcp(carol.core->BoundPort()));
    EXPECT_TRUE(second.WaitClosed());
    EXPECT_TRUE(WaitFor({&carol}, [&] { return carol.core->OpenConnectionCount() == 2; }));
    EXPECT_TRUE(traces.Has(3, "is closed for a new one: 2 connections wait for their handshake"))
        << traces.All();
    // A real peer gets in while the silent ones stay: the idlest makes room again.
    NetPeer dave("dave", [&](KOVP2PNetworkConfig& c) { c.peers = {carol.Address()}; });
    Up(dave);
    ASSERT_TRUE(WaitFor({&carol, &dave}, [&] { return carol.IsPresent("dave"); }));
    EXPECT_FALSE(first.WaitClosed(milliseconds(0))) << "it spoke, and a silent one went first";
  }
}

TEST_F(Trust, TrustingAnotherIdentityForAConnectedNameEndsThatConnection) {
  const auto toldBob = [&] {
    std::vector<std::string> reasons;
    for (const KOVP2PNetworkNotice& notice : bob->reports) {
      if (notice.kind == KOVP2PNetworkNotice::Kind::RefusedBy) reasons.push_back(notice.reason);
    }
    return reasons;
  };
  // The identity already connected, trusted: nothing changes. alice's message comes after
  // the trust on her network thread, so by its arrival the trust was acted on.
  ASSERT_EQ(S_OK, alice->core->Trust("bob", bob->core->Fingerprint()));
  const std::string text = "after the trust";
  ASSERT_EQ(S_OK, alice->peer()->SendToPeer(U("bob"), '0', U(""),
                                            reinterpret_cast<const unsigned char*>(text.data()),
                                            static_cast<int>(text.size())));
  ASSERT_TRUE(WaitFor({alice.get(), bob.get()}, [&] { return bob->Count(kMessage, "alice") == 1; }));
  ExpectBobStillTalks("still bob");
  EXPECT_TRUE(toldBob().empty());

  // Another identity trusted for the name: bob's connection ends, he is told why, and each
  // redial of his is refused the same way (two of them, then no birth came meanwhile).
  ASSERT_EQ(S_OK, alice->core->Trust("bob", std::string(64, 'b')));
  ASSERT_TRUE(WaitFor({alice.get(), bob.get()}, [&] {
    return alice->Count(kDeath, "bob") == 1 && toldBob().size() >= 2;
  })) << alice->Count(kDeath, "bob") << " deaths, told " << toldBob().size();
  for (const std::string& reason : toldBob()) {
    EXPECT_EQ(reason, "this identity is not the one alice knows for bob");
  }
  EXPECT_EQ(alice->Count(kBirth, "bob"), 1);
  EXPECT_EQ(alice->Count(kDeath, "bob"), 1);
}

TEST(KOVP2PNetworkTrust, AWelcomeTellsItsSendersStatusAsItIsNow) {
  // Who decides depends on the fingerprints: ten cores and ten scripted identities give a
  // scripted peer below every core and one above every core, but for once in 184,756 draws
  // each (searching identities for one core alone would fail once in 41).
  std::vector<std::unique_ptr<NetPeer>> cores;
  for (int i = 0; i < 10; ++i) {
    cores.push_back(std::make_unique<NetPeer>("carol" + std::to_string(i)));
    ASSERT_EQ(S_OK, cores.back()->core->PrepareIdentity());
  }
  TempDir storage;
  std::vector<std::unique_ptr<ScriptedPeer>> scripted;
  for (int i = 0; i < 10; ++i) {
    scripted.push_back(std::make_unique<ScriptedPeer>("frank" + std::to_string(i), storage.path()));
  }
  const auto byCore = [](const auto& a, const auto& b) {
    return a->core->Fingerprint() < b->core->Fingerprint();
  };
  const auto byScripted = [](const auto& a, const auto& b) {
    return a->Fingerprint() < b->Fingerprint();
  };
  const auto lowestCore = std::min_element(cores.begin(), cores.end(), byCore);
  const auto highestCore = std::max_element(cores.begin(), cores.end(), byCore);
  const auto lowestScripted = std::min_element(scripted.begin(), scripted.end(), byScripted);
  const auto highestScripted = std::max_element(scripted.begin(), scripted.end(), byScripted);
  struct Case {
    const char* what;
    NetPeer* core;
    long scripted;
  } cases[] = {
      {"the scripted peer decides: the welcome it offers", highestCore->get(),
       lowestScripted - scripted.begin()},
      {"the core decides: the welcome that answers it", lowestCore->get(),
       highestScripted - scripted.begin()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetPeer& carol = *c.core;
    ScriptedPeer& frank = *scripted[static_cast<size_t>(c.scripted)];
    const bool scriptedDecides = &frank == lowestScripted->get();
    ASSERT_EQ(scriptedDecides, frank.Fingerprint() < carol.core->Fingerprint())
        << "a draw of 1 in 184,756";
    const std::string name = "frank" + std::to_string(c.scripted);
    Up(carol);
    frank.SetCoreFingerprint(carol.core->Fingerprint());
    ASSERT_TRUE(frank.ConnectTls(carol.core->BoundPort()));
    // Its hello says status 0; by the time it welcomes the core it is 3, "later text".
    ASSERT_TRUE(frank.Introduce(name, 0, "", 3, "later text"));
    ASSERT_TRUE(WaitFor({&carol}, [&] { return carol.Count(kStatus, name) == 1; }));
    EXPECT_EQ(carol.About(name), (std::vector<std::string>{kBirth, kStatus}));
    int status = -1;
    KOVUnicodeString description;
    ASSERT_EQ(S_OK, carol.peer()->GetPeerStatus(U(name), status, description));
    EXPECT_EQ(status, 3);
    EXPECT_EQ(std::string(description.ConvertToChar()), "later text");
  }
}

// The deciding peer (the smaller fingerprint) offers its welcome once it accepts the other's
// hello, while the other may still refuse the decider's own hello. A birth is published only
// for a peer that both sides accepted: the decider never sees a peer born that refused it.
TEST(KOVP2PNetworkTrust, APeerThatRefusesTheDecidingPeerIsNeverBornThere) {
  using Kind = KOVP2PNetworkNotice::Kind;
  struct Case {
    const char* what;
    bool strict;        // the refusing side accepts only identities it listed (none)
    bool deciderDials;  // else the refusing side dials
    Kind refusal;
  } cases[] = {
      {"pinned to another identity, the decider dials", false, true, Kind::NameRefused},
      {"pinned to another identity, the refusing side dials", false, false, Kind::NameRefused},
      {"not listed in strict mode, the decider dials", true, true, Kind::NotListed},
      {"not listed in strict mode, the refusing side dials", true, false, Kind::NotListed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string names[2] = {"alice", "bob"};
    TempDir dirs[2];
    KOVP2PIdentity identities[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(S_OK, identities[i].LoadOrCreate(dirs[i].path(), names[i]));
    }
    const int d = identities[0].Fingerprint() < identities[1].Fingerprint() ? 0 : 1;
    const int r = 1 - d;
    if (!c.strict) {
      KOVP2PKnownPeers known;  // the refusing side met another identity under the decider's name
      ASSERT_EQ(S_OK, known.Load(dirs[r] / KOVP2PUserFilesOf(names[r]).knownPeers));
      ASSERT_EQ(known.Check(names[d], std::string(64, 'f'), false),
                KOVP2PKnownPeers::Verdict::Pinned);
    }
    NetPeer decider(names[d],
                    [&](KOVP2PNetworkConfig& config) { config.storageDirectory = dirs[d].path(); });
    NetPeer refusing(names[r], [&](KOVP2PNetworkConfig& config) {
      config.storageDirectory = dirs[r].path();
      config.strictKnownPeers = c.strict;
    });
    Up(decider);
    Up(refusing);
    ASSERT_LT(decider.core->Fingerprint(), refusing.core->Fingerprint());
    NetPeer& dialing = c.deciderDials ? decider : refusing;
    const NetPeer& dialed = c.deciderDials ? refusing : decider;
    dialing.core->DiscoverySink().OfferAddress({dialed.AddressValue(), "", "", "test"});
    // The address is dialed once. With the refusal noticed and both ends closed, whatever the
    // decider would publish about that connection is queued.
    ASSERT_TRUE(WaitFor({&decider, &refusing}, [&] {
      return !refusing.notices.empty() && decider.core->OpenConnectionCount() == 0 &&
             refusing.core->OpenConnectionCount() == 0;
    }));
    DeliverOnce({&decider, &refusing});
    EXPECT_EQ(refusing.notices[0].kind, c.refusal);
    EXPECT_EQ(refusing.notices[0].name, names[d]);
    EXPECT_EQ(decider.About(names[r]), std::vector<std::string>{});  // no birth, no death
    EXPECT_EQ(refusing.About(names[d]), std::vector<std::string>{});
    EXPECT_FALSE(decider.IsPresent(names[r]));
  }
}

TEST(KOVP2PNetworkTrust, StrictModeAcceptsOnlyIdentitiesListedBeforehand) {
  NetPeer alice("alice", [](KOVP2PNetworkConfig& c) { c.strictKnownPeers = true; });
  NetPeer carol("carol");
  ASSERT_EQ(S_OK, carol.core->PrepareIdentity());
  {
    KOVP2PKnownPeers listed;  // what alice's user wrote down before: carol only
    const std::string path = alice.storage / KOVP2PUserFilesOf("alice").knownPeers;
    ASSERT_EQ(S_OK, listed.Load(path));
    ASSERT_EQ(listed.Check("carol", carol.core->Fingerprint(), false),
              KOVP2PKnownPeers::Verdict::Pinned);
  }
  Up(alice);
  Up(carol);
  NetPeer bob("bob", [&](KOVP2PNetworkConfig& c) { c.peers = {alice.Address()}; });
  Up(bob);
  carol.core->DiscoverySink().OfferAddress({alice.AddressValue(), "", "", "test"});
  ASSERT_TRUE(WaitFor({&alice, &bob, &carol},
                      [&] { return alice.Count(kBirth, "carol") == 1 && !alice.notices.empty(); }));
  EXPECT_EQ(alice.notices[0].kind, KOVP2PNetworkNotice::Kind::NotListed);
  EXPECT_EQ(alice.notices[0].name, "bob");
  EXPECT_EQ(alice.Count(kBirth, "bob"), 0);
  EXPECT_FALSE(alice.IsPresent("bob"));
}

TEST(KOVP2PNetworkTrust, DiscoveryClaimsThatTheConnectionDoesNotProveAreIgnored) {
  NetPeer alice("alice");
  Up(alice);
  NetPeer bob("bob");
  Up(bob);
  struct Case {
    const char* what;
    std::string name;
    std::string fingerprint;
  } wrong[] = {
      {"another name", "carol", ""},
      {"another fingerprint", "bob", std::string(64, '0')},
  };
  for (const Case& c : wrong) {
    SCOPED_TRACE(c.what);
    TraceCapture traces;
    alice.notices.clear();
    alice.core->DiscoverySink().OfferAddress({bob.AddressValue(), c.name, c.fingerprint, "dns-sd"});
    ASSERT_TRUE(WaitFor({&alice, &bob}, [&] {
      return !alice.notices.empty() && alice.core->OpenConnectionCount() == 0;
    }));
    EXPECT_EQ(alice.notices[0].kind, KOVP2PNetworkNotice::Kind::ClaimNotProven);
    EXPECT_EQ(alice.notices[0].name, "bob");
    EXPECT_TRUE(traces.Has(3, "ignored dns-sd entry")) << traces.All();
    EXPECT_TRUE(traces.HasNoticeTrace(3)) << traces.All();
    EXPECT_EQ(alice.Count(kBirth, "bob"), 0);
  }
  // alice's own address, which is never a peer and, once known, never dialed again.
  TraceCapture traces;
  alice.core->DiscoverySink().OfferAddress({alice.AddressValue(), "", "", "dns-sd"});
  ASSERT_TRUE(WaitFor({&alice}, [&] {
    return traces.Count(1, "reached this peer itself") == 2 &&  // both ends of it
           alice.core->OpenConnectionCount() == 0;
  }));
  alice.core->DiscoverySink().OfferAddress({alice.AddressValue(), "", "", "dns-sd"});
  // The true claim.
  alice.core->DiscoverySink().OfferAddress(
      {bob.AddressValue(), "bob", bob.core->Fingerprint(), "dns-sd"});
  ASSERT_TRUE(WaitFor({&alice, &bob}, [&] {
    return alice.Count(kBirth, "bob") == 1 && alice.core->OpenConnectionCount() == 1;
  }));
  EXPECT_EQ(traces.Count(1, "reached this peer itself"), 2);
  EXPECT_EQ(alice.Count(kBirth, "alice"), 1);  // only its own Initialize
}

// A discovery source may point at the address of a peer that is connected already, with a
// claim that is false. The core does not dial a claimed name that is connected, nor an
// address it holds a connection to; what it does dial is checked as any other address.
// Either way such an entry never becomes a peer, and the connected peer is undisturbed.
TEST(KOVP2PNetworkTrust, FalseClaimsAtTheAddressOfAConnectedPeerNeverBecomeAPeer) {
  NetPeer bob("bob");
  Up(bob);
  NetPeer alice("alice", [&](KOVP2PNetworkConfig& c) { c.peers = {bob.Address()}; });
  Up(alice);
  NetPeer carol("carol", [&](KOVP2PNetworkConfig& c) { c.peers = {alice.Address()}; });
  Up(carol);
  ASSERT_TRUE(WaitFor({&alice, &bob, &carol}, [&] {
    return alice.Count(kBirth, "bob") == 1 && alice.Count(kBirth, "carol") == 1 &&
           bob.Count(kBirth, "alice") == 1 && carol.Count(kBirth, "alice") == 1;
  }));
  const std::string otherIdentity(64, '0');
  struct Case {
    const char* what;
    const NetPeer* at;  // bob: alice dialed him there; carol: she dialed alice
    std::string name;
    std::string fingerprint;
    bool refused;  // dialed, and the connection proves another claim
  } cases[] = {
      {"another name where alice is connected", &bob, "mallory", "", false},
      {"another name where alice holds no connection", &carol, "mallory", "", true},
      {"the connected name with another identity", &bob, "bob", otherIdentity, false},
      {"the connected name with another identity, where alice holds no connection", &carol, "carol",
       otherIdentity, false},
      {"another identity and no name", &carol, "", otherIdentity, true},
      {"no claim at all", &carol, "", "", false},  // dialed: a second connection, dropped
  };
  std::vector<std::unique_ptr<NetPeer>> markers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t notices = alice.notices.size();
    alice.core->DiscoverySink().OfferAddress(
        {c.at->AddressValue(), c.name, c.fingerprint, "dns-sd"});
    // A true entry offered after it, which alice handles after it: once that peer is in and
    // alice holds no connection but the agreed ones, the false entry was dialed and closed,
    // or left alone.
    markers.push_back(std::make_unique<NetPeer>("dave" + std::to_string(markers.size())));
    NetPeer& marker = *markers.back();
    Up(marker);
    alice.core->DiscoverySink().OfferAddress(
        {marker.AddressValue(), marker.config.userName, marker.core->Fingerprint(), "dns-sd"});
    ASSERT_TRUE(WaitFor({&alice, &bob, &carol, &marker}, [&] {
      return alice.Count(kBirth, marker.config.userName) == 1 &&
             alice.core->OpenConnectionCount() == 2 + markers.size();
    }));
    DeliverOnce({&alice, &bob, &carol});
    ASSERT_EQ(alice.notices.size(), notices + c.refused);
    if (c.refused) {
      EXPECT_EQ(alice.notices.back().kind, KOVP2PNetworkNotice::Kind::ClaimNotProven);
      EXPECT_EQ(alice.notices.back().name, c.at->config.userName);  // whom it proved to be
    }
    if (!c.name.empty() && c.name != c.at->config.userName) {
      EXPECT_EQ(alice.About(c.name), std::vector<std::string>{});
      EXPECT_FALSE(alice.IsPresent(c.name));
    }
    for (const char* name : {"bob", "carol"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(alice.About(name), std::vector<std::string>{kBirth});
      EXPECT_TRUE(alice.IsPresent(name));
    }
  }
}

TEST(KOVP2PNetworkTrust, PeersDialingEachOtherAtOnceEndWithOneConnection) {
  NetPeer alice("alice");
  NetPeer bob("bob");
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    Up(alice);
    Up(bob);
    // Each dials the other in the same moment.
    bob.core->DiscoverySink().OfferAddress({alice.AddressValue(), "", "", "test"});
    alice.core->DiscoverySink().OfferAddress({bob.AddressValue(), "", "", "test"});
    ASSERT_TRUE(WaitFor({&alice, &bob}, [&] {
      return alice.Count(kBirth, "bob") == round && bob.Count(kBirth, "alice") == round &&
             alice.core->OpenConnectionCount() == 1 && bob.core->OpenConnectionCount() == 1;
    }));
    EXPECT_EQ(alice.core->AgreedConnectionCount(), 1u);
    EXPECT_EQ(bob.core->AgreedConnectionCount(), 1u);
    // Only the Stop of the round before ended anybody.
    EXPECT_EQ(alice.Count(kDeath, "bob"), 0);
    EXPECT_EQ(bob.Count(kDeath, "alice"), round - 1);
    const std::string text = "round " + std::to_string(round);
    ASSERT_EQ(S_OK, alice.peer()->SendToPeer(U("bob"), '0', U(""),
                                             reinterpret_cast<const unsigned char*>(text.data()),
                                             static_cast<int>(text.size())));
    ASSERT_TRUE(WaitFor({&alice, &bob}, [&] { return bob.Count(kMessage, "alice") == round; }));
    ASSERT_EQ(S_OK, alice.peer()->Stop());
    ASSERT_TRUE(WaitFor({&alice, &bob}, [&] { return bob.Count(kDeath, "alice") == round; }));
    ASSERT_EQ(S_OK, bob.peer()->Stop());
  }
}

TEST(KOVP2PNetworkTrust, TwentyCoresDialingEachOtherBothWaysEndWithOneConnectionPerPair) {
  const int kCores = 20;
  std::vector<std::unique_ptr<NetPeer>> cores;
  std::vector<NetPeer*> all;
  for (int i = 0; i < kCores; ++i) {
    // Each is given the addresses of those before it...
    std::vector<std::string> earlier;
    for (NetPeer* p : all) earlier.push_back(p->Address());
    cores.push_back(std::make_unique<NetPeer>("peer" + std::to_string(i),
                                              [&](KOVP2PNetworkConfig& c) { c.peers = earlier; }));
    all.push_back(cores.back().get());
    Up(*cores.back());
  }
  // ...and offered those after it, so that every pair dials both ways.
  for (int i = 0; i < kCores; ++i) {
    for (int j = i + 1; j < kCores; ++j) {
      all[i]->core->DiscoverySink().OfferAddress({all[j]->AddressValue(), "", "", "test"});
    }
  }
  ASSERT_TRUE(WaitFor(
      all,
      [&] {
        for (NetPeer* p : all) {
          if (p->core->AgreedConnectionCount() != kCores - 1 ||
              p->core->OpenConnectionCount() != kCores - 1) {
            return false;
          }
        }
        return true;
      },
      milliseconds(30000)));
  for (NetPeer* p : all) {
    SCOPED_TRACE(p->config.userName);
    for (NetPeer* q : all) {
      if (p != q) {
        EXPECT_EQ(p->Count(kBirth, q->config.userName), 1);
      }
    }
    EXPECT_EQ(p->recorder->Classes().size(), static_cast<size_t>(kCores));  // own + 19 births
  }
}

}  // namespace
