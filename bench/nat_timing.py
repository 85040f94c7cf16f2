#!/usr/bin/env python3
"""Connect time, round trip and throughput per path to a peer behind a NAT, each beside the
baseline of the same simulated internet: plain TCP+TLS through a port forwarded by hand on the
router (root only; KOVCollaborationInfra/KOVRTCP2PImpl.m/host/P2PNetwork/Nat/tests/nat/kovnat.py
makes the namespaces and tears them down).

Internets, each with its paths; every round runs each path of its internet once, in turn:
  cone / cone, miniupnpd on r2   forwarded (baseline), ice-direct, mapped
  symmetric / symmetric          forwarded (baseline), relay (TURN over UDP)
  UDP blocked in both homes      forwarded (baseline), relay (TURN over TCP)

kovp2p-nat-peer plays both hosts (h1 controls and dials; h2 listens where a path needs it).
Figures, medians over the rounds: offer to TLS (from reading the other's offer to the end of
the TLS 1.3 handshake, as h1 reports it), start to TLS (from just before both processes start
to h1's report: gathering, the mapping and the offers included), the round trip of a 64-byte
message over TLS (median of 200, h1), and 16 MiB sent h1 to h2 over TLS until h2's receipt.

    sudo python3 bench/nat_timing.py [--rounds 3] [--peer PATH/kovp2p-nat-peer]

Without --peer it builds kovp2p-nat-peer optimised in build/bench, as scripts/bench.sh builds
the benchmarks, and uses that.
"""

import argparse
import os
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "KOVCollaborationInfra", "KOVRTCP2PImpl.m", "host",
                                "P2PNetwork", "Nat", "tests", "nat"))
import kovnat  # noqa: E402
from nat_test import Run  # noqa: E402

FORWARDED_PORT = 7040
MAPPED_PORT = 7041


def build():
    build_dir = os.path.join(ROOT, "build", "bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DKOVRTC_BENCHMARKS=ON"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "kovp2p-nat-peer"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "KOVCollaborationInfra", "KOVRTCP2PImpl.m", "host",
                        "kovp2p-nat-peer")


def measure(run, case, path, args1, args2):
    """One bench round of one path: h1's figures."""
    p1, p2 = run.pair(case, args1 + ["--bench"], args2 + ["--bench"], timeout=120)
    for p in (p1, p2):
        if p.events("failed") or p.popen.returncode != 0:
            raise kovnat.LanError("%s failed:\n%s" % (p.label, p.describe()))
    connected = p1.events("connected")[0]
    bench = p1.events("bench")[0]
    if connected["path"] != path:
        raise kovnat.LanError("%s took %s, not %s" % (case, connected["path"], path))
    arrival = next(t for t, _, parsed in p1.out.items
                   if isinstance(parsed, dict) and parsed.get("event") == "connected")
    start_ms = (arrival - min(p1.started, p2.started)) / 1e6
    return {"offer_ms": connected["ms"], "start_ms": start_ms, "rtt_us": bench["rtt_us"],
            "mib_s": bench["mib_s"]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--peer")
    args = parser.parse_args()
    if not kovnat.is_root():
        print("needs root (network namespaces)")
        return 1
    program = args.peer or build()
    kovnat.guard(1800)
    internets = [
        ("cone / cone", ({}, {"upnp": "allow"}), [
            ("ice-direct", lambda r, h1, h2: (r.turn_args(h1), r.turn_args(h2))),
            ("mapped", lambda r, h1, h2: (r.turn_args(h1), r.turn_args(h2) + [
                "--listen", "%s:%d" % (h2.address4, MAPPED_PORT), "--port-mapping", "natpmp"])),
        ]),
        ("symmetric / symmetric", ({"symmetric": True}, {"symmetric": True}), [
            ("relay", lambda r, h1, h2: (r.turn_args(h1), r.turn_args(h2))),
        ]),
        ("UDP blocked", ({"block_udp": True}, {"block_udp": True}), [
            ("relay", lambda r, h1, h2: (r.turn_args(h1, tcp=True), r.turn_args(h2, tcp=True))),
        ]),
    ]
    rows = []
    for name, routers, paths in internets:
        run = Run(program)
        with kovnat.Internet(routers=routers) as run.net:
            h1, h2 = run.net.hosts
            r2 = run.net.routers[1]
            r2.forward_port(FORWARDED_PORT, h2.address4)
            baseline = ("forwarded", lambda r, a, b: (
                ["--dial", "%s:%d" % (r2.wan4, FORWARDED_PORT), "--local", a.address4],
                ["--listen", "%s:%d" % (b.address4, FORWARDED_PORT), "--accept",
                 "--local", b.address4]))
            figures = {}
            for round_number in range(args.rounds):
                for path, make in [baseline] + paths:
                    a1, a2 = make(run, h1, h2)
                    case = "%s-%s-%d" % (name, path, round_number)
                    figures.setdefault(path, []).append(measure(run, case, path, a1, a2))
                    print("  %s, %s, round %d: %s" % (name, path, round_number + 1,
                                                     figures[path][-1]), flush=True)
            base = {k: statistics.median(f[k] for f in figures["forwarded"])
                    for k in figures["forwarded"][0]}
            for path in [p for p, _ in [baseline] + paths]:
                med = {k: statistics.median(f[k] for f in figures[path]) for k in base}
                rows.append((name, path, med, base))
    print()
    print("| internet | path | offer to TLS | start to TLS | round trip | 16 MiB |")
    print("|---|---|---|---|---|---|")
    for name, path, med, base in rows:
        print("| %s | %s | %.1f ms (%.2fx) | %.0f ms (%.2fx) | %d us (%.2fx) | %.1f MiB/s "
              "(%.0f %%) |" % (name, path, med["offer_ms"], med["offer_ms"] / base["offer_ms"],
                              med["start_ms"], med["start_ms"] / base["start_ms"],
                              med["rtt_us"], med["rtt_us"] / base["rtt_us"], med["mib_s"],
                              100.0 * med["mib_s"] / base["mib_s"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
