#!/usr/bin/env python3
"""kovrtc-host reaching a peer behind a NAT, per path, each beside the baseline of the same
simulated internet: the same two kovrtc-host processes over TCP+TLS through a port forwarded
by hand on bob's router, alice given that address (root only;
KOVCollaborationInfra/KOVRTCP2PImpl.m/host/P2PNetwork/tests/nat/kovnat.py makes the namespaces
and tears them down).

Internets, each with its paths; every round runs each path of its internet once, in turn, with
fresh processes and identities (a first contact each time):
  cone / cone, NAT-PMP and UPnP on r2   forwarded (baseline), ice-direct, mapped
  symmetric / symmetric                 forwarded (baseline), relay (TURN over UDP)
  UDP blocked in both homes             forwarded (baseline), relay (TURN over TCP)

Bob (h2) starts first and is up on the DHT before alice (h1) logs in. Figures, medians over
the rounds: login to birth (from alice's listening record to the later of the two births: for
the DHT's paths bob's record found, the sealed offer and answer, the attempts and the TLS
handshake), the round trip of a short message (alice to bob plus bob to alice, each the median
of 50 sent one at a time, from the command written to kovrtc-host's standard input to the
receiver's event record: both are CLOCK_MONOTONIC, which every namespace of the machine shares),
and 16 MiB of data from alice to bob (the send-data command to bob's data record). The peers'
traces go to their standard output (KOVRTC_TRACE=stdout, on every path alike): the time from
one's sealed offer to the other's answer is read from them.

    sudo python3 bench/nat_timing.py [--rounds 3] [--host PATH/kovrtc-host] [--only NAME]

Without --host it builds kovrtc-host and the module optimised in build/bench, as
scripts/bench.sh builds the benchmarks, and uses those.
"""

import argparse
import os
import random
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "KOVCollaborationInfra", "KOVRTCP2PImpl.m", "host",
                                "P2PNetwork", "tests", "nat"))
import kovnat  # noqa: E402
from natpeer import NatPeer  # noqa: E402

FORWARDED_PORT = 7040
MESSAGES = 50
DATA = 16 << 20


def build():
    build_dir = os.path.join(ROOT, "build", "bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DKOVRTC_BENCHMARKS=ON"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "kovrtc-host", "KOVRTCP2PImpl"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "KOVCollaborationInfra", "KOVRTCP2PImpl.m", "host", "App",
                        "kovrtc-host")


def expect(condition, what, *peers):
    if not condition:
        raise kovnat.LanError(what + "\n" + "\n".join(p.describe() for p in peers))


def one_way(sender, receiver, tag):
    """The median time of MESSAGES short messages from sender to receiver, in us."""
    took = []
    for i in range(MESSAGES):
        text = "%s %03d" % (tag, i)
        mark = receiver.mark()
        sent = time.monotonic_ns()
        sender.send("send %s '%s'" % (receiver.name, text))
        got = receiver.wait("message", 10, mark, name=sender.name, text=text)
        expect(got, "%s never got %r" % (receiver.name, text), receiver)
        took.append((got["t"] - sent) / 1e3)
    return statistics.median(took)


def offer_to_answer(a, b):
    """From the sealed offer of whichever of the two called to the other's answer, in ms,
    read from the caller's traces on its standard output as they were read; 0 when no answer
    came (no DHT)."""
    for caller, callee in ((a, b), (b, a)):
        offer = re.compile(r'rendezvous: sent an offer to "%s" \(identity ([0-9a-f-]+)\)' %
                           callee.name)
        answer = re.compile(r'rendezvous: "%s" \(identity ([0-9a-f-]+)\) answered' % callee.name)
        sent = {}
        for t, text, _ in caller.proc.out.items:
            offered, answered = offer.search(text), answer.search(text)
            if offered:
                sent[offered.group(1)] = t
            elif answered and answered.group(1) in sent:
                return (t - sent[answered.group(1)]) / 1e6
    return 0.0


