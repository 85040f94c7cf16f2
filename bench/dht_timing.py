#!/usr/bin/env python3
"""How long peers take to find each other through the DHT, on loopback.

Each run starts a bootstrap node and the peers already up (with 50 peers, each watches the
three before it and the three after it: a peer answers the offers of those it follows only),
then a newcomer that three of them watch, and that watches them, and measures at those
watchers:

  - birth: from the newcomer's start (just before its process is spawned) to its birth;
  - status: from a status change sent to the newcomer to its arrival (through the connection;
    the DHT's record says nothing of the status).

Beside it, in the same run and on the same peers, the baseline: a second newcomer given the
watchers' addresses directly (--peer), without the DHT.

  bench/dht_timing.py [--runs-3 N] [--runs-50 N] [--build DIR] [--json FILE]

Builds kovp2p-dht-peer optimised in build/bench (as scripts/bench.sh builds the benchmarks)
unless --build names a build directory that has it. Every process it starts is ended by it.
"""
import argparse
import json
import os
import random
import selectors
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIFETIME_MS = 60000  # the default lifetime: nothing expires during a run
DEFAULT_BUILD = os.path.join(ROOT, "build", "bench")


class Peer:
    """One kovp2p-dht-peer process and the lines it wrote, with their clocks."""

    def __init__(self, program, args, selector):
        self.proc = subprocess.Popen([program] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.partial = b""
        self.lines = []  # (ns, text)
        selector.register(self.proc.stdout, selectors.EVENT_READ, self)

    def read(self):
        try:
            chunk = os.read(self.proc.stdout.fileno(), 65536)
        except BlockingIOError:
            return
        self.partial += chunk
        *whole, self.partial = self.partial.split(b"\n")
        for raw in whole:
            ns, _, text = raw.decode("utf-8", "replace").partition(" ")
            self.lines.append((int(ns) if ns.isdigit() else 0, text))

    def first(self, prefix, contains=""):
        for ns, text in self.lines:
            if text.startswith(prefix) and contains in text:
                return ns, text
        return None

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def end(self):
        if self.proc.poll() is None:
            try:
                self.send("quit")
            except BrokenPipeError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Run:
    def __init__(self, program):
        self.program = program
        self.selector = selectors.DefaultSelector()
        self.peers = []
        self.storage = tempfile.mkdtemp(prefix="kovrtc-dht-timing-")
        self.network = random.randint(1, 2**31)

    def start(self, args):
        peer = Peer(self.program, args + ["--network", str(self.network),
                                          "--lifetime-ms", str(LIFETIME_MS)], self.selector)
        self.peers.append(peer)
        return peer

    def wait(self, done, timeout=120):
        deadline = time.monotonic() + timeout
        while not done():
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("waited %d s" % timeout)
            for key, _ in self.selector.select(min(left, 0.05)):
                key.data.read()

    def peer(self, name, watch, extra):
        return self.start(["--name", name, "--storage", os.path.join(self.storage, name),
                           "--watch", ",".join(watch) or ",", "--reoffer-ms", "5000"] + extra)

    def close(self):
        for peer in self.peers:
            peer.end()
        shutil.rmtree(self.storage, ignore_errors=True)


def measure(program, count):
    """One run with `count` peers in all (the newcomer included)."""
    run = Run(program)
    try:
        node = run.start(["--node", "--dht-bind", "127.0.0.1:0"])
        run.wait(lambda: node.first("node "))
        bootstrap = ["--dht-bootstrap", node.first("node ")[1].split()[1]]
        others = count - 1
        names = ["peer%02d" % i for i in range(others)]
        watchers = names[:3] if others >= 3 else names
        peers = {}
        for i, name in enumerate(names):
            watch = ring_of(names, i) + (["newcomer", "direct"] if name in watchers else [])
            peers[name] = run.peer(name, watch, bootstrap)
        run.wait(lambda: all(p.first("up ") for p in peers.values()))
        run.wait(lambda: all(all(p.first("birth " + n) for n in ring_of(names, i))
                             for i, p in enumerate(peers.values())))

        results = {}
        for kind, extra in (("dht", bootstrap), ("given", None)):
            name = "newcomer" if kind == "dht" else "direct"
            if extra is None:
                extra = []
                for w in watchers:
                    extra += ["--peer", "127.0.0.1:" + peers[w].first("up ")[1].split()[1]]
            started = time.monotonic_ns()
            newcomer = run.peer(name, watchers, extra)
            run.wait(lambda: all(peers[w].first("birth " + name) for w in watchers))
            births = [(peers[w].first("birth " + name)[0] - started) / 1e6 for w in watchers]
            code = str(2 if kind == "dht" else 3)
            changed = time.monotonic_ns()
            newcomer.send("status %s timing" % code)
            run.wait(lambda: all(peers[w].first("status %s %s" % (name, code))
                                 for w in watchers))
            status = [(peers[w].first("status %s %s" % (name, code))[0] - changed) / 1e6
                      for w in watchers]
            results[kind] = {"birth_ms": births, "status_ms": status}
        return results
    finally:
        run.close()


def ring_of(names, i):
    """The three names before and the three after the i-th, on a ring of more than six."""
    n = len(names)
    return [names[(i + k) % n] for k in (-3, -2, -1, 1, 2, 3)] if n > 6 else []


def summary(values):
    values = sorted(values)
    return {"median": statistics.median(values), "min": values[0], "max": values[-1],
            "n": len(values)}


def built_program(build):
    """The path of kovp2p-dht-peer in `build`, built optimised first when `build` is the
    default; with the trace variable unset, so that the peers trace only to their output."""
    program = os.path.join(build, "KOVCollaborationInfra", "KOVRTCP2PImpl.m", "host",
                           "P2PNetwork", "kovp2p-dht-peer")
    if build == DEFAULT_BUILD:
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DKOVRTC_BENCHMARKS=ON"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "--target", "kovp2p-dht-peer"],
                       check=True, stdout=subprocess.DEVNULL)
    os.environ.pop("KOVRTC_TRACE", None)
    return program


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs-3", type=int, default=10)
    parser.add_argument("--runs-50", type=int, default=5)
    parser.add_argument("--build", default=DEFAULT_BUILD)
    parser.add_argument("--json", default=None)
    options = parser.parse_args()
    program = built_program(options.build)
    table = {}
    for count, runs in ((3, options.runs_3), (50, options.runs_50)):
        collected = {}
        for r in range(runs):
            print("%d peers, run %d of %d" % (count, r + 1, runs), file=sys.stderr)
            for kind, result in measure(program, count).items():
                for figure, values in result.items():
                    collected.setdefault((kind, figure), []).extend(values)
        table[count] = {"%s/%s" % k: summary(v) for k, v in collected.items()}
    if options.json:
        with open(options.json, "w") as out:
            json.dump(table, out, indent=2)
    print("| peers | case | DHT: median (min-max) | given addresses: median (min-max) | samples |")
    print("|---|---|---|---|---|")
    fmt = lambda s: "%.1f ms (%.1f-%.1f)" % (s["median"], s["min"], s["max"])
    for count, figures in table.items():
        for case, label in (("birth_ms", "start to birth at a watcher"),
                            ("status_ms", "status change to its arrival (connection)")):
            dht = figures.get("dht/" + case)
            given = figures.get("given/" + case)
            print("| %d | %s | %s | %s | %d |" % (count, label, fmt(dht),
                                                  fmt(given) if given else "-", dht["n"]))


if __name__ == "__main__":
    main()
