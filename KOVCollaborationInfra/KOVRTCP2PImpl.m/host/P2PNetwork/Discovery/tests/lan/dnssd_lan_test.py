#!/usr/bin/env python3
"""Discovery on a LAN of network namespaces made by this test (see kovlan.py): kovrtc-host
processes given no addresses find each other through DNS-SD, and what the module sees comes
only from the authenticated connections.

Hosts a, b, c run an avahi-daemon each; host d has a bus but no daemon at first. alice, bob,
carol and dave are kovrtc-host on the networked core, each listening on its host's address
and following the others in a watch list (the module reports only users it follows). The
peer program kovp2p-dnssd-peer plays the parts kovrtc-host has no settings for: frank, who is
frozen and needs to come back quickly (a short re-offer time), and the impostor and mallory
behind the services avahi-publish announces. The steps run in order on one LAN, each bounded
in time; the first that fails ends the run with what every process printed. Exit status 0:
passed, 1: failed, 77: skipped (not root, or no way to make network namespaces here), as
ctest's SKIP_RETURN_CODE expects.

Usage: dnssd_lan_test.py --host PATH/kovrtc-host --peer PATH/kovp2p-dnssd-peer
"""

import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kovlan  # noqa: E402
from lanpeer import HostPeer, Peer, browse  # noqa: E402

SKIP = 77
BIRTH_S = 10  # each peer sees the others within this many seconds of its start
DEATH_S = 10
QUIET_S = 3  # a window in which something must not happen (over twice the heartbeat time)
TOTAL_S = 240
TXT_ROOM = 250  # bytes of a description in its TXT string ("desc=" + 250 = 255)
# Everyone the kovrtc-host peers follow in their watch lists.
NAMES = ["alice", "bob", "carol", "dave", "frank", "mallory"]


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def cut_utf8(text, limit):
    data = text.encode("utf-8")
    if len(data) <= limit:
        return text
    cut = limit
    while cut > 0 and (data[cut] & 0xC0) == 0x80:
        cut -= 1
    return data[:cut].decode("utf-8")


