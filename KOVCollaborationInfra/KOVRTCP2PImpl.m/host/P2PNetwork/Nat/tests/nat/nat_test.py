#!/usr/bin/env python3
"""Reaching a peer behind a NAT, in simulated internets of network namespaces that this test
makes and removes (kovnat.py): two homes behind nftables routers, a server with coturn, and
miniupnpd on a router where a case needs one. kovp2p-nat-peer plays each host.

Cases, each bounded in time; the first that fails ends the run with what every process said:
  port mapping     NAT-PMP, UPnP and auto: the mapping made (the router's ruleset shows it and
                   a dial from outside reaches the port), renewed, and gone after SIGTERM; a
                   router without NAT-PMP/UPnP and one that refuses: one clear line each.
  paths            two hosts exchange offers through files, connect, run TLS 1.3, exchange
                   1,000 messages each way in order and 1 MiB, and report the path:
                     cone / cone                      -> ice-direct
                     symmetric / symmetric            -> relay (TURN over UDP)
                     UDP blocked / UDP blocked        -> relay (TURN over TCP)
                     symmetric / cone with a mapping  -> mapped (plain TCP+TLS, no ICE)
                     cone / cone over IPv6            -> ice-direct, IPv6
                     symmetric / symmetric, no STUN or TURN -> "no way through" within 10 s

Exit status 0: passed, 1: failed, 77: skipped (not root, or a tool missing), as ctest's
SKIP_RETURN_CODE expects.

Usage: nat_test.py --peer PATH/kovp2p-nat-peer
"""

import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kovnat  # noqa: E402

SKIP = 77
TOTAL_S = 280
CASE_S = 40  # each path case: both peers done within this
MAPPING_S = 8
NO_WAY_S = 10
# Run in the server namespace: exit 0 when a TCP connection to (address, port) is made.
DIAL = ("import socket,sys\ntry:\n socket.create_connection((%r,%d),2).close()\n"
        "except OSError:\n sys.exit(1)\n")


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


