"""Peers and Avahi's own tools on a kovlan LAN: the peer program (kovp2p-dnssd-peer) in a host,
and avahi-browse / avahi-publish output read back."""

import re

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
