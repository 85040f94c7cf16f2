"""Peers and Avahi's own tools on a kovlan LAN: kovrtc-host (HostPeer) or the peer program
kovp2p-dnssd-peer (Peer) in a host, both read as the same events, and avahi-browse output
read back.

The events, dicts with "event" and "t" (CLOCK_MONOTONIC ns, stamped by the peer's process):
identity (fingerprint), listening (port), birth / death / close (name), status (name, status,
description), notice (kind: ClaimNotProven, NameRefused, NotListed; name, fingerprint,
text), note (text: what the DNS-SD source said), error (text: an error trace).
"""

import json
import os
import re
import threading
import time

import kovlan


class Peer:
    """One kovp2p-dnssd-peer process in a host of the LAN, listening on the host's address.
    The short heartbeat and re-offer times by default let the tests see deaths and returns
    quickly."""

    def __init__(self, program, host, name, storage=None, discovery=True, peers=(),
                 heartbeat_ms=500, reoffer_ms=(500, 2000), label=None, extra=()):
        self.host = host
        self.name = name
        argv = [program, "--name", name, "--storage", storage or "%s/store-%s" % (host.dir, name),
                "--listen", host.address + ":0"]
        # None: the core's and the source's own defaults.
        if heartbeat_ms is not None:
            argv += ["--heartbeat-ms", str(heartbeat_ms)]
        if reoffer_ms is not None:
            argv += ["--reoffer-ms", "%d,%d" % reoffer_ms]
        for address in peers:
            argv += ["--peer", address]
        if not discovery:
            argv.append("--no-discovery")
        argv += list(extra)
        self.proc = host.spawn(argv, label or name, {"KOVRTC_TRACE": "stderr"})
        identity = self.proc.wait_event("identity", 20)
        listening = self.proc.wait_event("listening", 20)
        if not identity or not listening:
            raise kovlan.LanError("peer %s did not start:\n%s" % (name, self.proc.describe()))
        self.fingerprint = identity["fingerprint"]
        self.port = listening["port"]
        self.address = "%s:%d" % (host.address, self.port)

    def wait(self, event, timeout, start=0, **fields):
        return self.proc.wait_event(event, timeout, start, **fields)

    def events(self, kind=None):
        return self.proc.events(kind)

    def mark(self):
        return self.proc.mark()

    def set_status(self, code, description):
        self.proc.send("status %d %s" % (code, description))

    def describe(self):
        return self.proc.describe()


def unescape(text):
    """avahi-browse's escapes: \\DDD (a decimal byte) and \\X (X itself). Returns str."""
    out = bytearray()
    i = 0
    raw = text.encode("utf-8")
    while i < len(raw):
        if raw[i:i + 1] == b"\\" and i + 1 < len(raw):
            digits = raw[i + 1:i + 4]
            if len(digits) == 3 and digits.isdigit():
                out.append(int(digits))
                i += 4
                continue
            out += raw[i + 1:i + 2]
            i += 2
            continue
        out += raw[i:i + 1]
        i += 1
    return out.decode("utf-8", "replace")


def browse(host, timeout=15):
    """The resolved services of _kovrtc._tcp that `avahi-browse -rpt` prints in `host`: dicts
    with interface, protocol, name, hostname, address, port and txt (a dict of key → value;
    the first of a key counts)."""
    out = host.run(["avahi-browse", "-rpt", "_kovrtc._tcp"], timeout=timeout)
    found = []
    for line in out.splitlines():
        if not line.startswith("="):
            continue
        fields = line.split(";", 9)
        if len(fields) < 10:
            continue
        txt = {}
        for quoted in re.findall(r'"((?:[^"\\]|\\.)*)"', fields[9]):
            entry = unescape(quoted)
            key, _, value = entry.partition("=")
            txt.setdefault(key.lower(), value)
        found.append({"interface": fields[1], "protocol": fields[2], "name": unescape(fields[3]),
                      "hostname": fields[6], "address": fields[7], "port": int(fields[8]),
                      "txt": txt})
    return found


def presence_events(record, local_name, t):
    """The birth, death and status events of a UserStatusChanged record of an event log, the
    local user's own status left out."""
    out = []
    for user in record["params"][0]["value"] or []:
        if user["id"] == local_name:
            continue
        presence = {0: "birth", 5: "death"}.get(user["status"])
        if presence:
            out.append({"event": presence, "name": user["id"], "t": t})
        out.append({"event": "status", "name": user["id"], "status": user["status"],
                    "description": user["description"], "t": t})
    return out


