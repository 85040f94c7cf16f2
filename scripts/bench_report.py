#!/usr/bin/env python3
"""Prints every benchmark row beside its baseline: the medians of the repetitions, the ratio
and the goal the row is held to, met or not.

Reads Google Benchmark JSON files (--benchmark_out_format=json). A case named
"Name/args" is paired with "Name_Baseline/args". A row's figure is its "bytes_per_buddy" or
"bytes_per_connection" counter when it has one, else its real time divided by its "ops"
counter (the operations one iteration performs).

With --markdown the table is printed as a Markdown table. With --before FILE... the files of an earlier run (say, of the code before a change, run in
the same conditions) add its figure and ratio to every row.

usage: bench_report.py [--markdown] RESULT.json... [--before EARLIER.json...]
"""
import json
import math
import re
import sys

# (pattern on the case name, goal text, test on (figure, ratio, n)); None: no goal at that n.
RATIO_2 = ("within 2x of baseline", lambda v, r, n: r <= 2.0)
RATIO_3 = ("within 3x of baseline", lambda v, r, n: r <= 3.0)
GOALS = [
    (r"^(Incoming|Outgoing)(Text|Data)$", *RATIO_2),
    (r"^(Buddy|Stranger)(Birth|StatusChange|Death)$", *RATIO_3),
    (r"^BirthsAfterLogin$", *RATIO_3),
    (r"^LoginStorm$", "under 1 s at 10,000", lambda v, r, n: v < 1.0 if n == 10000 else None),
    (r"^(AddUser|RemoveUser|SaveList)$", "within 2x at 10,000",
     lambda v, r, n: r <= 2.0 if n == 10000 else None),
    (r"^LoadList$", *RATIO_2),
    (r"^Lookup(All|Part)$", *RATIO_2),
    (r"^MemoryOf(Loaded|Added)Buddies$", "at most 200 B at 10,000",
     lambda v, r, n: v <= 200 if n == 10000 else None),
    (r"^RoundTrip$", "within 2x of bare TLS", lambda v, r, n: r <= 2.0),
    # Time per message: at most twice bare TLS's is at least half its throughput.
    (r"^Stream1MiB$", "at least half of bare TLS's throughput", lambda v, r, n: r <= 2.0),
    (r"^ToolReceivesWithLog$", "at least 0.5x bare TLS's messages/s", lambda v, r, n: r <= 2.0),
    (r"^ToolReceives$", "at least 0.7x bare TLS's messages/s", lambda v, r, n: r <= 1 / 0.7),
    (r"^(IdleCpu|MemoryPerConnection)$", "within 1.2x of bare TLS", lambda v, r, n: r <= 1.2),
    # CPU time a second: a network thread that kept polling would spend a whole core.
    (r"^IdleAfterAnswers$", "under 50 ms of CPU a second", lambda v, r, n: v < 0.050),
    (r"^FanOut$", "unchanged (see the run before)", None),
]
TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def row_key(run_name):
    parts = [p for p in run_name.split("/")
             if p != "real_time" and not p.startswith(("min_time:", "iterations:"))]
    return parts[0], "/".join(parts[1:])


def load(paths):
    rows = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            name, args = row_key(b.get("run_name", b["name"]))
            if b.get("error_occurred"):
                rows[(name, args)] = ("error", b.get("error_message", "error"))
                continue
            bytes_counter = next((c for c in ("bytes_per_buddy", "bytes_per_connection") if c in b),
                                 None)
            if bytes_counter:
                rows[(name, args)] = ("bytes", b[bytes_counter])
            else:
                seconds = b["real_time"] * TIME_UNITS[b.get("time_unit", "ns")]
                rows[(name, args)] = ("seconds", seconds / b.get("ops", 1.0))
    return rows


def show(kind, value):
    if kind == "error":
        return "ERROR " + value
    if kind == "bytes":
        return f"{value:.0f} B"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if value >= scale:
            return f"{value / scale:.3g} {unit}"
    return f"{value / 1e-9:.3g} ns"


def size_of(args):
    numbers = [int(a) for a in args.split("/") if a.isdigit()]
    return numbers[-1] if numbers else None


def goal_of(name):
    for pattern, text, test in GOALS:
        if re.match(pattern, name):
            return text, test
    return "none set in the issue", None


def ratio_in(rows, name, args):
    case, base = rows.get((name, args)), rows.get((name + "_Baseline", args))
    if not case or not base or "error" in (case[0], base[0]) or not base[1]:
        return None
    return case[1] / base[1]


def main(paths, before_paths, markdown):
    rows = load(paths)
    before = load(before_paths) if before_paths else None
    header = ("case", "figure", "baseline", "ratio", "goal", "met")
    if before is not None:
        header += ("before", "ratio before")
    table = [header]
    storms = {}
    for (name, args), (kind, value) in rows.items():
        if name.endswith("_Baseline"):
            continue
        label = f"{name}/{args}" if args else name
        base = rows.get((name + "_Baseline", args))
        n = size_of(args)
        goal, test = goal_of(name)
        earlier = ()
        if before is not None:
            old, old_ratio = before.get((name, args)), ratio_in(before, name, args)
            earlier = (show(*old) if old else "-", f"{old_ratio:.2f}" if old_ratio else "-")
        if kind == "error" or not base or base[0] == "error":
            table.append((label, show(kind, value), show(*base) if base else "-", "-", goal, "no") +
                         earlier)
            continue
        ratio = ratio_in(rows, name, args)
        if ratio is None:  # both are there, so the baseline is zero
            ratio = math.inf
        verdict = test(value, ratio, n) if test else None
        met = "-" if verdict is None else ("yes" if verdict else "NO")
        table.append((label, show(kind, value), show(*base), f"{ratio:.2f}", goal, met) + earlier)
        if name == "LoginStorm" and n:
            storms[n] = value
    if 1000 in storms and 10000 in storms:
        growth = storms[10000] / storms[1000]
        allowed = 10 * math.log(10000) / math.log(1000)
        row = ("LoginStorm growth 1,000 -> 10,000", f"x{growth:.1f}", "-", "-",
               f"at most x{allowed:.1f} (N log N)", "yes" if growth <= allowed else "NO")
        if before is not None:
            old = [before.get(("LoginStorm", str(k))) for k in (1000, 10000)]
            ok = all(o and o[0] == "seconds" for o in old)
            row += (f"x{old[1][1] / old[0][1]:.1f}" if ok else "-", "-")
        table.append(row)
    if markdown:
        for i, r in enumerate(table):
            print("| " + " | ".join(str(c) for c in r) + " |")
            if i == 0:
                print("|" + "---|" * len(header))
        return
    widths = [max(len(str(r[i])) for r in table) for i in range(len(header))]
    for i, r in enumerate(table):
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))


if __name__ == "__main__":
    args = sys.argv[1:]
    markdown = "--markdown" in args
    args = [a for a in args if a != "--markdown"]
    earlier = []
    if "--before" in args:
        at = args.index("--before")
        args, earlier = args[:at], args[at + 1:]
    if not args:
        sys.exit(__doc__.strip().splitlines()[-1])
    main(args, earlier, markdown)