class Run:
    def __init__(self, program):
        self.program = program
        self.net = None

    # --- Helpers.

    def turn_args(self, host, tcp=False):
        """The group's STUN and TURN server, and host candidates on the home's IPv4 address
        only (over IPv6 there is no NAT: a case of its own)."""
        secret = self.net.turn_secret_file(host)
        url = "turn:%s@%s:%d%s" % (kovnat.TURN_USER, kovnat.SERVER4, kovnat.TURN_PORT,
                                   "?transport=tcp" if tcp else "")
        return ["--stun", "%s:%d" % (kovnat.SERVER4, kovnat.TURN_PORT), "--turn", url,
                "--turn-secret-file", secret, "--local", host.address4]

    def peer(self, host, label, args):
        return host.spawn([self.program] + args, label, {"KOVRTC_TRACE": "stderr"})

    def pair(self, case, args1, args2, timeout=CASE_S):
        """Runs host 1 (controlling) and host 2 with offers through files; returns both Procs
        once each has ended (or raises)."""
        h1, h2 = self.net.hosts
        slug = re.sub(r"[^a-z0-9]+", "-", case.lower())
        offer1 = os.path.join(self.net.dir, slug + "-1.offer")
        offer2 = os.path.join(self.net.dir, slug + "-2.offer")
        p1 = self.peer(h1, slug + "-h1", ["--role", "controlling", "--offer-out", offer1,
                                           "--offer-in", offer2] + args1)
        p2 = self.peer(h2, slug + "-h2", ["--role", "controlled", "--offer-out", offer2,
                                           "--offer-in", offer1] + args2)
        for p in (p1, p2):
            ended = p.wait_for(lambda e: isinstance(e, dict) and e.get("event") in
                               ("done", "failed"), timeout)
            check(ended, "%s: no end within %d s:\n%s" % (p.label, timeout, p.describe()))
            p.popen.wait(10)
        return p1, p2

    def expect_path(self, case, path, family, args1, args2):
        p1, p2 = self.pair(case, args1, args2)
        for p in (p1, p2):
            failed = p.events("failed")
            check(not failed, "%s failed: %s\n%s" % (p.label, failed, p.describe()))
            check(p.popen.returncode == 0, "%s exited %s\n%s" % (p.label, p.popen.returncode,
                                                                  p.describe()))
            connected = p.events("connected")[0]
            check(connected["path"] == path and connected["family"] == family,
                  "%s: path %s over %s, expected %s over %s" % (
                      p.label, connected["path"], connected["family"], path, family))
            check(connected["tls"] == "TLSv1.3", "%s: %s" % (p.label, connected["tls"]))
            exchanged = p.events("exchanged")
            check(exchanged and exchanged[0]["messages"] == 1000 and
                  exchanged[0]["bytes"] == 1 << 20, "%s: exchanged %s" % (p.label, exchanged))
        c1 = p1.events("connected")[0]
        print("  %-34s -> %s over %s (%s), connected in %.0f ms" % (
            case, c1["path"], c1["family"], c1["remote"], c1["ms"]))

    def wait_mapping(self, proc, what, timeout=MAPPING_S, start=0):
        event = proc.wait_event("mapping", timeout, start, what=what)
        check(event, "%s: no mapping %s within %d s:\n%s" % (proc.label, what, timeout,
                                                           proc.describe()))
        return event

    # --- The cases.

    def mapping(self, mode, via, port):
        h1, r1 = self.net.hosts[0], self.net.routers[0]
        p = self.peer(h1, "map-" + mode, ["--map-only", "--listen", "%s:%d" % (h1.address4, port),
                                          "--port-mapping", mode, "--mapping-lifetime", "4"])
        mapped = self.wait_mapping(p, "mapped")
        check(mapped["via"] == via and mapped["address"] == r1.wan4 and mapped["port"] == port,
              "mapping %s: %s" % (mode, mapped))
        rules = r1.ruleset_text()
        check("dport %d dnat ip to %s:%d" % (port, h1.address4, port) in rules,
              "the router's ruleset has no mapping of port %d:\n%s" % (port, rules))
        check(self.net.srv.status(["python3", "-c", DIAL % (r1.wan4, port)]) == 0,
              "a dial from outside to %s:%d did not reach the host" % (r1.wan4, port))
        renewed = self.wait_mapping(p, "renewed", 6)
        check(renewed["port"] == port, "renewed: %s" % renewed)
        p.stop()
        check(p.popen.returncode == 0, "the mapper exited %s:\n%s" % (p.popen.returncode,
                                                                     p.describe()))
        check(p.events("mapping") and p.events("mapping")[-1]["what"] == "removed",
              "no removal reported:\n%s" % p.describe())
        rules = r1.ruleset_text()
        check("dport %d " % port not in rules,
              "the mapping of port %d is still on the router after stop:\n%s" % (port, rules))
        print("  mapping %-7s through %-6s: %s:%d made, seen on the router, reached from "
              "outside, renewed, removed at SIGTERM" % (mode, via, mapped["address"], port))

    def mapping_refused(self, host, label, expect):
        start = time.monotonic()
        p = self.peer(host, label, ["--map-only", "--listen", "%s:7010" % host.address4,
                                    "--port-mapping", "auto"])
        failed = self.wait_mapping(p, "failed", 6)
        took = time.monotonic() - start
        p.stop()
        lines = [l for l in p.stderr_text().splitlines() if "KOVP2PNat: mapping:" in l]
        check(any(expect in l for l in lines),
              "%s: no line saying %r:\n%s" % (label, expect, "\n".join(lines)))
        print("  %-40s: %r after %.1f s (%s)" % (label, expect, took, failed["why"]))

    def run(self):
        print("internet 1: cone / cone; miniupnpd on r1 (allowing) and r2 (refusing)")
        with kovnat.Internet(routers=({"upnp": "allow"}, {"upnp": "refuse"})) as self.net:
            self.mapping("natpmp", "natpmp", 7001)
            self.mapping("upnp", "upnp", 7002)
            self.mapping("auto", "natpmp", 7003)
            self.mapping_refused(self.net.hosts[1], "a router that refuses",
                                 "the router refused the mapping")
            h1, h2 = self.net.hosts
            self.expect_path("cone / cone", "ice-direct", "IPv4", self.turn_args(h1),
                             self.turn_args(h2))
            self.expect_path("cone / cone over IPv6", "ice-direct", "IPv6",
                             ["--local", h1.address6], ["--local", h2.address6])
        print("internet 2: symmetric / symmetric, no miniupnpd")
        with kovnat.Internet(routers=({"symmetric": True}, {"symmetric": True})) as self.net:
            h1, h2 = self.net.hosts
            self.mapping_refused(h1, "a router without NAT-PMP or UPnP",
                                 "no NAT-PMP or UPnP router answered")
            self.expect_path("symmetric / symmetric", "relay", "IPv4", self.turn_args(h1),
                             self.turn_args(h2))
            start = time.monotonic()
            p1, p2 = self.pair("no STUN or TURN", ["--local", h1.address4],
                               ["--local", h2.address4], NO_WAY_S + 5)
            took = time.monotonic() - start
            for p in (p1, p2):
                failed = p.events("failed")
                check(failed and failed[0]["why"].startswith("no way through"),
                      "%s: expected a failure saying no way through:\n%s" % (p.label,
                                                                          p.describe()))
            check(took < NO_WAY_S, "the failure took %.1f s" % took)
            print("  %-34s -> %r after %.1f s" % ("symmetric / symmetric, no STUN or TURN",
                                                 p1.events("failed")[0]["why"], took))
        print("internet 3: UDP blocked in both homes")
        with kovnat.Internet(routers=({"block_udp": True}, {"block_udp": True})) as self.net:
            h1, h2 = self.net.hosts
            self.expect_path("UDP blocked / UDP blocked", "relay", "IPv4",
                             self.turn_args(h1, tcp=True), self.turn_args(h2, tcp=True))
        print("internet 4: symmetric / cone with miniupnpd")
        with kovnat.Internet(routers=({"symmetric": True}, {"upnp": "allow"})) as self.net:
            h1, h2 = self.net.hosts
            r2 = self.net.routers[1]
            self.expect_path("symmetric / cone with a mapping", "mapped", "IPv4",
                             self.turn_args(h1), self.turn_args(h2) + [
                                 "--listen", "%s:7020" % h2.address4, "--port-mapping", "auto"])
            rules = r2.ruleset_text()
            check("dport 7020 " not in rules,
                  "the mapping is still on the router after the peer ended:\n%s" % rules)
            print("  the mapping of port 7020 is gone from r2 after the peer ended")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer", required=True)
    args = parser.parse_args()
    if not kovnat.is_root():
        print("skipped: network namespaces need root")
        return SKIP
    missing = kovnat.missing_tools()
    if missing:
        print("skipped: missing tools: %s (scripts/ensure-deps.sh installs them)" % " ".join(missing))
        return SKIP
    kovnat.guard(TOTAL_S)
    run = Run(args.peer)
    try:
        run.run()
    except (Failure, kovnat.LanError, kovnat.kovlan.Timeout) as failure:
        print("FAILED: %s" % failure)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
