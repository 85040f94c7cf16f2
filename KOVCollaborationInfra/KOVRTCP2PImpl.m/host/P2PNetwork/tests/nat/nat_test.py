#!/usr/bin/env python3
"""Reaching peers behind NATs, in simulated internets of network namespaces that this test
makes and removes (kovnat.py): two homes behind nftables routers, a server with coturn and the
group's DHT bootstrap node (kovrtc-host --dht-node), miniupnpd on a router where a case needs
one. Real kovrtc-host processes play the users (natpeer.py); they are given no address of each
other and run no DNS-SD: they find each other through the DHT only, and meet through the
sealed offers and answers of their inboxes there.

Each meeting asserts births both ways, 1,000 messages each way in order, a 1 MiB data message,
a status change, the way the connection went in both event logs, and a killed peer's death
within 1 s (its connection's end, not the heartbeats: those take 6 s):
  cone / cone                                -> ice-direct
  same LAN                                   -> direct
  symmetric / cone with NAT-PMP and UPnP     -> mapped (and the mapping gone after the end)
  symmetric / symmetric                      -> relay
  UDP blocked in both homes (but the DHT's)  -> relay over TCP
  symmetric / symmetric, IPv6 in both homes  -> ice-direct over IPv6 (listening on [::])
and beside them: a router without NAT-PMP or UPnP and one that refuses the mapping (one line
each, ICE instead); a home whose UDP is cut for a while (the peer dies, then is found again);
no STUN or TURN between symmetric NATs ("no way through" within 10 s); a relay that refuses the
credentials (one line); an impostor whose offers never lead to a birth.

Exit status 0: passed, 1: failed, 77: skipped (not root, or a tool missing), as ctest's
SKIP_RETURN_CODE expects; a skip says why ("needs root").

Usage: nat_test.py --host PATH/kovrtc-host
"""

import argparse
import os
import random
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kovnat  # noqa: E402
from natpeer import NatPeer  # noqa: E402

SKIP = 77
TOTAL_S = 290
MEET_S = 45       # from the second peer's start to both births (sanitizer builds are slow)
TRAFFIC_S = 90    # the messages and the data
DEATH_NS = 1_000_000_000
NO_WAY_S = 10
MESSAGES = 1000
BLOB = 1 << 20


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


