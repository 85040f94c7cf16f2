#!/usr/bin/env python3
"""Discovery timings on a LAN of network namespaces (root only; see
KOVCollaborationInfra/KOVRTCP2PImpl.m/host/P2PNetwork/Discovery/tests/lan/kovlan.py for the LAN and
its teardown).

Two watchers, alice (host a) and bob (host b), run throughout: kovrtc-host processes (the
default, --program host: births and deaths as the module reports them, watched users in a
watch list), or the peer program kovp2p-dnssd-peer (--program peer: the core and the DNS-SD
source alone, as their notifications). Each round starts a third peer,
carol, in host c, waits until both watchers see her born, then kills her with SIGKILL and waits
until both see her death. Two kinds of round alternate, so that both meet the same machine:

  dns-sd  carol is given no address: she is found through DNS-SD (published, browsed,
          resolved) and dials or is dialed as the core decides;
  given   the baseline: carol is given alice's and bob's addresses and runs without discovery,
          so that only the process start, the TLS connections and the hellos remain.

Figures, per kind: start to birth (from just before carol's process is started to the later
of the two watchers' birth notifications, each stamped by its process with CLOCK_MONOTONIC,
one clock for the whole machine) and kill to death (from just before SIGKILL to the later of
the two deaths). With the peer program, dns-sd rounds also time start to found: until both
watchers have resolved carol's own announcement (her service published, probed, announced,
browsed and resolved; read from their traces); her birth usually comes first, because carol
finds the watchers' services already known to her daemon and dials them. The core's own settings are the defaults (heartbeat 2 s x 3, DNS-SD re-offer
2 s doubling to 60 s).

    sudo python3 bench/dnssd_timing.py [--rounds 20] [--program host|peer] [--path PATH]

Without --path it builds kovrtc-host and the plug-in (or kovp2p-dnssd-peer) optimised in
build/bench, as scripts/bench.sh builds the benchmarks, and uses that.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "KOVCollaborationInfra/KOVRTCP2PImpl.m/host/P2PNetwork/Discovery/tests/lan"))
import kovlan  # noqa: E402
from lanpeer import HostPeer, Peer  # noqa: E402

WAIT_S = 30  # a round that takes longer than this fails the run


def build(program):
    build = os.path.join(ROOT, "build/bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DKOVRTC_BENCHMARKS=ON"], check=True, stdout=subprocess.DEVNULL)
    targets = ["kovrtc-host", "KOVRTCP2PImpl"] if program == "host" else ["kovp2p-dnssd-peer"]
    subprocess.run(["cmake", "--build", build, "--target"] + targets, check=True,
                   stdout=subprocess.DEVNULL)
    host = os.path.join(build, "KOVCollaborationInfra/KOVRTCP2PImpl.m/host")
    return os.path.join(host, "App/kovrtc-host" if program == "host" else "kovp2p-dnssd-peer")


def later_event(watchers, event, name, start):
    """The latest monotonic time among the watchers' first `event` about `name` from mark
    `start` on (one mark per watcher), or fails."""
    times = []
    for watcher in watchers:
        seen = watcher.wait(event, WAIT_S, start[watcher.name], name=name)
        if not seen:
            raise RuntimeError("%s did not see %s's %s within %d s" % (watcher.name, name, event,
                                                                     WAIT_S))
        times.append(seen["t"])
    return max(times)


def found_by_all(watchers, name, start):
    """The latest time among the watchers' first trace of resolving `name`'s service."""
    claim = 'claims "%s"' % name
    times = []
    for watcher in watchers:
        seen = watcher.proc.wait_for(lambda p: isinstance(p, dict) and p.get("event") == "trace"
                                     and "dns-sd: " in p["text"] and claim in p["text"],
                                     WAIT_S, start[watcher.name])
        if not seen:
            raise RuntimeError("%s did not resolve %s's service" % (watcher.name, name))
        times.append(seen["t"])
    return max(times)


def start(run, host, name, **options):
    """A peer with the defaults of the core and the source, watching alice, bob and carol."""
    if run.kind == "host":
        return HostPeer(run.program, host, name, ["alice", "bob", "carol"], heartbeat_ms=None,
                        **options)
    return Peer(run.program, host, name, heartbeat_ms=None, reoffer_ms=None,
                extra=["--trace-events"], **options)


def round_trip(run, lan, watchers, kind):
    marks = {w.name: w.mark() for w in watchers}
    options = {"storage": lan["c"].dir + "/carol"}
    if kind == "given":
        options.update(discovery=False, peers=[w.address for w in watchers])
    spawned = time.monotonic_ns()
    carol = start(run, lan["c"], "carol", **options)
    born = later_event(watchers, "birth", "carol", marks)
    found = None
    if kind == "dns-sd" and run.kind == "peer":
        found = found_by_all(watchers, "carol", marks)
    marks = {w.name: w.mark() for w in watchers}
    killed = time.monotonic_ns()
    carol.proc.signal(signal.SIGKILL)
    died = later_event(watchers, "death", "carol", marks)
    carol.proc.stop()
    run.rows.append((kind, (born - spawned) / 1e6, (died - killed) / 1e6,
                     (found - spawned) / 1e6 if found else None))


def summary(values):
    values = sorted(values)
    p90 = values[min(len(values) - 1, int(round(0.9 * (len(values) - 1))))]
    return "median %7.1f ms  min %7.1f  p90 %7.1f  max %7.1f" % (
        statistics.median(values), values[0], p90, values[-1])


class Run:
    def __init__(self, kind, program):
        self.kind = kind
        self.program = program
        self.rows = []


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=20, help="rounds of each kind")
    parser.add_argument("--program", choices=["host", "peer"], default="host",
                        help="kovrtc-host (host) or kovp2p-dnssd-peer (peer)")
    parser.add_argument("--path", help="the program's path (default: built in build/bench)")
    args = parser.parse_args()
    if not kovlan.is_root():
        print("needs root: it makes network namespaces, D-Bus buses and avahi-daemons")
        return 77
    program = os.path.abspath(args.path) if args.path else build(args.program)
    kovlan.guard(120 + args.rounds * 2 * WAIT_S)
    run = Run(args.program, program)
    with kovlan.Lan(["a", "b", "c"]) as lan:
        alice = start(run, lan["a"], "alice")
        bob = start(run, lan["b"], "bob")
        if not alice.wait("birth", WAIT_S, name="bob") or not bob.wait("birth", WAIT_S,
                                                                         name="alice"):
            raise RuntimeError("alice and bob did not meet")
        # A first round of each kind that is not counted: carol's identity is created then.
        for kind in ("dns-sd", "given"):
            round_trip(run, lan, [alice, bob], kind)
        run.rows.clear()
        for _ in range(args.rounds):
            for kind in ("dns-sd", "given"):
                round_trip(run, lan, [alice, bob], kind)
    print("%s: %d rounds of each kind, %d cores, load %s" % (
        os.path.basename(program), args.rounds, os.cpu_count(),
        " ".join("%.1f" % x for x in os.getloadavg())))
    for kind in ("dns-sd", "given"):
        rows = [r for r in run.rows if r[0] == kind]
        print("%-7s start to birth:  %s" % (kind, summary([r[1] for r in rows])))
        print("%-7s kill to death:   %s" % (kind, summary([r[2] for r in rows])))
        if kind == "dns-sd" and run.kind == "peer":
            print("%-7s start to found:  %s" % (kind, summary([r[3] for r in rows])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