class LogTail:
    """Reads an event log file as it grows, by a thread, into Lines of normalised events."""

    def __init__(self, path, normalise, proc):
        self.path = path
        self.lines = kovlan.Lines()
        self._normalise = normalise
        self._proc = proc
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        pending = b""
        offset = 0
        while True:
            ended = not self._proc.alive()  # read what it wrote before it ended, then stop
            try:
                with open(self.path, "rb") as f:
                    f.seek(offset)
                    chunk = f.read()
            except OSError:
                chunk = b""
            offset += len(chunk)
            pending += chunk
            *complete, pending = pending.split(b"\n")
            for raw in complete:
                text = raw.decode("utf-8", "replace")
                try:
                    record = json.loads(text)
                except ValueError:
                    continue
                for event in self._normalise(record):
                    self.lines.add((time.monotonic_ns(), text, event))
            if ended:
                break
            time.sleep(0.02)
        self.lines.end()


# kovrtc-host's names for the core's notices.
NOTICE_KINDS = {"claim-not-proven": "ClaimNotProven", "name-refused": "NameRefused",
                "not-listed": "NotListed"}


class HostPeer:
    """One kovrtc-host on the networked core in a host of the LAN, listening on the host's
    address, with `watch` in a watch list (the module reports only users it follows), logged
    in at once, read through its event log (--events)."""

    def __init__(self, program, host, name, watch=(), storage=None, discovery=True, peers=(),
                 heartbeat_ms=500, label=None):
        self.host = host
        self.name = name
        label = host.lan.unique_label(label or name)
        log = os.path.join(host.lan.dir, label + ".jsonl")
        argv = [program, "--user", name, "--prefs", storage or "%s/prefs-%s" % (host.dir, name),
                "--events", log, "--listen", host.address + ":0", "--keep-going"]
        if heartbeat_ms is not None:
            argv += ["--heartbeat-ms", str(heartbeat_ms)]
        for address in peers:
            argv += ["--peer", address]
        if not discovery:
            argv.append("--no-discovery")
        self.proc = host.spawn(argv, label)
        self.tail = LogTail(log, self._normalise, self.proc)
        others = [w for w in watch if w != name]
        if others:
            self.proc.send("watch lan " + " ".join(others))
        self.proc.send("login")
        identity = self.wait("identity", 20)
        listening = self.wait("listening", 20)
        if not identity or not listening:
            raise kovlan.LanError("kovrtc-host %s did not start:\n%s" % (name, self.describe()))
        self.fingerprint = identity["fingerprint"]
        self.port = listening["port"]
        self.address = "%s:%d" % (host.address, self.port)

    def _normalise(self, record):
        t = record.get("monotonic_ns")
        kind = record.get("type")
        if kind == "event" and record.get("event") == "Login":
            code = record["params"][0]["value"]
            return [{"event": "birth" if code == 0 else "close", "name": self.name, "t": t}]
        if kind == "event" and record.get("event") == "UserStatusChanged":
            return presence_events(record, self.name, t)
        if kind == "network":
            what = record.get("what")
            if what == "identity":
                return [{"event": "identity", "fingerprint": record["fingerprint"], "t": t}]
            if what == "listening":
                return [{"event": "listening", "port": int(record["port"]), "t": t}]
            if what == "refused":
                return [{"event": "notice", "kind": NOTICE_KINDS.get(record["kind"], record["kind"]),
                         "name": record["name"], "fingerprint": record["fingerprint"],
                         "text": record["text"], "t": t}]
            if what == "discovery":
                return [{"event": "note", "text": record["text"], "t": t}]
        if kind == "error":
            return [{"event": "error", "text": record.get("text", ""), "t": t}]
        return []

    def wait(self, event, timeout, start=0, **fields):
        return self.tail.lines.wait_event(event, timeout, start, **fields)

    def events(self, kind=None):
        return self.tail.lines.parsed(kind)

    def mark(self):
        return self.tail.lines.mark()

    def set_status(self, code, description):
        if "'" in description or "\n" in description:
            raise ValueError("a description for a single-quoted argument")
        self.proc.send("status %d '%s'" % (code, description))

    def describe(self):
        return self.proc.describe() + "\n  log: " + "\n       ".join(
            self.tail.lines.texts(40)) + "\n"