def until(predicate, timeout, interval=0.2):
    """Polls `predicate` until it returns something true or `timeout` seconds pass."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def service_of(host, user, **expect):
    """The resolved service announcing `user` that host `host` sees, matching `expect` (keys of
    the browse() dicts, or txt_<key> for a TXT value); None if there is none."""
    for service in browse(host):
        if service["txt"].get("user") != user:
            continue
        if all((service["txt"].get(k[4:]) if k.startswith("txt_") else service.get(k)) == v
               for k, v in expect.items()):
            return service
    return None


def notes(peer, starting):
    return [n["text"] for n in peer.events("note") if n["text"].startswith(starting)]


class Run:
    def __init__(self, lan, host_program, peer_program):
        self.lan = lan
        self.host_program = host_program
        self.peer_program = peer_program
        self.peers = {}

    def peer(self, host_label, name, **options):
        """A kovrtc-host."""
        p = HostPeer(self.host_program, self.lan[host_label], name, NAMES, **options)
        self.peers[options.get("label") or name] = p
        return p

    def helper(self, host_label, name, **options):
        """A kovp2p-dnssd-peer."""
        p = Peer(self.peer_program, self.lan[host_label], name, **options)
        self.peers[options.get("label") or name] = p
        return p

    def expect_births(self, watcher, names, timeout, start=0):
        for name in names:
            seen = watcher.wait("birth", timeout, start, name=name)
            check(seen, "%s did not see %s born within %d s" % (watcher.name, name, timeout))

    def expect_no(self, kind, name, watchers, start_marks, window):
        time.sleep(window)
        for watcher in watchers:
            hits = [e for e in watcher.events(kind)[:] if e.get("name") == name]
            later = [e for e in hits if e["t"] >= start_marks[watcher.name]]
            check(not later, "%s saw a %s of %s: %s" % (watcher.name, kind, name, later))

    # --- The steps.

    def births(self):
        alice = self.peer("a", "alice")
        bob = self.peer("b", "bob")
        carol = self.peer("c", "carol")
        trio = [alice, bob, carol]
        for p in trio:
            self.expect_births(p, [q.name for q in trio if q is not p], BIRTH_S)
        for p in trio:
            own = [e for e in p.events("birth") if e["name"] == p.name]
            check(len(own) == 1, "%s saw its own birth %d times" % (p.name, len(own)))
        print("  births: each of alice, bob, carol saw the other two, given no addresses")

    def avahi_browse_sees_each_peer(self):
        for p in (self.peers["alice"], self.peers["bob"], self.peers["carol"]):
            want = {"v": "1", "user": p.name, "status": "0", "desc": "", "fp": p.fingerprint}
            service = until(lambda: service_of(self.lan["a"], p.name), 10)
            check(service, "avahi-browse in a does not list %s" % p.name)
            check(service["txt"] == want, "TXT of %s: %s, expected %s" % (p.name, service["txt"],
                                                                          want))
            check((service["address"], service["port"]) == (p.host.address, p.port),
                  "%s resolves to %s:%d, listens on %s" % (p.name, service["address"],
                                                          service["port"], p.address))
            check(service["name"] == p.name and service["protocol"] == "IPv4",
                  "%s published as %r over %s" % (p.name, service["name"], service["protocol"]))
        ipv6 = [s for s in browse(self.lan["a"]) if s["protocol"] != "IPv4"]
        check(not ipv6, "peers listening on IPv4 announced over IPv6 too: %s" % ipv6)
        print("  avahi-browse -rpt: alice, bob and carol with their TXT records and addresses")

    def status_change(self):
        alice, bob, carol = self.peers["alice"], self.peers["bob"], self.peers["carol"]
        description = "in a meeting \u2014 \u00fcn\u00efc\u00f8d\u00e9 " + "\u20ac" * 100
        marks = {p.name: p.mark() for p in (alice, carol)}
        bob.set_status(2, description)
        for p in (alice, carol):
            seen = p.wait("status", 5, marks[p.name], name="bob", status=2)
            check(seen and seen["description"] == description,
                  "%s did not get bob's status 2 with its whole description: %s" % (p.name, seen))
        expected = cut_utf8(description, TXT_ROOM)
        service = until(lambda: service_of(self.lan["c"], "bob", txt_status="2"), 10)
        check(service, "bob's TXT status did not become 2")
        check(service["txt"]["desc"] == expected,
              "bob's TXT desc is %r (%d bytes), expected %r" % (
                  service["txt"]["desc"], len(service["txt"]["desc"].encode()), expected))
        print("  status change: 300-byte description arrived whole; TXT desc cut to %d bytes" %
              len(expected.encode()))

    def service_gone_connection_lives(self):
        alice, bob, carol = self.peers["alice"], self.peers["bob"], self.peers["carol"]
        start = {p.name: time.monotonic_ns() for p in (alice, carol)}
        self.lan.stop_avahi(self.lan["b"])
        check(until(lambda: service_of(self.lan["a"], "bob") is None, 10),
              "bob's service still listed after b's avahi-daemon stopped")
        self.expect_no("death", "bob", [alice, carol], start, QUIET_S)
        marks = {p.name: p.mark() for p in (alice, carol)}
        bob.set_status(3, "still here")
        for p in (alice, carol):
            check(p.wait("status", 5, marks[p.name], name="bob", status=3),
                  "%s got no status from bob after his service vanished" % p.name)
        check(until(lambda: notes(bob, "no avahi-daemon reachable"), 5),
              "bob did not say that no avahi-daemon is reachable")
        self.lan.start_avahi(self.lan["b"])
        self.lan.wait_avahi(self.lan["b"])
        check(until(lambda: service_of(self.lan["a"], "bob", txt_status="3"), 15),
              "bob's service did not come back after b's avahi-daemon restarted")
        check(notes(bob, "discovery: avahi-daemon reachable now"),
              "bob did not say the daemon is reachable again")
        check(len(notes(bob, "no avahi-daemon reachable")) == 1, "bob said it more than once")
        self.expect_no("death", "bob", [alice, carol], start, 0)
        print("  service withdrawn while connected: no death, status still flows; republished "
              "when the daemon came back")

    def frozen_peer_dies_though_announced(self):
        alice, bob = self.peers["alice"], self.peers["bob"]
        marks = {p.name: p.mark() for p in (alice, bob)}
        frank = self.helper("c", "frank")
        self.expect_births(alice, ["frank"], BIRTH_S, marks["alice"])
        self.expect_births(bob, ["frank"], BIRTH_S, marks["bob"])
        marks = {p.name: p.mark() for p in (alice, bob)}
        frank.proc.signal(signal.SIGSTOP)
        try:
            for p in (alice, bob):
                check(p.wait("death", DEATH_S, marks[p.name], name="frank"),
                      "%s did not see frozen frank die" % p.name)
            check(service_of(self.lan["a"], "frank"), "frank's service is not announced")
        finally:
            frank.proc.signal(signal.SIGCONT)
        for p in (alice, bob):
            check(p.wait("birth", 20, marks[p.name], name="frank"),
                  "%s did not see frank again after he woke (his service stayed announced)" %
                  p.name)
        frank.proc.send("quit")
        print("  frozen frank: dead for alice and bob while still announced, born again on "
              "waking")

    def killed_peer_dies(self):
        alice, bob, carol = self.peers["alice"], self.peers["bob"], self.peers["carol"]
        marks = {p.name: p.mark() for p in (alice, carol)}
        bob.proc.signal(signal.SIGKILL)
        bob.proc.stop()
        for p in (alice, carol):
            check(p.wait("death", DEATH_S, marks[p.name], name="bob"),
                  "%s did not see killed bob die" % p.name)
        check(until(lambda: service_of(self.lan["a"], "bob") is None, 10),
              "killed bob's service still listed")
        print("  bob killed: dead for alice and carol, his service withdrawn")

    def publish(self, label, tag, name, port, txt, host=None):
        argv = ["avahi-publish", "-s"] + (["-H", host] if host else [])
        proc = self.lan[label].spawn(argv + [name, "_kovrtc._tcp", str(port)] + txt, tag)
        check(until(lambda: "Established" in proc.stderr_text() or not proc.alive(), 10) and
              proc.alive(), "avahi-publish did not establish %s:\n%s" % (name, proc.describe()))
        return proc

    def impostors_never_become_peers(self):
        alice, carol = self.peers["alice"], self.peers["carol"]
        real_bob = self.peers["bob"].fingerprint
        impostor = self.helper("b", "bob", storage=self.lan["b"].dir + "/impostor",
                               discovery=False, label="impostor")
        mallory = self.helper("b", "mallory", discovery=False)
        carol_host = self.lan["c"].hostname + ".local"
        # Each announces user=bob; the service names differ so that no cache mixes two of them.
        # expected: who refuses it, with which notice, naming whom.
        cases = [
            ("bob's fingerprint, another identity behind it", "bob", None, impostor.port,
             real_bob, {"alice": ("ClaimNotProven", "bob"), "carol": ("ClaimNotProven", "bob")}),
            ("its own fingerprint under bob's pinned name", "bob (own key)", None, impostor.port,
             impostor.fingerprint,
             {"alice": ("NameRefused", "bob"), "carol": ("NameRefused", "bob")}),
            ("bob's name and fingerprint at another peer's address", "bob (mallory's address)",
             None, mallory.port, real_bob,
             {"alice": ("ClaimNotProven", "mallory"), "carol": ("ClaimNotProven", "mallory")}),
            # Alice is connected to carol: that address may not be dialed again at all, or is
            # refused as mallory's was; carol dials herself and lets it go. Either way no bob,
            # and carol stays.
            ("bob's name and fingerprint at carol's address", "bob (carol's address)", carol_host,
             self.peers["carol"].port, real_bob, {}),
        ]
        for what, service, host, port, fingerprint, expected in cases:
            start = {p.name: time.monotonic_ns() for p in (alice, carol)}
            marks = {p.name: p.mark() for p in (alice, carol)}
            txt = ["v=1", "user=bob", "status=0", "desc=", "fp=" + fingerprint]
            publisher = self.publish("b", "avahi-publish", service, port, txt, host)
            refused = {}
            for name, (kind, proven) in expected.items():
                p = self.peers[name]
                notice = p.wait("notice", 10, marks[name], kind=kind, name=proven)
                check(notice, "%s: %s gave no %s notice about %s" % (what, name, kind, proven))
                check(p.wait("error", 2, marks[name]), "%s: %s traced no error" % (what, name))
                refused[name] = p.mark()
            # The service stays announced, so it is offered again and refused again, by when a
            # birth it could have made would have come. Where nobody is told of a dial, a
            # window stands in.
            for name, (kind, proven) in expected.items():
                check(self.peers[name].wait("notice", 15, refused[name], kind=kind, name=proven),
                      "%s: %s did not refuse it again when it was offered again" % (what, name))
            self.expect_no("birth", "bob", [alice, carol], start, 0 if expected else 2)
            self.expect_no("death", "carol", [alice], start, 0)
            publisher.stop()
            print("  impostor (%s): no bob; %s" % (what, ", ".join(
                "%s %s" % (n, k) for n, (k, _) in expected.items()) or "carol stayed"))
        # Those dialed under a claim they could not prove were refused by alice and carol; the
        # side that decides which connection to keep (the smaller fingerprint) may be either,
        # and still never saw a peer born that refused it.
        for refused in (impostor, mallory):
            for name in ("alice", "carol"):
                self.expect_no("birth", name, [refused], {refused.name: 0}, 0)
        self.impostor = impostor
        mallory.proc.stop()

    def collision_renames(self):
        alice, carol = self.peers["alice"], self.peers["carol"]
        # A fake "bob" announced from a, on the LAN before bob comes back to b.
        fake = self.publish("a", "fake-bob", "bob", self.impostor.port,
                            ["v=1", "user=bob", "fp=" + self.peers["bob"].fingerprint],
                            self.lan["b"].hostname + ".local")
        marks = {p.name: p.mark() for p in (alice, carol)}
        bob = self.peer("b", "bob")  # the same storage: bob's identity
        self.expect_births(alice, ["bob"], BIRTH_S, marks["alice"])
        self.expect_births(carol, ["bob"], BIRTH_S, marks["carol"])
        check(until(lambda: notes(bob, "discovery: the service name \"bob\" is taken"), 10),
              "bob did not say his service name was taken")
        service = until(lambda: service_of(self.lan["c"], "bob", port=bob.port,
                                           txt_fp=bob.fingerprint), 10)
        check(service and service["name"] == "bob #2",
              "bob's service is %s, expected \"bob #2\"" % service)
        fake.stop()
        self.impostor.proc.stop()
        print("  name collision: bob published as \"bob #2\", born again for alice and carol")

    def without_daemon_then_with(self):
        alice, bob, carol = self.peers["alice"], self.peers["bob"], self.peers["carol"]
        marks = {p.name: p.mark() for p in (alice, bob, carol)}
        dave = self.peer("d", "dave", peers=[alice.address])
        self.expect_births(dave, ["alice"], BIRTH_S)
        self.expect_births(alice, ["dave"], BIRTH_S, marks["alice"])
        time.sleep(1)
        unreachable = notes(dave, "no avahi-daemon reachable")
        check(len(unreachable) == 1, "dave said %d times that no daemon is reachable: %s" % (
            len(unreachable), unreachable))
        shown = [line for line in dave.proc.stderr_text().splitlines()
                 if "no avahi-daemon reachable" in line]
        check(len(shown) == 1 and shown[0].startswith("kovrtc-host: no avahi-daemon reachable ("),
              "dave's standard error: %s" % shown)
        check(not dave.events("birth") or all(e["name"] in ("dave", "alice")
                                               for e in dave.events("birth")),
              "dave found peers without a daemon: %s" % dave.events("birth"))
        self.lan.start_avahi(self.lan["d"])
        self.lan.wait_avahi(self.lan["d"])
        self.expect_births(carol, ["dave"], 20, marks["carol"])
        self.expect_births(dave, ["bob", "carol"], 20)
        check(notes(dave, "discovery: avahi-daemon reachable now"),
              "dave did not say the daemon is reachable now")
        print("  no daemon: one line, the given address worked; the daemon started later "
              "and dave found bob and carol")

    def everyone_quits_cleanly(self):
        for label, p in self.peers.items():
            if p.proc.alive():
                p.proc.send("quit")
        for label, p in self.peers.items():
            if label in ("impostor",) or p.proc.popen.returncode is not None:
                continue
            try:
                code = p.proc.popen.wait(15)
            except subprocess.TimeoutExpired:
                code = None
            # kovrtc-host ends with 4 after it reported errors (the refusals); a sanitizer's
            # report would end it otherwise.
            expected = 4 if isinstance(p, HostPeer) and p.events("error") else 0
            check(code == expected, "%s ended with %s after quit, not %d:\n%s" % (
                label, code, expected, p.describe()))
        for name in ("alice", "carol"):
            check(not notes(self.peers[name], "no avahi-daemon reachable"),
                  "%s said no daemon was reachable" % name)
        print("  every peer quit as it should (kovrtc-host with 4 after refusals, else 0)")


STEPS = ["births", "avahi_browse_sees_each_peer", "status_change",
         "service_gone_connection_lives", "frozen_peer_dies_though_announced",
         "killed_peer_dies", "impostors_never_become_peers", "collision_renames",
         "without_daemon_then_with", "everyone_quits_cleanly"]


def can_make_namespaces():
    try:
        done = subprocess.run(["unshare", "--net", "--mount", "true"], capture_output=True,
                              timeout=10)
    except (OSError, subprocess.TimeoutExpired) as e:
        return str(e)
    return None if done.returncode == 0 else done.stderr.decode(errors="replace").strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host", required=True, help="the kovrtc-host program")
    parser.add_argument("--peer", required=True, help="the kovp2p-dnssd-peer program")
    args = parser.parse_args()
    if not kovlan.is_root():
        print("SKIPPED: the LAN test makes network namespaces, veth pairs, D-Bus buses and "
              "avahi-daemons of its own, which needs root (running as uid %d)" % os.geteuid())
        return SKIP
    missing = kovlan.missing_tools()
    if missing:
        print("SKIPPED: missing %s (scripts/ensure-deps.sh installs them)" % ", ".join(missing))
        return SKIP
    why = can_make_namespaces()
    if why:
        print("SKIPPED: network namespaces cannot be made here: %s" % why)
        return SKIP

    kovlan.guard(TOTAL_S)
    started = time.monotonic()
    lan = None
    try:
        with kovlan.Lan(["a", "b", "c", "d"], avahi=["a", "b", "c"], bus_only=["d"]) as lan:
            print("LAN %s: hosts a, b, c with avahi-daemon, d with a bus only" % lan.hub)
            run = Run(lan, os.path.abspath(args.host), os.path.abspath(args.peer))
            for step in STEPS:
                print("step %s" % step)
                try:
                    getattr(run, step)()
                except Exception as e:  # any: say where, and show every process
                    print("FAILED in %s: %s: %s\n" % (step, type(e).__name__, e))
                    for label, peer in run.peers.items():
                        if isinstance(peer, HostPeer):
                            print(peer.describe())
                    for proc in lan.procs:
                        print(proc.describe() + "\n")
                    return 1
    finally:
        signal.alarm(0)
        left = [n for n in kovlan.namespaces() if lan and n.startswith(lan.hub[:-3])]
        if left:
            print("namespaces left behind: %s" % left)
            return 1
    print("passed in %.1f s; namespaces, daemons and peers all gone" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
