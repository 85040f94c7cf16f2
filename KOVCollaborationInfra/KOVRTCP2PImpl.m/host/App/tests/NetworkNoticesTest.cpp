// What kovrtc-host makes of each notice of the networked core and its sources: the line a
// person reads (and on which stream) and the fields of its "network" record.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NetworkCore.h"
#include "NetworkNotices.h"

namespace {
using Kind = KOVP2PNetworkNotice::Kind;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Feeds notices of the networked core to KOVHostNetworkNotice and compares the record name,
// sentence, problem flag, fields and shown flag that come back. Notice builds each input from a
// kind and an optional filler that sets just the members the case is about. Sentences have outside
// names and reasons escaped, while the name and reason fields carry the same bytes raw. The last
// test turns to the mark, kept per thread, that tells whether an error trace is also told by a
// notice.
const std::string kImpostor = "0123456789abcdef0123" + std::string(44, 'e');
// Like kImpostor, 64 characters long: the 20 that sentences show, in groups of four as
// fedc-ba98-7654-3210-fedc, and 44 of filler. A sentence that printed more than the short form
// would show the filler and fail.
const std::string kKnown = "fedcba9876543210fedc" + std::string(44, 'f');

// fill is a plain function pointer, so the lambdas passed to it cannot capture anything. Null
// leaves a notice with nothing set but its kind, which is enough for DaemonReachable.
KOVP2PNetworkNotice Notice(Kind kind, void (*fill)(KOVP2PNetworkNotice&) = nullptr) {
  KOVP2PNetworkNotice notice;
  notice.kind = kind;
  if (fill) fill(notice);
  return notice;
}

TEST(KOVHostNetworkNotice, EachKindHasItsLineAndRecord) {
  // The fields are an ordered list of pairs, so each case fixes their order as well as their names
  // and values.
  const struct Case {
    const char* what;
    KOVP2PNetworkNotice notice;
    const char* recordWhat;
    std::string text;
    bool problem;
    Fields fields;
  } cases[] = {
      {"listening",
       Notice(Kind::Listening,
              [](KOVP2PNetworkNotice& n) {
                // The record gives the address joined and also split into host and port; the
                // stopped record below has the joined form only.
                n.address = {"127.0.0.1", 7001};
              }),
       "listening",
       "listening on 127.0.0.1:7001",
       false,
       {{"address", "127.0.0.1:7001"}, {"host", "127.0.0.1"}, {"port", "7001"}}},
      {"stopped",
       Notice(Kind::Stopped,
              [](KOVP2PNetworkNotice& n) {
                // An IPv6 address gets brackets, ::1 with 7001 becoming [::1]:7001, so that its
                // own colons are not confused with the one before the port.
                n.address = {"::1", 7001};
              }),
       "stopped",
       "stopped listening on [::1]:7001",
       false,
       {{"address", "[::1]:7001"}}},
      {"a name pinned to another identity",
       Notice(Kind::NameRefused,
              [](KOVP2PNetworkNotice& n) {
                // The sentence shows the two UTF-8 bytes and the newline as \xC3\xB6 and \x0A,
                // which keeps it on one line of ASCII; the name field keeps the bytes. The literal
                // is split because a hex escape takes in each hex digit after it, and the "b"
                // would become part of \xB6.
                n.name =
                    "b\xC3\xB6"
                    "b\n";
                n.fingerprint = kImpostor;
                // The identity known for the name appears in the sentence only; the fingerprint
                // field is that of the peer refused.
                n.pinned = kKnown;
                n.remote = "127.0.0.1:40312";
              }),
       "refused",
       "refused \"b\\xC3\\xB6b\\x0A\" from 127.0.0.1:40312: identity 0123-4567-89ab-cdef-0123 is "
       "not the one known for that name (fedc-ba98-7654-3210-fedc)",
       true,
       {{"kind", "name-refused"},
        {"name",
         "b\xC3\xB6"
         "b\n"},
        {"fingerprint", kImpostor},
        {"text",
         "refused \"b\\xC3\\xB6b\\x0A\" from 127.0.0.1:40312: identity 0123-4567-89ab-cdef-0123 "
         "is not the one known for that name (fedc-ba98-7654-3210-fedc)"}}},
      {"a name not listed",
       Notice(Kind::NotListed,
              [](KOVP2PNetworkNotice& n) {
                // This case shares the record name "refused" with the cases before and after it,
                // so the kind field is what tells them apart.
                n.name = "bob";
                n.fingerprint = kImpostor;
                // remote is text that is already joined, brackets included, unlike address, which
                // holds a host and a port.
                n.remote = "[::1]:5";
              }),
       "refused",
       "refused \"bob\" from [::1]:5: identity 0123-4567-89ab-cdef-0123 is not listed in the known "
       "peers",
       true,
       {{"kind", "not-listed"},
        {"name", "bob"},
        {"fingerprint", kImpostor},
        {"text",
         "refused \"bob\" from [::1]:5: identity 0123-4567-89ab-cdef-0123 is not listed in the "
         "known peers"}}},
      {"a claim not proven",
       Notice(Kind::ClaimNotProven,
              [](KOVP2PNetworkNotice& n) {
                n.source = "dns-sd";
                // claimedName is what the discovery entry says and name is who the peer at that
                // address proved to be. The sentence gives both, but the name field holds only
                // "carol".
                n.claimedName = "bob";
                n.address = {"10.0.0.1", 5};
                n.name = "carol";
                n.fingerprint = kImpostor;
              }),
       "refused",
       "ignored dns-sd entry \"bob\" at 10.0.0.1:5: the peer there is \"carol\" "
       "0123-4567-89ab-cdef-0123",
       true,
       {{"kind", "claim-not-proven"},
        {"name", "carol"},
        {"fingerprint", kImpostor},
        {"text",
         "ignored dns-sd entry \"bob\" at 10.0.0.1:5: the peer there is \"carol\" "
         "0123-4567-89ab-cdef-0123"}}},
      {"no daemon",
       Notice(Kind::DaemonUnreachable,
              [](KOVP2PNetworkNotice& n) { n.reason = "Daemon not running"; }),
       "discovery",
       "no avahi-daemon reachable (Daemon not running): peers are found at given addresses only",
       true,
       {{"text",
         "no avahi-daemon reachable (Daemon not running): peers are found at given addresses "
         "only"}}},
      {"the daemon back",
       Notice(Kind::DaemonReachable),
       "discovery",
       "discovery: avahi-daemon reachable now",
       false,
       {{"text", "discovery: avahi-daemon reachable now"}}},
      {"renamed",
       Notice(Kind::ServiceRenamed,
              [](KOVP2PNetworkNotice& n) {
                n.name = "bob";
                // The rename is told as information, not as a problem, and both names reach the
                // record only within the text field.
                n.renamed = "bob #2";
              }),
       "discovery",
       "discovery: the service name \"bob\" is taken on the LAN; published as \"bob #2\"",
       false,
       {{"text",
         "discovery: the service name \"bob\" is taken on the LAN; published as \"bob #2\""}}},
      {"not announced",
       Notice(Kind::NotAnnounced,
              [](KOVP2PNetworkNotice& n) {
                // The sentence names the host alone, so the port of 0 does not appear in it.
                n.address = {"127.0.0.1", 0};
              }),
       "discovery",
       "discovery: listening on 127.0.0.1 (loopback), so this peer is not announced on the LAN; "
       "peers found there are dialed",
       false,
       {{"text",
         "discovery: listening on 127.0.0.1 (loopback), so this peer is not announced on the LAN; "
         "peers found there are dialed"}}},
      {"refused by a peer, in its words (outside text escaped)",
       Notice(Kind::RefusedBy,
              [](KOVP2PNetworkNotice& n) {
                n.name = "alice";
                n.fingerprint = kKnown;
                n.remote = "127.0.0.1:7001";
                // The newline is part of what the peer sent: the sentence must show it as \x0A,
                // while the reason field keeps it.
                n.reason = "this identity is not the one alice knows for bob\n";
              }),
       "refused-by",
       "refused by alice: this identity is not the one alice knows for bob\\x0A",
       true,
       {{"name", "alice"},
        {"fingerprint", kKnown},
        {"reason", "this identity is not the one alice knows for bob\n"}}},
      {"messages kept for a peer gone",
       Notice(Kind::Unacknowledged,
              [](KOVP2PNetworkNotice& n) {
                n.name = "bob";
                n.fingerprint = kKnown;
                n.count = 12;
                // A whole number of minutes is said in minutes, and the field is in milliseconds:
                // 10 * 60 * 1000 = 600000.
                n.window = std::chrono::minutes(10);
              }),
       "unacknowledged",
       "bob is gone with 12 messages not acknowledged: sent again if bob is back within 10 "
       "minutes",
       false,
       {{"name", "bob"}, {"fingerprint", kKnown}, {"count", "12"}, {"window_ms", "600000"}}},
      {"one message kept, a window in seconds",
       Notice(Kind::Unacknowledged,
              [](KOVP2PNetworkNotice& n) {
                // No fingerprint is set here, yet its field stays in the record with an empty
                // value, so the set of fields does not depend on what is known.
                n.name = "bob";
                n.count = 1;
                // 90 seconds is not a whole number of minutes, so the sentence gives seconds
                // instead of rounding; the field becomes 90000.
                n.window = std::chrono::seconds(90);
              }),
       "unacknowledged",
       "bob is gone with 1 message not acknowledged: sent again if bob is back within 90 s",
       false,
       {{"name", "bob"}, {"fingerprint", ""}, {"count", "1"}, {"window_ms", "90000"}}},
      {"messages not delivered",
       Notice(Kind::NotDelivered,
              [](KOVP2PNetworkNotice& n) {
                n.name = "bob";
                n.fingerprint = kKnown;
                n.count = 3;
                // The reason, "window" here and "stopped" in the next case, goes to the record
                // only; the sentence has no place for it.
                n.reason = "window";
              }),
       "undelivered",
       "3 messages to bob were not delivered",
       true,
       {{"name", "bob"}, {"fingerprint", kKnown}, {"count", "3"}, {"reason", "window"}}},
      {"one message not delivered",
       Notice(Kind::NotDelivered,
              [](KOVP2PNetworkNotice& n) {
                n.name = "b\xC3\xB6" "b";
                // A count of one changes the verb as well as the noun: "1 message ... was" against
                // "3 messages ... were".
                n.count = 1;
                n.reason = "stopped";
              }),
       "undelivered",
       "1 message to b\\xC3\\xB6b was not delivered",
       true,
       {{"name", "b\xC3\xB6" "b"}, {"fingerprint", ""}, {"count", "1"}, {"reason", "stopped"}}},
      {"the DHT node",
       Notice(Kind::DhtNode,
              [](KOVP2PNetworkNotice& n) {
                n.address = {"0.0.0.0", 4222};
              }),
       "dht-node",
       "DHT node on 0.0.0.0:4222",
       false,
       {{"address", "0.0.0.0:4222"}, {"port", "4222"}}},
      {"a port mapped",
       Notice(Kind::PortMapping,
              [](KOVP2PNetworkNotice& n) {
                // One kind covers the life of a mapping, and state selects the sentence and the
                // problem flag: "failed" and "lost" are problems, "mapped" and "removed" are not.
                n.state = "mapped";
                // The via field keeps this word as it is, while the sentence writes it as NAT-PMP.
                n.source = "natpmp";
                n.address = {"198.51.101.12", 7001};
              }),
       "mapping",
       "port mapping: 198.51.101.12:7001 on the router through NAT-PMP leads here",
       false,
       {{"state", "mapped"}, {"address", "198.51.101.12:7001"}, {"via", "natpmp"}, {"reason", ""}}},
      {"a mapping refused",
       Notice(Kind::PortMapping,
              [](KOVP2PNetworkNotice& n) {
                // No address or source is set, so both fields must be empty strings; an address
                // joined from an empty host and port 0 would be wrong here.
                n.state = "failed";
                n.reason = "UPnP AddPortMapping: 718 ConflictInMappingEntry";
              }),
       "mapping",
       "port mapping: none (UPnP AddPortMapping: 718 ConflictInMappingEntry); peers behind other "
       "NATs reach this one through ICE or a relay only",
       true,
       {{"state", "failed"},
        {"address", ""},
        {"via", ""},
        {"reason", "UPnP AddPortMapping: 718 ConflictInMappingEntry"}}},
      {"a mapping lost",
       Notice(Kind::PortMapping,
              [](KOVP2PNetworkNotice& n) {
                n.state = "lost";
                n.source = "upnp";
                n.reason = "UPnP: no Internet Gateway Device answered";
                // The address is that of the mapping that went, so the person can see which one no
                // longer leads here.
                n.address = {"198.51.101.12", 7001};
              }),
       "mapping",
       "port mapping: 198.51.101.12:7001 lost (UPnP: no Internet Gateway Device answered); asking "
       "again",
       true,
       {{"state", "lost"},
        {"address", "198.51.101.12:7001"},
        {"via", "upnp"},
        {"reason", "UPnP: no Internet Gateway Device answered"}}},
      {"a mapping removed",
       Notice(Kind::PortMapping,
              [](KOVP2PNetworkNotice& n) {
                n.state = "removed";
                n.source = "upnp";
                n.address = {"198.51.101.12", 7001};
              }),
       "mapping",
       "port mapping: 198.51.101.12:7001 removed from the router",
       false,
       {{"state", "removed"}, {"address", "198.51.101.12:7001"}, {"via", "upnp"}, {"reason", ""}}},
      {"the way a connection went",
       Notice(Kind::Connected,
              [](KOVP2PNetworkNotice& n) {
                // The escape byte is shown as \x1B in the sentence, so a name from outside cannot
                // begin a terminal control sequence.
                n.name = "bob\x1b";
                n.fingerprint = kKnown;
                n.path = "relay";
                n.family = "IPv6";
                // This text begins with "relay" itself, which is why the word stands twice in the
                // sentence, once from path and once from here.
                n.remote = "relay [2001:db8:ff::3]:49170";
              }),
       "connected",
       "connected to \"bob\\x1B\": relay over IPv6, relay [2001:db8:ff::3]:49170",
       false,
       {{"name", "bob\x1b"},
        {"fingerprint", kKnown},
        {"path", "relay"},
        {"family", "IPv6"},
        {"remote", "relay [2001:db8:ff::3]:49170"}}},
      {"no way through",
       Notice(Kind::NoWayThrough,
              [](KOVP2PNetworkNotice& n) {
                n.name = "bob";
                // The sentence shortens this to its first 20 digits, and the record has it in
                // full.
                n.fingerprint = kKnown;
                n.reason = "no ICE candidate pair worked within 8000 ms";
              }),
       "no-way-through",
       "no way through to \"bob\" fedc-ba98-7654-3210-fedc: no ICE candidate pair worked within "
       "8000 ms",
       true,
       {{"name", "bob"},
        {"fingerprint", kKnown},
        {"reason", "no ICE candidate pair worked within 8000 ms"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The conversion takes nothing but the notice, so no core has to run for these cases.
    const KOVHostCoreNotice shown = KOVHostNetworkNotice(c.notice);
    EXPECT_EQ(shown.what, c.recordWhat);
    EXPECT_EQ(shown.text, c.text);
    EXPECT_EQ(shown.problem, c.problem);
    EXPECT_EQ(shown.fields, c.fields);
    EXPECT_TRUE(shown.shown);
  }
  // A renewal goes to the event log only.
  const KOVHostCoreNotice renewed = KOVHostNetworkNotice(Notice(Kind::PortMapping, [](KOVP2PNetworkNotice& n) {
    n.state = "renewed";
    n.source = "natpmp";
    n.address = {"198.51.101.12", 7001};
  }));
  // A renewal keeps the record name of the other mapping states; the shown flag alone sets it
  // apart.
  EXPECT_EQ(renewed.what, "mapping");
  EXPECT_FALSE(renewed.shown);
}

// The copy of an error trace is left out exactly while the core writes one that a notice
// tells too: it marks the writing thread, and no text is read.
TEST(KOVHostNetworkNotice, OnlyTheTracesTheCoreMarksAreShownAsNotices) {
  EXPECT_FALSE(KOVHostNetworkCore::TraceShownAsNotice());
  {
    // The mark lasts as long as this object: it is there from its construction and gone after the
    // block, as the last check confirms.
    KOVP2PNoticeTrace marked;
    EXPECT_TRUE(KOVHostNetworkCore::TraceShownAsNotice());
    // Starts as true, so the check below passes only if the other thread really stored false.
    bool elsewhere = true;
    // The join has to come before elsewhere is read: it ends the other thread's use of the
    // variable and makes its write visible here.
    std::thread([&] { elsewhere = KOVHostNetworkCore::TraceShownAsNotice(); }).join();
    EXPECT_FALSE(elsewhere) << "another thread's trace is its own";
  }
  EXPECT_FALSE(KOVHostNetworkCore::TraceShownAsNotice());
}

}  // namespace