class Run:
    def __init__(self, program):
        self.program = program
        self.net = None
        self.blob = random.Random(20).randbytes(BLOB)

    def peer(self, host, name, follows, **options):
        return NatPeer(self.net, host, self.program, name, follows, **options)

    def pair(self, host_a, host_b, names=("alice", "bob"), options_a=None, options_b=None):
        a = self.peer(host_a, names[0], [names[1]], **(options_a or {}))
        b = self.peer(host_b, names[1], [names[0]], **(options_b or {}))
        return a, b

    # --- What every meeting shows.

    def expect_meeting(self, case, a, b, path, family, timeout=MEET_S, start=(0, 0)):
        started = time.monotonic()
        for p, q, mark in ((a, b, start[0]), (b, a, start[1])):
            check(p.wait("birth", timeout, mark, name=q.name),
                  "%s: %s saw no birth of %s:\n%s\n%s" % (case, p.name, q.name, p.describe(),
                                                          q.describe()))
        took = time.monotonic() - started
        for p, q, mark in ((a, b, start[0]), (b, a, start[1])):
            way = p.wait("connected", 5, mark, name=q.name)
            check(way and way["path"] == path and way["family"] == family,
                  "%s: %s's connection with %s went %s, not %s over %s:\n%s" % (
                      case, p.name, q.name, way, path, family, p.describe()))
        return took

    def exchange(self, case, a, b):
        """1,000 messages each way in slices, 1 MiB from a to b, and a status change of a."""
        blob = os.path.join(a.host.dir, "blob.bin")
        with open(blob, "wb") as f:
            f.write(self.blob)
        sent = {a.name: [], b.name: []}
        for start in range(0, MESSAGES, 250):
            for p, q in ((a, b), (b, a)):
                lines = []
                for i in range(start, start + 250):
                    text = "%s %04d" % (p.name, i)
                    sent[p.name].append(text)
                    lines.append("send %s '%s'" % (q.name, text))
                p.send("\n".join(lines))
        a.send("send-data %s application/x-test %s" % (b.name, blob))
        a.send("status away 'on the move'")
        deadline = time.monotonic() + TRAFFIC_S
        for p, q in ((b, a), (a, b)):
            while time.monotonic() < deadline:
                got = [e["text"] for e in p.events("message") if e["name"] == q.name]
                if len(got) >= MESSAGES:
                    break
                time.sleep(0.1)
            check(got == sent[q.name], "%s: %s got %d of %s's messages, in order: %s" % (
                case, p.name, len(got), q.name, got == sent[q.name][:len(got)]))
        data = b.wait("data", max(1, deadline - time.monotonic()), name=a.name)
        check(data and data["count"] == BLOB and data["hex"] == self.blob.hex(),
              "%s: %s's 1 MiB did not arrive whole:\n%s" % (case, a.name,
                                                           str(data)[:200] if data else None))
        away = b.wait("status", 20, name=a.name, status=1, description="on the move")
        check(away, "%s: %s's status change did not reach %s" % (case, a.name, b.name))

    def expect_quick_death(self, case, survivor, killed):
        """kill -9 of `killed`: its death at `survivor` within 1 s."""
        mark = survivor.mark()
        killed_at = time.monotonic_ns()
        killed.proc.signal(signal.SIGKILL)
        death = survivor.wait("death", 10, mark, name=killed.name)
        check(death, "%s: %s never saw %s die:\n%s" % (case, survivor.name, killed.name,
                                                      survivor.describe()))
        took = death["t"] - killed_at
        check(took < DEATH_NS, "%s: %s died at %s after %.0f ms" % (
            case, killed.name, survivor.name, took / 1e6))
        killed.proc.stop()
        return took / 1e6

    def full(self, case, a, b, path, family, **meeting):
        took = self.expect_meeting(case, a, b, path, family, **meeting)
        self.exchange(case, a, b)
        died = self.expect_quick_death(case, a, b)
        print("  %-40s -> %s over %s: met in %.1f s; messages, data and status through; "
              "killed peer dead in %.0f ms" % (case, path, family, took, died), flush=True)

    # --- The internets.

    def cone_homes(self):
        print("internet 1: cone / cone; home 1 with two hosts; r1 without NAT-PMP or UPnP, r2's "
              "miniupnpd refusing")
        with kovnat.Internet(routers=({"ipv6": False, "hosts": 2},
                                      {"ipv6": False, "upnp": "refuse"}),
                             dht_node=self.program) as self.net:
            h1, h2 = self.net.hosts
            alice, bob = self.pair(h1, h2)
            self.expect_meeting("cone / cone", alice, bob, "ice-direct", "IPv4")
            for p, said in ((alice, "UPnP: no Internet Gateway Device answered"),
                            (bob, "UPnP AddPortMapping")):
                failed = p.wait("mapping", 10, state="failed")
                check(failed and said in failed["reason"],
                      "%s: no line that the mapping failed (%s):\n%s" % (p.name, said,
                                                                       p.describe()))
            self.exchange("cone / cone", alice, bob)

            # The home's UDP cut for a while: a death (the stream falls silent), then found
            # again once it is back.
            mark_a, mark_b = alice.mark(), bob.mark()
            self.net.routers[1].cut_udp()
            cut_at = time.monotonic_ns()
            death = alice.wait("death", 10, mark_a, name="bob")
            check(death, "the cut: alice never saw bob die:\n%s" % alice.describe())
            time.sleep(1)
            self.net.routers[1].restore_udp()
            self.expect_meeting("found again", alice, bob, "ice-direct", "IPv4",
                                start=(mark_a, mark_b))
            print("  UDP cut in home 2: bob dead at alice after %.0f ms, found again once "
                  "back" % ((death["t"] - cut_at) / 1e6), flush=True)
            died = self.expect_quick_death("cone / cone", alice, bob)
            print("  %-40s -> ice-direct over IPv4; messages, data and status through; the "
                  "mapping refused (r2) or unanswered (r1), one line each; killed peer dead in "
                  "%.0f ms" % ("cone / cone", died), flush=True)

            carol, dave = self.pair(h1, self.net.second[1], ("carol", "dave"),
                                    {"listen": "0.0.0.0:7002"})
            self.full("same LAN", carol, dave, "direct", "IPv4")

    def mapped_home(self):
        print("internet 2: symmetric / cone with NAT-PMP and UPnP on r2")
        with kovnat.Internet(routers=({"symmetric": True, "ipv6": False},
                                      {"ipv6": False, "upnp": "allow"}),
                             dht_node=self.program) as self.net:
            h1, h2 = self.net.hosts
            r2 = self.net.routers[1]
            alice, bob = self.pair(h1, h2)
            mapped = bob.wait("mapping", 10, state="mapped")
            check(mapped and mapped["address"] == "%s:7001" % r2.wan4,
                  "bob's port was not mapped:\n%s" % bob.describe())
            self.full("symmetric / cone with a mapping", alice, bob, "mapped", "IPv4")
            # Started again: mapped again and found again; its logout takes the mapping away.
            mark = alice.mark()
            bob = self.peer(h2, "bob", ["alice"])
            self.expect_meeting("mapped again", alice, bob, "mapped", "IPv4", start=(mark, 0))
            bob.proc.signal(signal.SIGTERM)
            check(bob.proc.popen.wait(20) == 0, "bob ended with %s after SIGTERM:\n%s" % (
                bob.proc.popen.returncode, bob.describe()))
            # Waited for: the log's tail reads the last records a moment after the end.
            check(bob.wait("mapping", 5, state="removed"),
                  "bob did not say the mapping was removed:\n%s" % bob.describe())
            rules = r2.ruleset_text()
            check("dport 7001 " not in rules,
                  "the mapping is still on the router after bob's end:\n%s" % rules)
            print("  started again: mapped and found again; after SIGTERM the mapping is "
                  "gone from r2", flush=True)

    def symmetric_homes(self):
        print("internet 3: symmetric / symmetric")
        with kovnat.Internet(routers=({"symmetric": True, "ipv6": False},
                                      {"symmetric": True, "ipv6": False}),
                             dht_node=self.program) as self.net:
            h1, h2 = self.net.hosts
            alice, bob = self.pair(h1, h2)
            for p in (alice, bob):
                check(p.wait("turn", 10, state="works"), "%s: the relay was not found to "
                      "work:\n%s" % (p.name, p.describe()))
            self.full("symmetric / symmetric", alice, bob, "relay", "IPv4")

            # No STUN, no TURN: no way through, said within 10 s of the start of the second.
            carol, dave = self.pair(h1, h2, ("carol", "dave"),
                                    {"stun": False, "turn": None, "listen": "0.0.0.0:7002"},
                                    {"stun": False, "turn": None, "listen": "0.0.0.0:7002"})
            started = dave.events("listening")[0]["t"]
            no_way = carol.wait("no-way-through", NO_WAY_S + 20, name="dave")
            check(no_way, "carol never said there is no way through:\n%s" % carol.describe())
            took = (no_way["t"] - started) / 1e9
            check(took < NO_WAY_S, "no way through was said %.1f s after dave's start" % took)
            check(no_way["text"].count("no way through") == 1,
                  "the line says it more than once: %r" % no_way["text"])
            check(not [e for e in carol.events("birth") if e["name"] == "dave"],
                  "carol met dave without a way through")
            print("  no STUN or TURN: %r after %.1f s" % (no_way["text"], took), flush=True)

            # A relay that refuses the credentials: one line, and no relay for that peer.
            erin = self.peer(h1, "erin", [], secret="not-the-secret", listen="0.0.0.0:7003")
            refused = erin.wait("turn", 10)
            check(refused and refused["state"] == "refused",
                  "erin's wrong secret was not said to be refused:\n%s" % erin.describe())
            print("  a relay that refuses the credentials: %r" % refused["text"], flush=True)

            # An impostor under alice's name: its offers to bob, who knows alice (and follows
            # her, so that any connection of "alice" would be a birth), are ignored.
            alice.proc.stop()
            bob = self.peer(h2, "bob", ["alice"])
            mark = bob.mark()
            impostor = self.peer(h1, "alice", ["bob"], label="impostor", prefs="prefs-impostor")
            ignored = bob.wait_saying("error", "comes from an identity other than the one known",
                                      30, mark)
            check(ignored, "bob did not ignore the impostor's offer:\n%s" % bob.describe())
            time.sleep(3)
            check(not [e for e in bob.events("birth") if e["name"] == "alice"],
                  "the impostor's offer led to a birth:\n%s" % bob.describe())
            check(not [e for e in impostor.events("birth") if e["name"] == "bob"],
                  "the impostor met bob")
            print("  an impostor's offers under alice's name: ignored by bob, no birth",
                  flush=True)

    def blocked_homes(self):
        print("internet 4: UDP blocked in both homes but to the DHT's port")
        with kovnat.Internet(routers=({"block_udp": True, "ipv6": False},
                                      {"block_udp": True, "ipv6": False}),
                             dht_node=self.program) as self.net:
            h1, h2 = self.net.hosts
            alice, bob = self.pair(h1, h2, options_a={"turn": "tcp"}, options_b={"turn": "tcp"})
            for p in (alice, bob):
                check(p.wait("turn", 10, state="works", transport="tcp"),
                      "%s: the relay over TCP was not found to work:\n%s" % (p.name,
                                                                             p.describe()))
            self.full("UDP blocked / UDP blocked", alice, bob, "relay", "IPv4")

    def ipv6_homes(self):
        print("internet 5: symmetric / symmetric IPv4, IPv6 in both homes")
        with kovnat.Internet(routers=({"symmetric": True}, {"symmetric": True}), turn=False,
                             dht_node=self.program) as self.net:
            h1, h2 = self.net.hosts
            # The DHT through the bootstrap node's IPv4 address: OpenDHT 2.4.12 answers gets
            # but delivers no listened value over IPv6 (both nodes bind both families).
            options = {"listen": "[::]:7001", "stun": False, "turn": None}
            alice, bob = self.pair(h1, h2, options_a=options, options_b=options)
            self.full("IPv6 beside symmetric IPv4 NATs", alice, bob, "ice-direct", "IPv6")

    def run(self):
        self.cone_homes()
        self.mapped_home()
        self.symmetric_homes()
        self.blocked_homes()
        self.ipv6_homes()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--only", help="run only the internets whose method names contain this")
    args = parser.parse_args()
    if not kovnat.is_root():
        print("skipped: the simulated internet's network namespaces needs root (running as "
              "uid %d)" % os.geteuid())
        return SKIP
    missing = kovnat.missing_tools()
    if missing:
        print("skipped: missing tools: %s (scripts/ensure-deps.sh installs them)" % " ".join(missing))
        return SKIP
    kovnat.guard(TOTAL_S)
    run = Run(args.host)
    try:
        if args.only:
            for name in ("cone_homes", "mapped_home", "symmetric_homes", "blocked_homes",
                         "ipv6_homes"):
                if args.only in name:
                    getattr(run, name)()
        else:
            run.run()
    except (Failure, kovnat.LanError, kovnat.kovlan.Timeout) as failure:
        print("FAILED: %s" % failure)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
