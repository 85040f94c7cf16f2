#!/usr/bin/env python3
"""Whether, and how fast, two newcomers meet through the DHT, on loopback.

For each size it starts a network of that many DHT nodes (kovp2p-dht-peer --node: the first
alone, each other one joining through a node started before it), then runs trials one after
the other. In a trial, two new peers that watch each other start at the same moment, each
knowing only one node of the network, picked at random, as a new user would start; the
trial measures, at each of them, the time from the spawn of the pair to the other's birth.
Each peer leaves when the trial ends, so the network sees newcomers come and go as it would.

The baseline, in the same run and alternating with it, is a pair given each other's
addresses (--peer, DHT off), also started at the same moment.

  bench/dht_meeting.py [--sizes 10,50,200] [--trials N] [--build DIR] [--json FILE]

A pair that has not met within --give-up seconds counts as never met. Builds kovp2p-dht-peer
optimised in build/bench (as scripts/bench.sh builds the benchmarks) unless --build names a
build directory that has it. Every process it starts is ended by it.
"""
import argparse
import json
import os
import random
import socket
import sys
import time

import dht_timing
from dht_timing import Run

GOAL_P99_MS = 500
GOAL_P50_RATIO = 2.0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_network(run, size):
    """`size` DHT nodes; returns their addresses."""
    addresses = []
    for i in range(size):
        join = ["--dht-bootstrap", random.choice(addresses)] if addresses else []
        node = run.start(["--node", "--dht-bind", "127.0.0.1:0"] + join)
        run.wait(lambda: node.first("node "))
        addresses.append(node.first("node ")[1].split()[1])
    return addresses


def trial(run, kind, index, addresses, give_up):
    """Start times to birth (ms) at each peer of a new pair, None for a side that never saw
    the other."""
    names = ["%s%da" % (kind, index), "%s%db" % (kind, index)]
    if kind == "dht":
        known = random.sample(addresses, 2)
        extra = [["--dht-bootstrap", known[0]], ["--dht-bootstrap", known[1]]]
    else:
        ports = [free_port(), free_port()]
        extra = [["--listen", "127.0.0.1:%d" % ports[0], "--peer", "127.0.0.1:%d" % ports[1]],
                 ["--listen", "127.0.0.1:%d" % ports[1], "--peer", "127.0.0.1:%d" % ports[0]]]
    started = time.monotonic_ns()
    pair = [run.peer(names[0], [names[1]], extra[0]), run.peer(names[1], [names[0]], extra[1])]
    met = lambda: pair[0].first("birth " + names[1]) and pair[1].first("birth " + names[0])
    try:
        run.wait(met, timeout=give_up)
    except TimeoutError:
        pass
    births = []
    for peer, other in zip(pair, reversed(names)):
        seen = peer.first("birth " + other)
        births.append((seen[0] - started) / 1e6 if seen else None)
    for peer in pair:
        peer.end()
        run.peers.remove(peer)
        run.selector.unregister(peer.proc.stdout)
    return births


def percentile(values, p):
    """The nearest-rank percentile of sorted values."""
    rank = max(1, -(-len(values) * p // 100))
    return values[int(rank) - 1]


def figures(pairs):
    """Percentiles over both sides of every pair that met; `never`: pairs that did not."""
    met = sorted(s for pair in pairs if None not in pair for s in pair)
    out = {"pairs": len(pairs), "never": sum(None in pair for pair in pairs)}
    if met:
        out.update({"p50": percentile(met, 50), "p90": percentile(met, 90),
                    "p99": percentile(met, 99), "max": met[-1]})
    return out


def measure(program, size, trials, give_up):
    run = Run(program)
    try:
        addresses = start_network(run, size)
        samples = {"dht": [], "given": []}
        for t in range(trials):
            if t % 20 == 0:
                print("%d nodes, trial %d of %d" % (size, t + 1, trials), file=sys.stderr)
            kinds = ("dht", "given") if t % 2 == 0 else ("given", "dht")
            for kind in kinds:
                samples[kind].append(trial(run, kind, t, addresses, give_up))
        return {kind: figures(values) for kind, values in samples.items()}
    finally:
        run.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="10,50,200")
    parser.add_argument("--trials", type=int, default=200)
    parser.add_argument("--give-up", type=float, default=30.0)
    parser.add_argument("--build", default=dht_timing.DEFAULT_BUILD)
    parser.add_argument("--json", default=None)
    options = parser.parse_args()
    program = dht_timing.built_program(options.build)
    table = {}
    for size in (int(s) for s in options.sizes.split(",")):
        table[size] = measure(program, size, options.trials, options.give_up)
    if options.json:
        with open(options.json, "w") as out:
            json.dump(table, out, indent=2)
    print("| nodes | pairs | never met | DHT p50 | p90 | p99 | max | given p50 | p99 | "
          "p50 ratio | goals met |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for size, row in table.items():
        dht, given = row["dht"], row["given"]
        ms = lambda f, k: "%.1f ms" % f[k] if k in f else "-"
        ratio = dht["p50"] / given["p50"] if "p50" in dht and "p50" in given else None
        met = (dht["never"] == 0 and ratio is not None and ratio <= GOAL_P50_RATIO and
               dht["p99"] <= GOAL_P99_MS)
        print("| %d | %d | %d | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            size, dht["pairs"], dht["never"], ms(dht, "p50"), ms(dht, "p90"),
            ms(dht, "p99"), ms(dht, "max"), ms(given, "p50"), ms(given, "p99"),
            "%.2fx" % ratio if ratio else "-", "yes" if met else "no"))


if __name__ == "__main__":
    main()