def measure(net, program, blob, path, alice_options, bob_options, fresh):
    """One round of one path: its figures. `fresh` names new identities for both, so that
    every meeting is a first contact."""
    h1, h2 = net.hosts
    traces = {"KOVRTC_TRACE": "stdout"}
    bob = NatPeer(net, h2, program, "bob", ["alice"], prefs="prefs-bob-" + fresh, env=traces,
                  **bob_options)
    alice = None
    try:
        if bob_options.get("bootstrap") is not False:
            expect(bob.wait("dht-node", 30), "bob's DHT node did not start", bob)
            time.sleep(1)  # its record stored
        alice = NatPeer(net, h1, program, "alice", ["bob"], prefs="prefs-alice-" + fresh,
                        env=traces, **alice_options)
        login = alice.events("listening")[0]["t"]
        births = [p.wait("birth", 60, name=q.name) for p, q in ((alice, bob), (bob, alice))]
        expect(all(births), "%s: no births" % path, alice, bob)
        way = alice.wait("connected", 5, name="bob")
        expect(way and way["path"] == path.split(" ")[0], "%s: went %s" % (path, way), alice)
        figures = {"birth_ms": (max(b["t"] for b in births) - login) / 1e6,
                   "offer_ms": offer_to_answer(alice, bob)}
        figures["rtt_us"] = one_way(alice, bob, "ping") + one_way(bob, alice, "pong")
        mark = bob.mark()
        sent = time.monotonic_ns()
        alice.send("send-data bob application/x-bench %s" % blob)
        data = bob.wait("data", 300, mark, name="alice")
        expect(data and data["count"] == DATA, "%s: the 16 MiB did not arrive" % path, bob)
        figures["mib_s"] = (DATA / float(1 << 20)) / ((data["t"] - sent) / 1e9)
        return figures
    finally:
        for p in (alice, bob):
            if p:
                p.proc.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--host")
    parser.add_argument("--only", help="run only the internets whose names contain this")
    args = parser.parse_args()
    if not kovnat.is_root():
        print("needs root (network namespaces)")
        return 1
    program = args.host or build()
    kovnat.guard(3600)
    ice = {"port_mapping": "off"}
    internets = [
        ("cone / cone", ({"ipv6": False}, {"ipv6": False, "upnp": "allow"}), [
            ("ice-direct", ice, ice),
            ("mapped", ice, {"port_mapping": "natpmp"}),
        ]),
        ("symmetric / symmetric", ({"symmetric": True, "ipv6": False},
                                   {"symmetric": True, "ipv6": False}), [
            ("relay", ice, ice),
        ]),
        ("UDP blocked", ({"block_udp": True, "ipv6": False},
                         {"block_udp": True, "ipv6": False}), [
            ("relay (TCP)", dict(ice, turn="tcp"), dict(ice, turn="tcp")),
        ]),
    ]
    rows = []
    for name, routers, paths in internets:
        if args.only and args.only not in name:
            continue
        with kovnat.Internet(routers=routers, dht_node=program) as net:
            h1, h2 = net.hosts
            net.routers[1].forward_port(FORWARDED_PORT, h2.address4)
            blob = os.path.join(h1.dir, "data.bin")
            with open(blob, "wb") as f:
                f.write(random.Random(16).randbytes(DATA))
            # The baseline: no DHT, no STUN, no relay; alice dials the forwarded port.
            plain = {"bootstrap": False, "stun": False, "turn": None, "port_mapping": "off"}
            baseline = ("direct (forwarded)",
                        dict(plain, extra=["--peer", "%s:%d" % (net.routers[1].wan4,
                                                                FORWARDED_PORT)]),
                        dict(plain, listen="0.0.0.0:%d" % FORWARDED_PORT))
            figures = {}
            for round_number in range(args.rounds):
                for path, alice_options, bob_options in [baseline] + paths:
                    fresh = "%d-%s" % (round_number, path.split(" ")[0])
                    got = measure(net, program, blob, path, alice_options, bob_options, fresh)
                    figures.setdefault(path, []).append(got)
                    print("  %s, %s, round %d: %s" % (name, path, round_number + 1, got),
                          flush=True)
            base = {k: statistics.median(f[k] for f in figures[baseline[0]])
                    for k in figures[baseline[0]][0]}
            for path in [baseline[0]] + [p for p, _, _ in paths]:
                med = {k: statistics.median(f[k] for f in figures[path]) for k in base}
                rows.append((name, path, med, base))
    print()
    # The goal's measure of a meeting: login to birth less the DHT's offer and answer,
    # against the baseline's login to birth.
    print("| internet | path | login to birth | offer to answer | the rest | round trip "
          "| 16 MiB |")
    print("|---|---|---|---|---|---|---|")
    for name, path, med, base in rows:
        rest = med["birth_ms"] - med["offer_ms"]
        print("| %s | %s | %.0f ms | %.0f ms | %.0f ms (%.1fx) | %.0f us (%.2fx) | %.1f MiB/s "
              "(%.0f %%) |" % (name, path, med["birth_ms"], med["offer_ms"], rest,
                               rest / base["birth_ms"], med["rtt_us"],
                               med["rtt_us"] / base["rtt_us"], med["mib_s"],
                               100.0 * med["mib_s"] / base["mib_s"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
