"""kovrtc-host on the networked core in a host of a kovnat simulated internet: it finds its
peers through the group's DHT node in srv only (no given address, no DNS-SD), with the
group's STUN server and TURN relay when asked, and is read back through its event log.

Events (dicts with "event" and "t", the record's CLOCK_MONOTONIC ns, which every namespace of
the machine shares with this process):
  birth / death (name), status (name, status, description), message (name, text),
  data (name, count, hex), connected (name, path, family, remote), mapping (state, address,
  via, reason), turn (state, reason), no-way-through (name, reason), error (text),
  identity (fingerprint), listening (port).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "Discovery", "tests", "lan"))
import kovlan  # noqa: E402
import kovnat  # noqa: E402
from lanpeer import LogTail  # noqa: E402


def normalise(name):
    """The events of one record of `name`'s event log."""

    def events(record):
        t = record.get("monotonic_ns")
        kind = record.get("type")
        if kind == "event":
            event, params = record.get("event"), record.get("params", [])
            if event == "UserStatusChanged":
                out = []
                for user in params[0]["value"] or []:
                    if user["id"] == name:
                        continue
                    presence = {0: "birth", 5: "death"}.get(user["status"])
                    if presence:
                        out.append({"event": presence, "name": user["id"], "t": t})
                    out.append({"event": "status", "name": user["id"], "status": user["status"],
                                "description": user["description"], "t": t})
                return out
            if event == "InstantMessageReceived":
                return [{"event": "message", "name": params[0]["value"],
                         "text": params[2]["value"], "t": t}]
            if event == "SplittedDataReceived":
                value = params[3]["value"]
                return [{"event": "data", "name": params[0]["value"], "count": value["count"],
                         "hex": value["hex"], "t": t}]
            return []
        if kind == "network":
            what = record.get("what")
            fields = {k: v for k, v in record.items() if k not in ("seq", "type", "what", "line")}
            fields.update({"event": what, "t": t})
            if what == "listening":
                fields["port"] = int(record["port"])
            return [fields]
        if kind == "error":
            return [{"event": "error", "text": record.get("text", ""), "t": t}]
        return []

    return events


class NatPeer:
    """One kovrtc-host as user `name` in `host`, listening on `listen`, following `follows`
    (a watch list), logged in at once. stun / turn: the group's servers (turn "udp", "tcp"
    or None); `bootstrap` the DHT node to join (default the group's; False: no DHT);
    `port_mapping` a --port-mapping mode (default auto); `secret` another TURN secret than the
    group's (a wrong one); `env` more of its environment; `prefs` the
    preference directory's name in the host's directory (default prefs-NAME: a user's
    identity stays the same across runs in one host)."""

    def __init__(self, net, host, program, name, follows=(), listen="0.0.0.0:7001", stun=True,
                 turn="udp", secret=None, bootstrap=None, port_mapping=None, label=None, prefs=None,
                 extra=(), env=None):
        self.net = net
        self.host = host
        self.name = name
        label = label or "%s-%s" % (name, host.label)
        taken = {p.label for p in net.procs}
        n = 1
        while label in taken or os.path.exists(os.path.join(net.dir, label + ".jsonl")):
            n += 1
            label = "%s-%s-%d" % (name, host.label, n)
        self.label = label
        log = os.path.join(net.dir, label + ".jsonl")
        prefs = os.path.join(host.dir, prefs or "prefs-" + name)
        argv = [program, "--user", name, "--prefs", prefs,
                "--events", log, "--listen", listen, "--no-discovery", "--keep-going"]
        if bootstrap is not False:
            argv += ["--dht-bootstrap", bootstrap or "%s:%d" % (kovnat.SERVER4, kovnat.DHT_PORT),
                     "--dht-network", kovnat.DHT_NETWORK]
        if stun:
            argv += ["--stun", "%s:%d" % (kovnat.SERVER4, kovnat.TURN_PORT)]
        if turn:
            argv += ["--turn", "turn:%s@%s:%d%s" % (kovnat.TURN_USER, kovnat.SERVER4,
                                                    kovnat.TURN_PORT,
                                                    "?transport=tcp" if turn == "tcp" else ""),
                     "--turn-secret-file", net.turn_secret_file(host, secret)]
        if port_mapping:
            argv += ["--port-mapping", port_mapping]
        argv += list(extra)
        self.proc = host.spawn(argv, label, env)
        self.tail = LogTail(log, normalise(name), self.proc)
        others = [f for f in follows if f != name]
        if others:
            self.proc.send("watch t " + " ".join(others))
        self.proc.send("login")
        if not self.wait("listening", 30):
            raise kovlan.LanError("kovrtc-host %s did not start:\n%s" % (name, self.describe()))

    def wait(self, event, timeout, start=0, **fields):
        return self.tail.lines.wait_event(event, timeout, start, **fields)

    def wait_saying(self, event, text, timeout, start=0):
        """The first `event` from `start` on whose "text" contains `text`."""
        return self.tail.lines.wait_for(
            lambda e: isinstance(e, dict) and e.get("event") == event and text in e.get("text", ""),
            timeout, start)

    def events(self, kind=None):
        return self.tail.lines.parsed(kind)

    def mark(self):
        return self.tail.lines.mark()

    def send(self, line):
        self.proc.send(line)

    def describe(self):
        return self.proc.describe() + "\n  log: " + "\n       ".join(
            t[:300] for t in self.tail.lines.texts(60)) + "\n"
